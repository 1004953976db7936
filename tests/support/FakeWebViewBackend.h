#pragma once

#include "webview/WebViewBackend.h"

#include <vector>

namespace vornask
{

// An engine that runs no page: it records what the browser asks of it and lets a
// test play the page's and the engine's part through the client calls. Browsers
// made while a ScopedFakeWebViewBackends lives get one each.
class FakeWebViewBackend : public WebViewBackend
{
public:
    struct Navigation
    {
        juce::String url;
        juce::StringArray headers;
        bool internal = false;
    };

    struct Event
    {
        juce::String eventId;
        juce::var payload;
    };

    FakeWebViewBackend (Client& client, const Settings& settings);
    ~FakeWebViewBackend() override;

    void navigate (const juce::String& url, const juce::StringArray& headers, bool internal) override;
    void evaluate (const juce::String& script, EvaluationCallback callback) override;
    void emit (const juce::String& script) override;
    void setTrustedPrefixes (const juce::StringArray& prefixes) override;
    void setShown (bool shouldBeShown) override;
    void hostResized() override {}

    // What the browser did.
    const Settings& getSettings() const noexcept                     { return settings; }
    const std::vector<Navigation>& getNavigations() const noexcept   { return navigations; }
    const juce::StringArray& getEmittedScripts() const noexcept       { return emittedScripts; }
    const juce::StringArray& getTrustedPrefixes() const noexcept      { return trustedPrefixes; }
    bool isShown() const noexcept                                     { return shown; }

    // The events sent to the page so far (decoded from the emitted scripts), and forgetting them.
    std::vector<Event> getEmittedEvents() const;
    void clearEmitted() { emittedScripts.clear(); }

    // Playing the engine: each returns what the browser answered, where it answers.
    Client& getClient() noexcept { return client; }
    bool requestNavigation (const juce::String& url)                 { return client.backendNavigationRequested (url); }
    void finishLoad (const juce::String& url)                        { client.backendLoadFinished (url); }
    void failLoad (const juce::String& url, const juce::String& e)   { client.backendLoadFailed (url, e); }
    // The page posting an event, as JUCE's frontend library does.
    void postEventFromPage (const juce::String& eventId, const juce::var& payload);
    void postTextFromPage (const juce::String& text)                 { client.backendMessageReceived (text); }
    std::optional<WebViewResource> requestResource (const juce::String& path) { return client.backendResourceRequested (path); }

    // Decodes one script made by WebBrowserComponent::emitEventIfBrowserIsVisible.
    static std::optional<Event> decodeEmittedScript (const juce::String& script);

private:
    Client& client;
    Settings settings;
    std::vector<Navigation> navigations;
    juce::StringArray emittedScripts;
    juce::StringArray trustedPrefixes;
    bool shown = false;
};

// Installs the fake engine for every browser made during its life and keeps
// track of them; latest() is the one the last browser got.
class ScopedFakeWebViewBackends
{
public:
    ScopedFakeWebViewBackends();
    ~ScopedFakeWebViewBackends();

    FakeWebViewBackend* latest() const;
    const std::vector<FakeWebViewBackend*>& all() const noexcept { return backends; }

private:
    friend class FakeWebViewBackend;
    std::vector<FakeWebViewBackend*> backends;
    std::unique_ptr<ScopedWebViewBackendOverride> override;
};

} // namespace vornask
