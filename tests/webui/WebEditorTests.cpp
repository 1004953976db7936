// The web editor on a fake browser engine: what it builds, where it lets the browser go,
// its one fallback to the compiled pages, and its binding to the processor's parameters.

#include "host/processor/CustomAudioProcessor.h"
#include "webui/editor/PageResources.h"
#include "webui/editor/WebBrowserAudioEditor.h"
#include "webui/editor/WebEditorInstallation.h"

#include "tests/support/FakeWebViewBackend.h"
#include "tests/support/GestureCounter.h"
#include "tests/support/ParameterHolder.h"
#include "tests/support/RelayEvent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

using vornask::FakeWebViewBackend;
using vornask::ScopedFakeWebViewBackends;
using VornaskTest::GestureCounter;
using VornaskTest::event;

namespace
{

// root is the address the browser uses for the compiled pages, and devServer is the URL the editor
// loads first.
const juce::String root = vornask::WebBrowserComponent::getResourceProviderRoot();
const juce::String devServer = developmentServerUrl;

// Collects the URL of each navigation the fake engine recorded, in order, so whole sequences can
// be compared at once.
juce::StringArray urlsOf (const FakeWebViewBackend& fake)
{
    juce::StringArray urls;
    for (const auto& n : fake.getNavigations())
        urls.add (n.url);
    return urls;
}

// A processor holding parameters of chosen names, standing in for one whose names differ.
class NamedParameters : public VornaskTest::ParameterHolder
{
public:
    // Parameter IDs are "p0", "p1", … by position. With rangedParameters false, each parameter is
    // an Unranged carrying only its name, which shows that a matching name alone does not satisfy
    // the editor.
    explicit NamedParameters (const juce::StringArray& names, bool rangedParameters = true)
    {
        for (const auto& name : names)
        {
            if (rangedParameters)
                addParameter (new juce::AudioParameterFloat (juce::ParameterID { "p" + juce::String (getParameters().size()), 1 },
                                                             name, 0.0f, 1.0f, 0.0f));
            else
                addParameter (new Unranged (name));
        }
    }

    const juce::String getName() const override { return "named"; }

private:
    // A parameter with the right name but no range to bind a slider to.
    struct Unranged : juce::AudioProcessorParameter
    {
        explicit Unranged (juce::String n) : name (std::move (n)) {}
        float getValue() const override                               { return 0.0f; }
        void setValue (float) override                                {}
        float getDefaultValue() const override                        { return 0.0f; }
        // The name is clipped to maximumLength, so getName (128) in these tests gives the whole
        // name.
        juce::String getName (int maximumLength) const override       { return name.substring (0, maximumLength); }
        juce::String getLabel() const override                        { return {}; }
        float getValueForText (const juce::String&) const override    { return 0.0f; }
        juce::String name;
    };
};

// Keeps the order of WebBrowserAudioEditor::parameterNames, which the bridge-script and
// missing-name tests depend on.
juce::StringArray allNames()
{
    juce::StringArray names;
    for (const auto* name : WebBrowserAudioEditor::parameterNames)
        names.add (name);
    return names;
}

// The application's processor with its editor on the fake engine.
struct WebEditor : ::testing::Test
{
    // fake is the backend the editor's constructor created, taken from fakes. browser stays null
    // unless the editor has exactly one child and that child is a SinglePageBrowser, so tests
    // assert on both before using them.
    WebEditor()
    {
        editor = std::make_unique<WebBrowserAudioEditor> (*processor, processor->getCoreObject());
        fake = fakes.latest();
        browser = editor->getNumChildComponents() == 1
                      ? dynamic_cast<WebBrowserAudioEditor::SinglePageBrowser*> (editor->getChildComponent (0))
                      : nullptr;
    }

    ~WebEditor() override
    {
        // The processor is told first, so it no longer refers to the editor when the editor is
        // destroyed.
        processor->editorBeingDeleted (editor.get());
        editor.reset();
    }

    juce::AudioProcessorParameter& hostParameter (const juce::String& name)
    {
        return findParameterByName (*processor, name);
    }

    // Declared first, so it outlives the processor and the editor, and thus the fake backend the
    // browser uses.
    ScopedFakeWebViewBackends fakes;
    std::unique_ptr<CustomAudioProcessor> processor = CustomAudioProcessor::create();
    std::unique_ptr<WebBrowserAudioEditor> editor;
    FakeWebViewBackend* fake = nullptr;
    WebBrowserAudioEditor::SinglePageBrowser* browser = nullptr;
};

} // namespace

