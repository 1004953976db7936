#pragma once

// The browser view with native integration that the web editor builds on.
//
//   vornask::WebBrowserComponent      the view: Options, goToURL, the page callbacks,
//                                     emitEventIfBrowserIsVisible, getResourceProviderRoot
//   vornask::WebSliderRelay           (WebSliderRelay.h) one slider state of the page
//   vornask::WebSliderParameterAttachment (WebSliderParameterAttachment.h) binds a
//                                     juce::RangedAudioParameter to a relay
//
// Target: vornask_webview (links vornask_juce).
//
// Typical use:
//
//   vornask::WebSliderRelay gain { "Gain" };
//   struct Browser : vornask::WebBrowserComponent { using WebBrowserComponent::WebBrowserComponent; ... };
//   Browser browser { vornask::WebBrowserComponent::Options{}
//                         .withNativeIntegrationEnabled()
//                         .withOptionsFrom (gain)
//                         .withKeepPageLoadedWhenBrowserIsHidden()
//                         .withResourceProvider ([] (const juce::String& path) { return serve (path); }) };
//   vornask::WebSliderParameterAttachment attachment { parameter, gain };
//   browser.goToURL (vornask::WebBrowserComponent::getResourceProviderRoot());
//
// On Linux the page runs in WebKitGTK inside a helper process of ours, embedded
// with XEmbed; every backend choice maps to it and the WebView2 options are
// honoured where they apply (the user-data folder becomes the engine's data folder,
// the background colour the view's). Pages get window.__JUCE__ (the bridge that
// JUCE's frontend library expects) only when they come from the resource root,
// the allowed origin or an address the application itself navigated to.
//
// Everything runs on the message thread.

