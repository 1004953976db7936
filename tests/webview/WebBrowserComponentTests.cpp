/*
 * Unit tests for the browser component, run against fake web-view backends so that no engine or
 * display is needed. ScopedFakeWebViewBackends captures each backend the component creates, and
 * latest() returns the one made by the browser constructed last, so each test builds its browser
 * first and then drives or inspects that fake. RecordingBrowser overrides the page callbacks to
 * log each URL, error and close request in order, and its two flags set what the navigation and
 * error callbacks answer. The tests cover initialisation data, the bridge script, engine settings,
 * events in both directions, native functions, navigation, trusted origins, resources and
 * unloading while hidden.
 */
#include "webview/WebBrowserComponent.h"
#include "webview/WebSliderRelay.h"

#include "tests/support/FakeWebViewBackend.h"
#include "tests/support/JuceScratchFolder.h"

#include <gtest/gtest.h>

using vornask::FakeWebViewBackend;
using vornask::ScopedFakeWebViewBackends;
using vornask::WebBrowserComponent;
using Options = WebBrowserComponent::Options;

namespace
{

// Logs the argument of each page callback in call order, so a test can compare the whole sequence
// with an expected list. pageAboutToLoad answers with allowNavigation and pageLoadHadNetworkError
// answers with showErrorPage, so a test can change either answer between two calls.
struct RecordingBrowser : WebBrowserComponent
{
    using WebBrowserComponent::WebBrowserComponent;

    bool pageAboutToLoad (const juce::String& url) override       { aboutToLoad.add (url); return allowNavigation; }
    void pageFinishedLoading (const juce::String& url) override   { finished.add (url); }
    bool pageLoadHadNetworkError (const juce::String& e) override { errors.add (e); return showErrorPage; }
    void windowCloseRequest() override                            { ++closeRequests; }
    void newWindowAttemptingToLoad (const juce::String& url) override { newWindows.add (url); }

    // Both start true, so unless a test changes them every navigation is allowed and every network
    // error asks for the error page.
    bool allowNavigation = true, showErrorPage = true;
    juce::StringArray aboutToLoad, finished, errors, newWindows;
    int closeRequests = 0;
};

// Builds a var that holds a DynamicObject with the given properties, e.g. object ({ { "n", 2 } })
// gives an object whose "n" is 2. The var holds a reference to the reference-counted object, so no
// delete is needed.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        o->setProperty (name, value);
    return juce::var (o);
}

} // namespace

// makeInitialisationData turns the options into one object keyed by name, and each value is
// expected to be an array, even a single custom value: 7 reads back as [7].
TEST (WebBrowserOptions, InitialisationDataHoldsEveryListTheFrontendReadsAtStart)
{
    // Each relay adds its name to the slider list and an event id made by prefixing
    // __juce__slider, in the order the relays were added.
    vornask::WebSliderRelay dry ("Dry"), wave ("Wave");
    const auto options = Options {}.withNativeIntegrationEnabled()
                                   .withOptionsFrom (dry)
                                   .withOptionsFrom (wave)
                                   .withNativeFunction ("ping", [] (auto&, auto complete) { complete ({}); })
                                   .withInitialisationData ("custom", 7);

    const auto data = WebBrowserComponent::makeInitialisationData (options);

    // Every list key must be present as an array even when it is empty, as the toggle and combo
    // box lists are here.
    for (auto* key : { "__juce__platform", "__juce__functions", "__juce__registeredGlobalEventIds",
                       "__juce__sliders", "__juce__toggles", "__juce__comboBoxes" })
        EXPECT_TRUE (data[key].isArray()) << key;

    // The fake build reports its platform as linux.
    EXPECT_EQ (juce::JSON::toString (data["__juce__platform"], true), "[\"linux\"]");
    EXPECT_EQ (juce::JSON::toString (data["__juce__sliders"], true), "[\"Dry\", \"Wave\"]");
    EXPECT_EQ (juce::JSON::toString (data["__juce__functions"], true), "[\"ping\"]");
    EXPECT_EQ (juce::JSON::toString (data["__juce__registeredGlobalEventIds"], true),
               "[\"__juce__sliderDry\", \"__juce__sliderWave\"]");
    EXPECT_EQ (data["__juce__toggles"].size(), 0);
    EXPECT_EQ (juce::JSON::toString (data["custom"], true), "[7]");
}