//==============================================================================
TEST_F (WebEditor, StartsHiddenAtTheDevelopmentServerOverItsOwnBackground)
{
    ASSERT_NE (fake, nullptr);
    ASSERT_NE (browser, nullptr);

    // Construction makes exactly one navigation: to the development server, with no extra headers.
    ASSERT_EQ (fake->getNavigations().size(), 1u);
    EXPECT_EQ (fake->getNavigations()[0].url, devServer);
    EXPECT_TRUE (fake->getNavigations()[0].headers.isEmpty());
    EXPECT_TRUE (devServer.startsWith ("http://127.0.0.1:"));
    EXPECT_TRUE (devServer.endsWith ("/"));

    EXPECT_EQ (editor->getWidth(), 600);
    EXPECT_EQ (editor->getHeight(), 600);
    EXPECT_EQ (browser->getBounds(), editor->getLocalBounds());
    // The browser stays hidden until a page finishes loading, so the snapshot below sees only the
    // editor's own background, at two corners and the centre.
    EXPECT_FALSE (browser->isVisible());
    EXPECT_FALSE (fake->isShown());

    const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds(), false);
    for (const auto& point : { juce::Point<int> (0, 0), juce::Point<int> (300, 300), juce::Point<int> (599, 599) })
        EXPECT_EQ (snapshot.getPixelAt (point.x, point.y), juce::Colour (0xff16161e)) << point.toString();
}

TEST (WebEditorDevelopmentServer, IsOnLoopbackAtAPortNoCommonToolServesOnByDefault)
{
    // Whatever answers there replaces the panel, so another project's server must not.
    EXPECT_TRUE (devServer.startsWith ("http://127.0.0.1:"));
    // The port parsed from the URL must differ from every listed default and lie above 1023.
    const auto port = juce::URL (devServer).getPort();

    // The defaults of common front-end and web development servers, frameworks, notebooks,
    // live-reload and debugging ports, and IDEs' built-in servers.
    const int commonDefaults[] = { 80, 443, 1234, 3000, 3001, 4000, 4173, 4200, 4321, 5000, 5001, 5173, 5174,
                                   5500, 6006, 8000, 8001, 8008, 8080, 8081, 8088, 8100, 8443, 8888, 9000,
                                   9229, 24678, 35729, 63342 };
    for (const auto taken : commonDefaults)
        EXPECT_NE (port, taken);
    EXPECT_GT (port, 1023) << "no privileges needed to serve there";
}

TEST_F (WebEditor, TheBrowserIsSetUpForThePageAndItsRelays)
{
    const auto& settings = fake->getSettings();
    EXPECT_EQ (settings.dataFolder, juce::File::getSpecialLocation (juce::File::tempDirectory));

    // The page's frontend library makes one slider state per name, in this order.
    juce::Array<juce::var> names;
    for (const auto& name : allNames())
        names.add (name);
    // Comparing the whole JSON array after "__juce__sliders" checks both the set of names and
    // their order.
    EXPECT_TRUE (settings.bridgeScript.contains ("\"__juce__sliders\": " + juce::JSON::toString (names, true)))
        << settings.bridgeScript;

    // Pages from the development server and from the compiled files get the bridge.
    EXPECT_TRUE (fake->getTrustedPrefixes().contains (root));
    EXPECT_TRUE (fake->getTrustedPrefixes().contains (devServer));

    // The fake sends the request through the editor's resource provider, so "/" yields index.html,
    // and an unknown path yields nothing.
    const auto page = fake->requestResource ("/");
    ASSERT_TRUE (page.has_value());
    EXPECT_EQ (page->mimeType, "text/html");
    EXPECT_EQ (page->data.size(), resolvePageResource ("/index.html")->data.size());
    EXPECT_FALSE (fake->requestResource ("/nothing.js").has_value());
}

TEST_F (WebEditor, OnlyTheDevelopmentServerAndTheResourceRootMayBeShown)
{
    struct Row { juce::String url; bool allowed; };
    // The development server is allowed with any path or query after it, but the resource root
    // only exactly. Rejecting the URL with an extra port digit shows that the trailing slash is
    // what stops a longer port from matching.
    const Row table[] = {
        { devServer,                            true },
        { devServer + "index.html",             true },
        { devServer + "?reload=1",              true },
        { root,                                 true },
        { devServer.dropLastCharacters (1),     false },  // no trailing slash
        { devServer.dropLastCharacters (1) + "0/", false },  // a longer port
        { devServer.replace ("127.0.0.1", "localhost"), false },
        { devServer.replace ("http:", "https:"), false },
        { root + "index.html",                  false },  // the root itself only
        { root.toUpperCase(),                   false },
        { "juce://juce.backend",                false },
        { "https://example.com/",               false },
        { "data:text/plain;charset=utf-8,Error", false },
        { "about:blank",                        false },
        { "file:///etc/passwd",                 false },
    };

    for (const auto& row : table)
    {
        SCOPED_TRACE (row.url.toStdString());
        EXPECT_EQ (WebBrowserAudioEditor::SinglePageBrowser::isAllowedAddress (row.url), row.allowed);

        // Shown, then a navigation starts: hidden whatever the answer.
        fake->finishLoad (root);
        ASSERT_TRUE (browser->isVisible());
        EXPECT_EQ (fake->requestNavigation (row.url), row.allowed);
        EXPECT_FALSE (browser->isVisible());
        EXPECT_FALSE (fake->isShown());
    }
}