#include "webview/WebViewBackend.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vornask
{

class WebBrowserComponent;

// Told when a browser built with its options comes and goes; relays use it to
// find the browser they send their events through.
class WebViewLifetimeListener
{
public:
    virtual ~WebViewLifetimeListener() = default;
    virtual void webViewConstructed (WebBrowserComponent*) = 0;
    virtual void webViewDestructed (WebBrowserComponent*) = 0;
};

// Something that adds its part to a browser's options (see Options::withOptionsFrom).
template <typename OptionsType>
class OptionsBuilder
{
public:
    virtual ~OptionsBuilder() = default;
    virtual OptionsType buildOptions (const OptionsType& initialOptions) = 0;
};

class WebBrowserComponent : public juce::Component,
                            private WebViewBackend::Client
{
public:
    using Resource = WebViewResource;
    using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;
    using NativeEventListener = std::function<void (const juce::var& payload)>;
    using NativeFunctionCompletion = std::function<void (juce::var result)>;
    using NativeFunction = std::function<void (const juce::Array<juce::var>& arguments, NativeFunctionCompletion)>;

    // The outcome of evaluateJavascript: the value the script gave, or why it failed.
    struct EvaluationResult
    {
        std::optional<juce::var> result;
        juce::String error;

        const juce::var* getResult() const noexcept { return result.has_value() ? &*result : nullptr; }
    };

    using EvaluationCallback = std::function<void (EvaluationResult)>;

    //==============================================================================
    class Options
    {
    public:
        enum class Backend
        {
            defaultBackend,
            webview2
        };

        // The WebView2 settings. On Linux the user-data folder is the engine's data
        // folder and the background colour the view's; the others have no counterpart.
        class WinWebView2
        {
        public:
            [[nodiscard]] WinWebView2 withDLLLocation (const juce::File& f) const            { return with (&WinWebView2::dllLocation, f); }
            [[nodiscard]] WinWebView2 withUserDataFolder (const juce::File& f) const         { return with (&WinWebView2::userDataFolder, f); }
            [[nodiscard]] WinWebView2 withStatusBarDisabled() const                         { return with (&WinWebView2::disableStatusBar, true); }
            [[nodiscard]] WinWebView2 withBuiltInErrorPageDisabled() const                  { return with (&WinWebView2::disableBuiltInErrorPage, true); }
            [[nodiscard]] WinWebView2 withBackgroundColour (juce::Colour c) const            { return with (&WinWebView2::backgroundColour, std::optional<juce::Colour> (c)); }

            juce::File getDLLLocation() const                          { return dllLocation; }
            juce::File getUserDataFolder() const                       { return userDataFolder; }
            bool getIsStatusBarDisabled() const noexcept               { return disableStatusBar; }
            bool getIsBuiltInErrorPageDisabled() const noexcept        { return disableBuiltInErrorPage; }
            std::optional<juce::Colour> getBackgroundColour() const    { return backgroundColour; }

        private:
            template <typename Member, typename Value>
            WinWebView2 with (Member member, Value&& value) const
            {
                auto copy = *this;
                copy.*member = std::forward<Value> (value);
                return copy;
            }

            juce::File dllLocation, userDataFolder;
            bool disableStatusBar = false, disableBuiltInErrorPage = false;
            std::optional<juce::Colour> backgroundColour;
        };

        [[nodiscard]] Options withBackend (Backend b) const;
        [[nodiscard]] Options withKeepPageLoadedWhenBrowserIsHidden() const;
        [[nodiscard]] Options withUserAgent (juce::String ua) const;
        [[nodiscard]] Options withWinWebView2Options (const WinWebView2& o) const;
        [[nodiscard]] Options withNativeIntegrationEnabled (bool enabled = true) const;
        [[nodiscard]] Options withNativeFunction (const juce::Identifier& name, NativeFunction f) const;
        [[nodiscard]] Options withEventListener (const juce::Identifier& eventId, NativeEventListener l) const;
        [[nodiscard]] Options withUserScript (juce::StringRef script) const;
        // Appends the value to the list under the name in window.__JUCE__.initialisationData.
        [[nodiscard]] Options withInitialisationData (juce::StringRef name, const juce::var& value) const;
        // Serves every request under getResourceProviderRoot(); the allowed origin (such as
        // a development server) may fetch these resources from its own pages too.
        [[nodiscard]] Options withResourceProvider (ResourceProvider provider,
                                                    std::optional<juce::String> allowedOrigin = std::nullopt) const;
        [[nodiscard]] Options withWebViewLifetimeListener (WebViewLifetimeListener* l) const;

        template <typename Builder>
        [[nodiscard]] Options withOptionsFrom (Builder& builder) const { return builder.buildOptions (*this); }

        Backend getBackend() const noexcept                          { return backend; }
        bool keepsPageLoadedWhenBrowserIsHidden() const noexcept     { return keepPageLoadedWhenHidden; }
        const juce::String& getUserAgent() const noexcept            { return userAgent; }
        const WinWebView2& getWinWebView2BackendOptions() const      { return winWebView2; }
        bool getNativeIntegrationsEnabled() const noexcept           { return nativeIntegration; }
        const auto& getNativeFunctions() const noexcept              { return nativeFunctions; }
        const auto& getEventListeners() const noexcept               { return eventListeners; }
        const juce::StringArray& getUserScripts() const noexcept     { return userScripts; }
        const auto& getInitialisationData() const noexcept           { return initialisationData; }
        const ResourceProvider& getResourceProvider() const noexcept { return resourceProvider; }
        const std::optional<juce::String>& getAllowedOrigin() const  { return allowedOrigin; }
        const auto& getLifetimeListeners() const noexcept            { return lifetimeListeners; }

    private:
        Backend backend = Backend::defaultBackend;
        bool keepPageLoadedWhenHidden = false;
        juce::String userAgent;
        WinWebView2 winWebView2;
        bool nativeIntegration = false;
        std::vector<std::pair<juce::Identifier, NativeFunction>> nativeFunctions;
        std::vector<std::pair<juce::Identifier, NativeEventListener>> eventListeners;
        juce::StringArray userScripts;
        std::vector<std::pair<juce::String, juce::var>> initialisationData;
        ResourceProvider resourceProvider;
        std::optional<juce::String> allowedOrigin;
        std::vector<WebViewLifetimeListener*> lifetimeListeners;
    };

    //==============================================================================
    WebBrowserComponent();
    explicit WebBrowserComponent (const Options& options);
    ~WebBrowserComponent() override;

    // Loads a page. Navigations go through pageAboutToLoad like every other one.
    // Post data has no carrier on this engine and is not sent.
    void goToURL (const juce::String& url,
                  const juce::StringArray* headers = nullptr,
                  const juce::MemoryBlock* postData = nullptr);

    void evaluateJavascript (const juce::String& script, EvaluationCallback callback = nullptr);

    // Delivers the event to the page's window.__JUCE__.backend listeners, but only while
    // this component is visible: events are dropped while it is hidden, never queued.
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object);

    // "juce://juce.backend/": the address whose requests go to the resource provider.
    static juce::String getResourceProviderRoot();

    static bool areOptionsSupported (const Options&) { return true; }

    // For a listener that goes before the browser does.
    void removeWebViewLifetimeListener (WebViewLifetimeListener* listener);

    // The text of the bridge script a page gets, and the initialisation data in it.
    static juce::var makeInitialisationData (const Options& options);
    static juce::String makeBridgeScript (const Options& options);

    //==============================================================================
    // Asked before every navigation; false refuses it. A refused navigation is then
    // reported through pageFinishedLoading with the page that stays.
    virtual bool pageAboutToLoad (const juce::String& newURL);
    virtual void pageFinishedLoading (const juce::String& url);
    // true shows a plain-text error page (itself a navigation that pageAboutToLoad judges).
    virtual bool pageLoadHadNetworkError (const juce::String& errorInfo);
    virtual void windowCloseRequest();
    virtual void newWindowAttemptingToLoad (const juce::String& newURL);

    //==============================================================================
    void resized() override;
    void visibilityChanged() override;

private:
    bool backendNavigationRequested (const juce::String& url) override;
    void backendLoadFinished (const juce::String& url) override;
    void backendLoadFailed (const juce::String& url, const juce::String& errorText) override;
    void backendNewWindowRequested (const juce::String& url) override;
    void backendCloseRequested() override;
    void backendMessageReceived (const juce::String& text) override;
    std::optional<WebViewResource> backendResourceRequested (const juce::String& path) override;
    void backendFailed (const juce::String& reason) override;

    void trustOriginOf (const juce::String& url);
    void invokeNativeFunction (const juce::var& payload);
    void emitToPage (const juce::Identifier& eventId, const juce::var& object);

    Options options;
    juce::StringArray trustedPrefixes;
    std::unique_ptr<WebViewBackend> backend;
    std::vector<WebViewLifetimeListener*> lifetimeListeners;
    juce::String lastFinishedURL;
    bool pageUnloadedWhileHidden = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebBrowserComponent)
};

} // namespace vornask