TEST (WebBrowserOptions, BridgeScriptComesOnlyWithNativeIntegrationAndCarriesTheData)
{
    // Without native integration no bridge script is made at all.
    EXPECT_TRUE (WebBrowserComponent::makeBridgeScript (Options {}).isEmpty());

    vornask::WebSliderRelay relay ("Range");
    const auto script = WebBrowserComponent::makeBridgeScript (Options {}.withNativeIntegrationEnabled()
                                                                         .withOptionsFrom (relay)
                                                                         .withUserScript ("window.extra = 1;"));
    EXPECT_TRUE (script.contains ("window.__JUCE__ = {"));
    EXPECT_TRUE (script.contains ("\"__juce__sliders\": [\"Range\"]"));
    EXPECT_TRUE (script.contains ("emitByBackend"));
    // The user script must come after the bridge so that it can already use window.__JUCE__. If it
    // were missing, indexOf would give -1 and this check would also fail.
    EXPECT_GT (script.indexOf ("window.extra = 1;"), script.indexOf ("window.__JUCE__ = {"));
}

TEST (WebBrowserOptions, EngineSettingsComeFromTheOptions)
{
    // Constructing the browser creates one fake backend, and the settings it was created with are
    // read back from that fake.
    ScopedFakeWebViewBackends fakes;
    const VornaskTest::ScratchFolder scratch ("data-folder");
    const auto folder = VornaskTest::fileOf (scratch);

    RecordingBrowser browser (Options {}
        .withBackend (Options::Backend::webview2)
        .withWinWebView2Options (Options::WinWebView2 {}.withUserDataFolder (folder)
                                                        .withBackgroundColour (juce::Colour (0xff16161e)))
        .withUserAgent ("Vornask test")
        .withNativeIntegrationEnabled()
        .withResourceProvider ([] (const juce::String&) { return std::nullopt; }, juce::String ("http://127.0.0.1:5173")));

    const auto& settings = fakes.latest()->getSettings();
    EXPECT_EQ (settings.dataFolder, folder);
    EXPECT_EQ (settings.backgroundColour, juce::Colour (0xff16161e));
    EXPECT_EQ (settings.userAgent, "Vornask test");
    EXPECT_TRUE (settings.bridgeScript.isNotEmpty());
    // Trusted prefixes are the resource root first, then the provider's origin with a slash
    // appended. The allowed origin keeps the form it was given in, without the slash.
    EXPECT_EQ (settings.trustedPrefixes, juce::StringArray ({ "juce://juce.backend/", "http://127.0.0.1:5173/" }));
    EXPECT_EQ (settings.allowedOrigin, "http://127.0.0.1:5173");
    EXPECT_EQ (WebBrowserComponent::getResourceProviderRoot(), "juce://juce.backend/");
}

// Events emitted while the browser is hidden are dropped, not kept for later.
TEST (WebBrowser, EventsReachThePageOnlyWhileTheBrowserIsVisibleAndAreNeverQueued)
{
    ScopedFakeWebViewBackends fakes;
    RecordingBrowser browser (Options {}.withNativeIntegrationEnabled());
    auto& fake = *fakes.latest();

    EXPECT_FALSE (fake.isShown());
    browser.emitEventIfBrowserIsVisible ("tick", 1);
    EXPECT_TRUE (fake.getEmittedEvents().empty());

    browser.setVisible (true);
    EXPECT_TRUE (fake.isShown());
    // Showing the browser does not replay the earlier event.
    EXPECT_TRUE (fake.getEmittedEvents().empty());   // what was dropped stays dropped

    // A payload with quotes and a newline must reach the page unchanged.
    browser.emitEventIfBrowserIsVisible ("tick", object ({ { "n", 2 }, { "text", "a \"quoted\"\nline" } }));
    auto events = fake.getEmittedEvents();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].eventId, "tick");
    EXPECT_EQ ((int) events[0].payload["n"], 2);
    EXPECT_EQ (events[0].payload["text"].toString(), "a \"quoted\"\nline");

    // After hiding again the count stays at 1, so the third event was dropped.
    browser.setVisible (false);
    EXPECT_FALSE (fake.isShown());
    browser.emitEventIfBrowserIsVisible ("tick", 3);
    EXPECT_EQ (fake.getEmittedEvents().size(), 1u);
}

