#pragma once

#include "webview/WebBrowserComponent.h"

#include <cstddef>
#include <optional>

/** The six control page files compiled into the program, and the resource provider that
    serves them to the editor's browser from the web view's resource root. */

/** One compiled page file: its resource name, its file name, and its bytes (no terminating
    zero counts as data). */
struct EmbeddedFile
{
    const char* resourceName;
    const char* fileName;
    const char* data;
    std::size_t size;
};

/** The compiled files in the order the provider searches them. */
const EmbeddedFile* getEmbeddedFiles (std::size_t& numFiles) noexcept;

/** The bytes of the file whose resource name ("index_html", "toggleon_svg", ...) equals the
    given one exactly; nullptr and size 0 for a null, empty or unknown name. */
const char* findEmbeddedFile (const char* resourceName, std::size_t& size) noexcept;

/** The MIME type for a lower-case file extension; "application/octet-stream" when unknown. */
juce::String mimeTypeOfExtension (const juce::String& extension);

/** The browser's resource provider: the compiled file a request path names, with its MIME type.
    "/" and the empty path mean "index.html"; otherwise the name is everything after the first
    "/", taken literally (a query, a fragment or an escape stays part of the name and then
    matches nothing). Nothing is returned for a path that names no compiled file. */
std::optional<vornask::WebBrowserComponent::Resource> resolvePageResource (const juce::String& path);