TEST_F (WebEditor, ANetworkErrorFallsBackToTheCompiledPagesOnlyOnce)
{
    ASSERT_TRUE (fake->requestNavigation (devServer));
    fake->failLoad (devServer, "Error code: 1");

    // The failure triggers one navigation to the resource root, and the browser stays hidden until
    // that load finishes.
    ASSERT_EQ (urlsOf (*fake), juce::StringArray (devServer, root));
    EXPECT_FALSE (browser->isVisible());

    ASSERT_TRUE (fake->requestNavigation (root));
    fake->finishLoad (root);
    EXPECT_TRUE (browser->isVisible());

    // Later errors go to the framework's error page, which the policy refuses.
    for (int i = 0; i < 2; ++i)
    {
        fake->failLoad (root, "Error code: 1");
        const auto urls = urlsOf (*fake);
        // Each later failure adds one data: URL, taking the list to 3 and then 4 entries, and the
        // policy refuses each one.
        ASSERT_EQ (urls.size(), 3 + i);
        EXPECT_TRUE (urls[urls.size() - 1].startsWith ("data:")) << urls[urls.size() - 1];
        EXPECT_FALSE (fake->requestNavigation (urls[urls.size() - 1]));
    }

    const auto urls = urlsOf (*fake);
    EXPECT_EQ (std::count (urls.begin(), urls.end(), root), 1) << "the compiled pages are asked for once";
}

TEST_F (WebEditor, ADevelopmentServerPageIsShownWithoutFallingBack)
{
    ASSERT_TRUE (fake->requestNavigation (devServer));
    fake->finishLoad (devServer);

    EXPECT_TRUE (browser->isVisible());
    EXPECT_TRUE (fake->isShown());
    EXPECT_EQ (urlsOf (*fake), juce::StringArray (devServer));
}

TEST_F (WebEditor, ParameterChangesReachThePageOnlyOnceItHasLoaded)
{
    // Events emitted during construction are dropped, so only those from here on count.
    fake->clearEmitted();
    hostParameter ("Dry").setValueNotifyingHost (0.8f);
    EXPECT_TRUE (fake->getEmittedEvents().empty());

    ASSERT_TRUE (fake->requestNavigation (devServer));
    fake->finishLoad (devServer);
    hostParameter ("Sub-2").setValueNotifyingHost (0.25f);

    const auto events = fake->getEmittedEvents();
    ASSERT_EQ (events.size(), 1u);
    // Event ids are "__juce__slider" followed by the parameter name, and the value sent is the
    // 0.25 the host set.
    EXPECT_EQ (events[0].eventId, "__juce__sliderSub-2");
    EXPECT_EQ (events[0].payload["eventType"].toString(), "valueChanged");
    EXPECT_NEAR ((double) events[0].payload["value"], 0.25, 1.0e-6);
}

TEST_F (WebEditor, EachRelaySetsItsHostParameterFromThePageWithinAGesture)
{
    struct Row { const char* name; double pageValue; float normalised; };
    // For every row but InstrumentRange, the page value is also the expected normalised value. For
    // InstrumentRange, 2.0 from the page lands as 1.0.
    const Row table[] = {
        { "Dry", 0.25, 0.25f },          { "SubMix", 0.75, 0.75f },        { "Range", 0.9, 0.9f },
        { "Sub-1", 0.1, 0.1f },          { "Sub-2", 1.0, 1.0f },           { "Wave", 1.0, 1.0f },
        { "LowPassFilter", 0.6, 0.6f },  { "HighPassFilter", 0.3, 0.3f },  { "InstrumentRange", 2.0, 1.0f },
    };

    // Taken while the page is still hidden too.
    for (const auto& row : table)
    {
        SCOPED_TRACE (row.name);
        auto& parameter = hostParameter (row.name);
        // Counts gesture begins and ends on this parameter. A drag start and a drag end must give
        // exactly one of each around the value change.
        GestureCounter gestures (parameter);
        const auto eventId = juce::String ("__juce__slider") + row.name;

        fake->postEventFromPage (eventId, event ("sliderDragStarted"));
        fake->postEventFromPage (eventId, event ("valueChanged", row.pageValue));
        fake->postEventFromPage (eventId, event ("sliderDragEnded"));

        EXPECT_NEAR (parameter.getValue(), row.normalised, 1.0e-5);
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1);
    }
}