TEST (WebBrowser, PageEventsGoToTheListenersOfTheirEventId)
{
    ScopedFakeWebViewBackends fakes;
    juce::Array<juce::var> heardA, heardB;
    RecordingBrowser browser (Options {}.withNativeIntegrationEnabled()
                                        .withEventListener ("a", [&] (const juce::var& v) { heardA.add (v); })
                                        .withEventListener ("b", [&] (const juce::var& v) { heardB.add (v); }));
    auto& fake = *fakes.latest();

    // Only the first post reaches a listener. Text that is not JSON, an object without an event
    // id, a JSON array and an event id that has no listener are all expected to reach neither
    // listener.
    fake.postEventFromPage ("a", object ({ { "x", 1.5 } }));
    fake.postTextFromPage ("not json");
    fake.postTextFromPage ("{\"payload\": 1}");
    fake.postTextFromPage ("[1, 2]");
    fake.postEventFromPage ("c", 1);

    ASSERT_EQ (heardA.size(), 1);
    EXPECT_DOUBLE_EQ ((double) heardA[0]["x"], 1.5);
    EXPECT_TRUE (heardB.isEmpty());
}

TEST (WebBrowser, NativeFunctionsAnswerThroughTheCompletionEvent)
{
    ScopedFakeWebViewBackends fakes;
    RecordingBrowser browser (Options {}.withNativeIntegrationEnabled()
                                        .withNativeFunction ("sum", [] (const juce::Array<juce::var>& args, auto complete)
                                        {
                                            // The test reads the emitted events right after
                                            // posting, so this synchronous complete call has to be
                                            // emitted at once.
                                            complete ((int) args[0] + (int) args[1]);
                                        }));
    auto& fake = *fakes.latest();

    // A page calls a native function by posting __juce__invoke with a name, parameters and a
    // resultId. The answer is one __juce__complete event whose promiseId repeats the resultId:
    // here 2 + 3 gives result 5 under promiseId 4.
    fake.postEventFromPage ("__juce__invoke", object ({ { "name", "sum" }, { "params", juce::Array<juce::var> { 2, 3 } },
                                                        { "resultId", 4 } }));
    const auto events = fake.getEmittedEvents();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].eventId, "__juce__complete");
    EXPECT_EQ ((int) events[0].payload["promiseId"], 4);
    EXPECT_EQ ((int) events[0].payload["result"], 5);
}

TEST (WebBrowser, NavigationsAndLoadsReachThePageCallbacks)
{
    ScopedFakeWebViewBackends fakes;
    // Default options, without native integration, so only the page callbacks are exercised.
    RecordingBrowser browser;
    auto& fake = *fakes.latest();

    // A navigation started by the application reaches the backend marked as not internal.
    browser.goToURL ("http://127.0.0.1:5173/", nullptr);
    ASSERT_EQ (fake.getNavigations().size(), 1u);
    EXPECT_EQ (fake.getNavigations()[0].url, "http://127.0.0.1:5173/");
    EXPECT_FALSE (fake.getNavigations()[0].internal);

    // The backend asks pageAboutToLoad and gets allowNavigation as its answer. Each URL asked
    // about is logged, including the refused one.
    EXPECT_TRUE (fake.requestNavigation ("http://127.0.0.1:5173/"));
    browser.allowNavigation = false;
    EXPECT_FALSE (fake.requestNavigation ("https://elsewhere.example/"));
    EXPECT_EQ (browser.aboutToLoad, juce::StringArray ({ "http://127.0.0.1:5173/", "https://elsewhere.example/" }));

    fake.finishLoad ("http://127.0.0.1:5173/");
    EXPECT_EQ (browser.finished, juce::StringArray ({ "http://127.0.0.1:5173/" }));

    // New-window and close requests from the backend go straight to their callbacks.
    fake.getClient().backendNewWindowRequested ("https://popup.example/");
    fake.getClient().backendCloseRequested();
    EXPECT_EQ (browser.newWindows, juce::StringArray ({ "https://popup.example/" }));
    EXPECT_EQ (browser.closeRequests, 1);
}

