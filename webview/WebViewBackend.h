#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vornask
{

// A resource the browser's resource provider serves: the bytes and their MIME type.
struct WebViewResource
{
    std::vector<std::byte> data;
    juce::String mimeType;
};

// The engine behind a WebBrowserComponent. The component owns one and talks to it
// in plain terms; the real one runs WebKitGTK in a helper process, tests use
// FakeWebViewBackend. Everything here runs on the message thread.
class WebViewBackend
{
public:
    // What the engine reports. The browser component implements it.
    class Client
    {
    public:
        virtual ~Client() = default;

        // A navigation is about to start; false refuses it.
        virtual bool backendNavigationRequested (const juce::String& url) = 0;
        virtual void backendLoadFinished (const juce::String& url) = 0;
        virtual void backendLoadFailed (const juce::String& url, const juce::String& errorText) = 0;
        virtual void backendNewWindowRequested (const juce::String& url) = 0;
        virtual void backendCloseRequested() = 0;
        // Text that a trusted page passed to window.__JUCE__.postMessage.
        virtual void backendMessageReceived (const juce::String& text) = 0;
        // A request under the resource root: the path after the host, with its query.
        // Nothing returned is answered with 404.
        virtual std::optional<WebViewResource> backendResourceRequested (const juce::String& path) = 0;
        // The engine went away; the component shows its background from now on.
        virtual void backendFailed (const juce::String& reason) = 0;
    };

    // What an engine is set up with, taken from the browser's options.
    struct Settings
    {
        juce::File dataFolder;                 // none: keep the engine's data in memory
        juce::String userAgent;
        std::optional<juce::Colour> backgroundColour;
        juce::String bridgeScript;             // empty without native integration
        juce::StringArray trustedPrefixes;     // "scheme://host[:port]/" of pages that get the bridge
        juce::String allowedOrigin;            // sent with resource replies for cross-origin use
    };

    using Factory = std::function<std::unique_ptr<WebViewBackend> (Client&, juce::Component& host, const Settings&)>;
    using EvaluationCallback = std::function<void (bool succeeded, const juce::String& resultJsonOrError)>;

    virtual ~WebViewBackend() = default;

    // internal: loaded without asking the client and without load reports.
    virtual void navigate (const juce::String& url, const juce::StringArray& headers, bool internal) = 0;
    virtual void evaluate (const juce::String& script, EvaluationCallback callback) = 0;
    // Runs the script only while a trusted page is shown.
    virtual void emit (const juce::String& script) = 0;
    virtual void setTrustedPrefixes (const juce::StringArray& prefixes) = 0;
    // Shows or really hides the engine's view; the page stays loaded.
    virtual void setShown (bool shouldBeShown) = 0;
    virtual void hostResized() = 0;

    // The factory browsers use: the WebKit helper, unless a ScopedWebViewBackendOverride is alive.
    static Factory getDefaultFactory();
};

// Makes every browser created while it lives use another engine (tests, mostly).
class ScopedWebViewBackendOverride
{
public:
    explicit ScopedWebViewBackendOverride (WebViewBackend::Factory factory);
    ~ScopedWebViewBackendOverride();

private:
    WebViewBackend::Factory previous;
    JUCE_DECLARE_NON_COPYABLE (ScopedWebViewBackendOverride)
};

} // namespace vornask
