/*
 * Serves the control page's compiled files to the browser. One table pairs each resource name and
 * file name with its bytes and size, and a second maps file extensions to MIME types.
 * resolvePageResource turns a request path into a file name and finds the entry with that file
 * name. It then fetches the bytes through findEmbeddedFile by resource name and copies them out
 * with the type of the name's extension.
 */
#include "webui/editor/PageResources.h"

#include "PageBinaryData.h"

#include <cstring>
#include <iterator>

namespace
{
    // Both look-ups search in this order and getEmbeddedFiles hands it out as is; no two entries
    // share a resource name or a file name, so the first match is the only one.
    const EmbeddedFile embeddedFileTable[] = {
        { "index_html",    "index.html",     VornaskPage::index_html,    (std::size_t) VornaskPage::index_htmlSize },
        { "index_js",      "index.js",       VornaskPage::index_js,      (std::size_t) VornaskPage::index_jsSize },
        { "index_css",     "index.css",      VornaskPage::index_css,     (std::size_t) VornaskPage::index_cssSize },
        { "toggle_svg",    "toggle.svg",     VornaskPage::toggle_svg,    (std::size_t) VornaskPage::toggle_svgSize },
        { "toggleon_svg",  "toggle-on.svg",  VornaskPage::toggleon_svg, (std::size_t) VornaskPage::toggleon_svgSize },
        { "toggleoff_svg", "toggle-off.svg", VornaskPage::toggleoff_svg, (std::size_t) VornaskPage::toggleoff_svgSize },
    };

    struct MimeType
    {
        const char* extension;
        const char* type;
    };

    // Keys are lower-case and matched exactly, so a caller lower-cases the extension first, as
    // resolvePageResource does.
    const MimeType mimeTypeTable[] = {
        { "html",  "text/html" },
        { "htm",   "text/html" },
        { "css",   "text/css" },
        { "js",    "text/javascript" },
        { "json",  "application/json" },
        { "svg",   "image/svg+xml" },
        { "png",   "image/png" },
        { "jpg",   "image/jpeg" },
        { "jpeg",  "image/jpeg" },
        { "ico",   "image/vnd.microsoft.icon" },
        { "woff2", "font/woff2" },
    };
}

const EmbeddedFile* getEmbeddedFiles (std::size_t& numFiles) noexcept
{
    // The array's length, six here, fixed at compile time.
    numFiles = std::size (embeddedFileTable);
    return embeddedFileTable;
}

const char* findEmbeddedFile (const char* resourceName, std::size_t& size) noexcept
{
    // The generated look-up goes by a hash of the name alone, so a different name with the
    // same hash would get another file's bytes; compare the whole name instead.
    if (resourceName != nullptr)
        for (const auto& file : embeddedFileTable)
            if (std::strcmp (file.resourceName, resourceName) == 0)
            {
                size = file.size;
                return file.data;
            }

    // Reached for a null name or one that no entry holds, an empty name among them.
    size = 0;
    return nullptr;
}

juce::String mimeTypeOfExtension (const juce::String& extension)
{
    for (const auto& entry : mimeTypeTable)
        if (extension == entry.extension)
            return entry.type;

    return "application/octet-stream";
}

std::optional<vornask::WebBrowserComponent::Resource> resolvePageResource (const juce::String& path)
{
    // "/index.js" gives "index.js", but "/a/b.css" keeps "a/b.css" and matches nothing; a path
    // with no "/" at all gives an empty name, since fromFirstOccurrenceOf returns nothing when the
    // slash is absent.
    const auto fileName = (path.isEmpty() || path == "/") ? juce::String ("index.html")
                                                           : path.fromFirstOccurrenceOf ("/", false, false);

    // A name without a point is taken whole as its extension, so it usually gets the fallback
    // type; "x.min.js" gives "js".
    const auto extension = fileName.containsChar ('.') ? fileName.fromLastOccurrenceOf (".", false, false)
                                                       : fileName;

    for (const auto& file : embeddedFileTable)
    {
        if (fileName != file.fileName)
            continue;

        std::size_t size = 0;

        if (const auto* data = findEmbeddedFile (file.resourceName, size))
        {
            vornask::WebBrowserComponent::Resource resource;
            const auto* bytes = reinterpret_cast<const std::byte*> (data);
            // The bytes are copied, so the resource holds its own data apart from the table.
            resource.data.assign (bytes, bytes + size);
            resource.mimeType = mimeTypeOfExtension (extension.toLowerCase());
            return resource;
        }
    }

    return std::nullopt;
}