TEST (WebBrowser, ANetworkErrorShowsAPlainTextPageOnlyWhenTheCallbackAsksForIt)
{
    ScopedFakeWebViewBackends fakes;
    RecordingBrowser browser;
    auto& fake = *fakes.latest();

    browser.showErrorPage = false;
    // With showErrorPage false the error is still reported, but no navigation follows it.
    fake.failLoad ("http://127.0.0.1:5173/", "Error code: 39 (refused)");
    EXPECT_EQ (browser.errors, juce::StringArray ({ "Error code: 39 (refused)" }));
    EXPECT_TRUE (fake.getNavigations().empty());

    browser.showErrorPage = true;
    // With it true, the component navigates to a plain-text data URL that contains the error text.
    fake.failLoad ("http://127.0.0.1:5173/", "Error code: 39 (refused)");
    ASSERT_EQ (fake.getNavigations().size(), 1u);
    EXPECT_TRUE (fake.getNavigations()[0].url.startsWith ("data:text/plain"));
    EXPECT_TRUE (fake.getNavigations()[0].url.contains ("refused"));
}

TEST (WebBrowser, OnlyOriginsTheApplicationChoseAreTrustedWithTheBridge)
{
    ScopedFakeWebViewBackends fakes;
    RecordingBrowser browser (Options {}.withNativeIntegrationEnabled());
    auto& fake = *fakes.latest();

    // Before any navigation, only the resource root is trusted.
    EXPECT_EQ (fake.getTrustedPrefixes(), juce::StringArray ({ "juce://juce.backend/" }));

    // Of these four URLs, only the http one adds a prefix. Its upper-case scheme comes back
    // lower-cased, and its path and query are cut off to leave the origin plus a slash. The data
    // URL, about:blank and the resource root add nothing.
    browser.goToURL ("HTTP://127.0.0.1:5173/index.html?x=1");
    browser.goToURL ("data:text/plain,hello");
    browser.goToURL ("about:blank");
    browser.goToURL (WebBrowserComponent::getResourceProviderRoot());

    EXPECT_EQ (fake.getTrustedPrefixes(), juce::StringArray ({ "juce://juce.backend/", "http://127.0.0.1:5173/" }));
}

TEST (WebBrowser, ResourceRequestsGoToTheProviderWithTheirPath)
{
    ScopedFakeWebViewBackends fakes;
    juce::StringArray asked;
    RecordingBrowser browser (Options {}.withResourceProvider ([&] (const juce::String& path)
        -> std::optional<WebBrowserComponent::Resource>
    {
        asked.add (path);
        if (path != "/index.js")
            return std::nullopt;
        return WebBrowserComponent::Resource { { std::byte { 'x' } }, "text/javascript" };
    }));
    auto& fake = *fakes.latest();

    // The provider gets the path exactly as requested, query included, so the second request is a
    // different path and finds nothing.
    const auto found = fake.requestResource ("/index.js");
    ASSERT_TRUE (found.has_value());
    EXPECT_EQ (found->mimeType, "text/javascript");
    EXPECT_EQ (found->data.size(), 1u);
    EXPECT_FALSE (fake.requestResource ("/index.js?v=2").has_value());
    EXPECT_EQ (asked, juce::StringArray ({ "/index.js", "/index.js?v=2" }));

    // A second browser without a provider. latest() now gives its fake, and the request is
    // answered with nothing.
    RecordingBrowser withoutProvider;
    EXPECT_FALSE (fakes.latest()->requestResource ("/").has_value());
}

TEST (WebBrowser, AHiddenBrowserKeepsItsPageOnlyWhenAskedTo)
{
    ScopedFakeWebViewBackends fakes;

    // With this option, hiding and showing again cause no navigation at all.
    RecordingBrowser keeping (Options {}.withKeepPageLoadedWhenBrowserIsHidden());
    auto& keptFake = *fakes.latest();
    keeping.setVisible (true);
    keptFake.finishLoad ("juce://juce.backend/");
    keeping.setVisible (false);
    keeping.setVisible (true);
    EXPECT_TRUE (keptFake.getNavigations().empty());

    // Without it, hiding navigates internally to about:blank, and showing reloads the last
    // finished URL, also internally. finished still holds only the one load the test reported.
    RecordingBrowser unloading;
    auto& unloadingFake = *fakes.latest();
    unloading.setVisible (true);
    unloadingFake.finishLoad ("juce://juce.backend/");
    unloading.setVisible (false);
    unloading.setVisible (true);

    const auto& navigations = unloadingFake.getNavigations();
    ASSERT_EQ (navigations.size(), 2u);
    EXPECT_EQ (navigations[0].url, "about:blank");
    EXPECT_TRUE (navigations[0].internal);
    EXPECT_EQ (navigations[1].url, "juce://juce.backend/");
    EXPECT_TRUE (navigations[1].internal);
    EXPECT_TRUE (unloading.finished.size() == 1);
}