//==============================================================================
TEST (WebEditorParameters, EveryRelayFindsTheApplicationProcessorsParameterOfItsName)
{
    auto processor = CustomAudioProcessor::create();

    // getName (128) must give back exactly the relay's name, with nothing trimmed or changed.
    for (const auto* name : WebBrowserAudioEditor::parameterNames)
        EXPECT_EQ (findParameterByName (*processor, name).getName (128), name);
}

TEST (WebEditorParameters, AMissingNameEndsConstructionNamingTheFirstOneInRelayOrder)
{
    // Returns a copy of names with every listed name taken out.
    const auto without = [] (juce::StringArray names, std::initializer_list<const char*> gone)
    {
        for (const auto* name : gone)
            names.removeString (name);
        return names;
    };

    auto renamed = allNames();
    // Index 3 holds "Sub-1" in relay order, so lower-casing it shows that name matching is
    // case-sensitive. The padded row shows a trailing space is not ignored.
    renamed.set (3, "sub-1");
    auto padded = allNames();
    padded.set (0, "Dry ");

    struct Row { juce::StringArray names; bool ranged; const char* error; };
    // With both Wave and Range removed, the error names Range, the earlier one in relay order. An
    // empty processor and an unranged one both stop at Dry, the first name.
    const Row table[] = {
        { allNames(),                                   true,  nullptr },
        { without (allNames(), { "Wave", "Range" }),    true,  "Parameter not found: Range" },
        { without (allNames(), { "InstrumentRange" }),  true,  "Parameter not found: InstrumentRange" },
        { renamed,                                      true,  "Parameter not found: Sub-1" },
        { padded,                                       true,  "Parameter not found: Dry" },
        { {},                                           true,  "Parameter not found: Dry" },
        { allNames(),                                   false, "Parameter not found: Dry" },
    };

    ScopedFakeWebViewBackends fakes;
    // Only its core object is used. The editor's parameters come from each row's NamedParameters.
    auto application = CustomAudioProcessor::create();

    for (const auto& row : table)
    {
        SCOPED_TRACE (row.names.joinIntoString (","));
        NamedParameters processor (row.names, row.ranged);

        try
        {
            WebBrowserAudioEditor editor (processor, application->getCoreObject());
            // On success the editor is destroyed at the end of the try block, right after the
            // processor is told.
            processor.editorBeingDeleted (&editor);
            EXPECT_EQ (row.error, nullptr) << "constructed";
        }
        catch (const std::runtime_error& e)
        {
            ASSERT_NE (row.error, nullptr) << e.what();
            EXPECT_STREQ (e.what(), row.error);
        }

        // Whatever was built has gone again, the browser with it.
        EXPECT_TRUE (fakes.all().empty());
    }
}

TEST (WebEditorParameters, FindingByNameThrowsTheSameText)
{
    // Of two parameters with the same name, the first in order is returned, and "dry" shows the
    // lookup is case-sensitive.
    NamedParameters processor ({ "Dry", "Dry" });
    EXPECT_EQ (&findParameterByName (processor, "Dry"), processor.getParameters()[0]);
    EXPECT_THROW (findParameterByName (processor, "dry"), std::runtime_error);

    try
    {
        findParameterByName (processor, "Wave");
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Parameter not found: Wave");
    }
}

TEST (WebEditorInstallation, TheApplicationsProcessorMakesTheWebEditorOnceInstalled)
{
    ScopedFakeWebViewBackends fakes;
    auto processor = CustomAudioProcessor::create();

    // Makes an editor, classifies it, and has the processor told before the unique_ptr frees it.
    const auto editorKind = [&processor]
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
        const bool web = dynamic_cast<WebBrowserAudioEditor*> (editor.get()) != nullptr;
        const bool made = editor != nullptr;
        processor->editorBeingDeleted (editor.get());
        return made ? (web ? "web" : "other") : "none";
    };

    // The factory is static, so it is set to null here and again at the end, which keeps the
    // installed factory from reaching later tests.
    CustomAudioProcessor::setEditorFactory (nullptr);
    EXPECT_STREQ (editorKind(), "other");

    installWebBrowserAudioEditor();
    EXPECT_STREQ (editorKind(), "web");
    EXPECT_TRUE (processor->hasEditor());

    CustomAudioProcessor::setEditorFactory (nullptr);
}
