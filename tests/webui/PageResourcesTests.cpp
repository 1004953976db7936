// The page files compiled into the program and the provider that serves them by path.

#include "webui/editor/PageResources.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

// Reads the committed copy of a page file from the directory given by VORNASK_PAGE_DIR. A failed
// load records a failure naming the full path and returns an empty block instead of stopping the
// test.
juce::MemoryBlock committedFile (const char* fileName)
{
    juce::MemoryBlock bytes;
    const auto file = juce::File (VORNASK_PAGE_DIR).getChildFile (fileName);
    EXPECT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
    return bytes;
}

// The size check comes first, so memcmp never reads past the shorter buffer. The result is true
// only when the lengths and every byte match.
bool sameBytes (const void* data, std::size_t size, const juce::MemoryBlock& expected)
{
    return size == expected.getSize() && std::memcmp (data, expected.getData(), size) == 0;
}

} // namespace

TEST (PageResources, EveryFileIsCompiledInWholeUnderItsResourceName)
{
    struct Row { const char* resourceName; const char* fileName; };
    // The loop pairs files[i] with table[i], so rows must follow the order that getEmbeddedFiles
    // returns. A resource name is the file name with its hyphen dropped and its dot turned to an
    // underscore, e.g. "toggle-on.svg" becomes "toggleon_svg".
    const Row table[] = {
        { "index_html",    "index.html" },
        { "index_js",      "index.js" },
        { "index_css",     "index.css" },
        { "toggle_svg",    "toggle.svg" },
        { "toggleon_svg",  "toggle-on.svg" },
        { "toggleoff_svg", "toggle-off.svg" },
    };

    std::size_t numFiles = 0;
    const auto* files = getEmbeddedFiles (numFiles);
    // An ASSERT stops the test on a different count, which keeps table[i] in bounds for every i
    // below numFiles.
    ASSERT_EQ (numFiles, std::size (table));

    for (std::size_t i = 0; i < numFiles; ++i)
    {
        SCOPED_TRACE (table[i].fileName);
        EXPECT_STREQ (files[i].resourceName, table[i].resourceName);
        EXPECT_STREQ (files[i].fileName, table[i].fileName);

        const auto expected = committedFile (table[i].fileName);
        // An empty committed file would let the byte comparison pass trivially, so each one must
        // have content.
        EXPECT_GT (expected.getSize(), 0u);

        // Size starts at 1 rather than 0. A lookup that never wrote it would then fail the size
        // check for any file longer than one byte.
        std::size_t size = 1;
        const auto* data = findEmbeddedFile (table[i].resourceName, size);
        ASSERT_NE (data, nullptr);
        EXPECT_EQ (size, expected.getSize());
        EXPECT_TRUE (sameBytes (data, size, expected));
    }
}

TEST (PageResources, OnlyAnExactResourceNameFindsAFile)
{
    // "index_ctT" hashes like "index_css" under the generated look-up's hash; it must not
    // get that file's bytes.
    const char* const missing[] = { "index.css", "INDEX_CSS", "index_css ", "index_ctT", "", nullptr };

    // Each miss must return null and also reset size to 0, which is why size is seeded with 99 on
    // every pass.
    for (const auto* name : missing)
    {
        SCOPED_TRACE (name == nullptr ? "(null)" : name);
        std::size_t size = 99;
        EXPECT_EQ (findEmbeddedFile (name, size), nullptr);
        EXPECT_EQ (size, 0u);
    }

    // The exact name still finds its file afterwards, so the nulls above do not come from a lookup
    // that fails for everything.
    std::size_t size = 0;
    EXPECT_NE (findEmbeddedFile ("index_css", size), nullptr);
    EXPECT_EQ (size, committedFile ("index.css").getSize());
}

TEST (PageResources, RequestPathsGiveTheirFileWithItsMimeTypeOrNothing)
{
    struct Row { const char* path; const char* fileName; const char* mimeType; };
    // "/" and the empty path both serve index.html. "index.js" without its leading slash finds
    // nothing, so a name must follow exactly one leading slash.
    const Row table[] = {
        { "/",                        "index.html",     "text/html" },
        { "",                         "index.html",     "text/html" },
        { "/index.html",              "index.html",     "text/html" },
        { "/index.js",                "index.js",       "text/javascript" },
        { "/index.css",               "index.css",      "text/css" },
        { "/toggle.svg",              "toggle.svg",     "image/svg+xml" },
        { "/toggle-on.svg",           "toggle-on.svg",  "image/svg+xml" },
        { "/toggle-off.svg",          "toggle-off.svg", "image/svg+xml" },
        // The name is compared as it stands: case, queries, fragments, escapes and further
        // slashes all make it another name.
        { "/INDEX.HTML",              nullptr, nullptr },
        { "/index.js?v=2",            nullptr, nullptr },
        { "/index.js#top",            nullptr, nullptr },
        { "/toggle%2Don.svg",         nullptr, nullptr },
        { "//index.js",               nullptr, nullptr },
        { "/page/index.js",           nullptr, nullptr },
        { "/assets/fonts/MyFont.ttf", nullptr, nullptr },
        { "index.js",                 nullptr, nullptr },
        { "/knob.svg",                nullptr, nullptr },
    };

    for (const auto& row : table)
    {
        SCOPED_TRACE (row.path);
        const auto resource = resolvePageResource (row.path);

        if (row.fileName == nullptr)
        {
            EXPECT_FALSE (resource.has_value());
            continue;
        }

        ASSERT_TRUE (resource.has_value());
        EXPECT_EQ (resource->mimeType, row.mimeType);
        // The served bytes are compared in full against the committed file the path should map to,
        // not just their size.
        EXPECT_TRUE (sameBytes (resource->data.data(), resource->data.size(), committedFile (row.fileName)));
    }
}

TEST (PageResources, MimeTypesGoByLowerCaseExtension)
{
    struct Row { const char* extension; const char* mimeType; };
    // Only the lower-case extensions listed here get a type. "HTML", "woff", "ttf", an empty
    // extension, a bare name and one still carrying a query all fall back to
    // application/octet-stream.
    const Row table[] = {
        { "html", "text/html" },         { "htm", "text/html" },
        { "css", "text/css" },           { "js", "text/javascript" },
        { "json", "application/json" },  { "svg", "image/svg+xml" },
        { "png", "image/png" },          { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" },        { "ico", "image/vnd.microsoft.icon" },
        { "woff2", "font/woff2" },
        { "woff", "application/octet-stream" },  { "ttf", "application/octet-stream" },
        { "HTML", "application/octet-stream" },  { "", "application/octet-stream" },
        { "index", "application/octet-stream" }, { "js?v=2", "application/octet-stream" },
    };

    for (const auto& row : table)
        EXPECT_EQ (mimeTypeOfExtension (row.extension), row.mimeType) << "extension \"" << row.extension << "\"";
}
