/*
 * Tests a slider relay and the attachment that binds it to a parameter, all on a fake web view
 * backend. The relay turns page events into listener calls. The attachment sends a parameter's
 * properties and plain values to the page, and turns page values into parameter changes wrapped in
 * change gestures. Each test starts from a fixture that builds a visible browser from the relay's
 * options, keeps the fake backend made for it, and gives two parameters a home in a holder.
 * takeEvents reads and clears what reached the page, and fromPage injects page events under the
 * relay's identifier.
 */
#include "webview/WebSliderParameterAttachment.h"
#include "webview/WebSliderRelay.h"

#include "tests/support/FakeWebViewBackend.h"
#include "tests/support/GestureCounter.h"
#include "tests/support/ParameterHolder.h"
#include "tests/support/RelayEvent.h"

#include <gtest/gtest.h>

using vornask::FakeWebViewBackend;
using vornask::ScopedFakeWebViewBackends;
using vornask::WebBrowserComponent;
using vornask::WebSliderParameterAttachment;
using vornask::WebSliderRelay;
using VornaskTest::event;

namespace
{

// One relay in a visible browser on the fake engine, bound to a parameter of
// range 0..2 in steps of 1 (like a three-way switch) or 0..1 continuous.
struct RelayFixture : ::testing::Test
{
    RelayFixture()
    {
        // The relay's options carry its event listener and initialisation data, so they are merged
        // in before the browser exists and the backend it creates already routes the relay's
        // identifier.
        browser = std::make_unique<WebBrowserComponent> (WebBrowserComponent::Options {}
                                                             .withNativeIntegrationEnabled()
                                                             .withOptionsFrom (relay)
                                                             .withKeepPageLoadedWhenBrowserIsHidden());
        // Taken straight after the browser is built, so it is the backend that this browser
        // created.
        fake = fakes.latest();
        // Visibility matters: a later test shows that while the browser is hidden, the
        // attachment's events to the page are dropped.
        browser->setVisible (true);

        // Range 0..2 with interval 1, so the normalised values 0, 0.5 and 1 are the plain values
        // 0, 1 and 2. It is added first, so its parameterIndex is 0.
        steps = &holder.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "range", 1 }, "InstrumentRange",
                                                                          juce::NormalisableRange<float> (0.0f, 2.0f, 1.0f), 0.0f));
        // Continuous range 0..1 starting at 0.5, so plain and normalised values are equal; the
        // equal-value and drag tests use it.
        smooth = &holder.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "dry", 1 }, "Dry",
                                                                           juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f));
    }

    // Clears after reading, so each check sees only what was emitted since the previous call.
    std::vector<FakeWebViewBackend::Event> takeEvents()
    {
        auto events = fake->getEmittedEvents();
        fake->clearEmitted();
        return events;
    }

    void fromPage (const juce::var& e) { fake->postEventFromPage (relay.getIdentifier().toString(), e); }

    ScopedFakeWebViewBackends fakes;
    VornaskTest::ParameterHolder holder;
    // Members are destroyed in reverse order, so the browser goes before the relay, and the holder
    // and fakes outlive both.
    WebSliderRelay relay { "InstrumentRange" };
    std::unique_ptr<WebBrowserComponent> browser;
    FakeWebViewBackend* fake = nullptr;
    juce::AudioParameterFloat* steps = nullptr;
    juce::AudioParameterFloat* smooth = nullptr;
};

} // namespace

// The identifier is the prefix "__juce__slider" followed by the name. buildOptions adds exactly
// one listener for that identifier and one "__juce__sliders" entry naming the slider.
TEST_F (RelayFixture, RelayAddsItsListenerAndItsNameToTheOptions)
{
    EXPECT_EQ (relay.getName(), "InstrumentRange");
    EXPECT_EQ (relay.getIdentifier().toString(), "__juce__sliderInstrumentRange");

    const auto options = relay.buildOptions ({});
    ASSERT_EQ (options.getEventListeners().size(), 1u);
    EXPECT_EQ (options.getEventListeners()[0].first.toString(), "__juce__sliderInstrumentRange");
    ASSERT_EQ (options.getInitialisationData().size(), 1u);
    EXPECT_EQ (options.getInitialisationData()[0].first, "__juce__sliders");
    EXPECT_EQ (options.getInitialisationData()[0].second.toString(), "InstrumentRange");
}

// Of the five valueChanged events, only the numeric ones (0.25 and the integer 2) reach the
// listener. A string, NaN and a missing value are dropped. The unknown event type calls nothing,
// so calls reads "sei" and the relay keeps 2.
TEST_F (RelayFixture, RelayReportsPageEventsAndIgnoresValuesThatAreNotNumbers)
{
    struct Listener : WebSliderRelay::Listener
    {
        void sliderValueChanged (WebSliderRelay* r) override     { values.push_back (r->getValue()); }
        void sliderDragStarted (WebSliderRelay*) override        { calls += "s"; }
        void sliderDragEnded (WebSliderRelay*) override          { calls += "e"; }
        void initialUpdateRequested (WebSliderRelay*) override   { calls += "i"; }
        std::vector<float> values;
        std::string calls;
    } listener;

    relay.addListener (&listener);
    fromPage (event ("sliderDragStarted"));
    fromPage (event ("valueChanged", 0.25));
    fromPage (event ("valueChanged", 2));
    fromPage (event ("valueChanged", "1"));
    // sqrt(-1.0) yields NaN, which is rejected just like a value that is not a number.
    fromPage (event ("valueChanged", std::sqrt (-1.0)));
    fromPage (event ("valueChanged"));
    fromPage (event ("sliderDragEnded"));
    fromPage (event ("requestInitialUpdate"));
    fromPage (event ("somethingElse"));
    // Removed here because the listener is a local, while the relay is a fixture member that
    // outlives it.
    relay.removeListener (&listener);

    EXPECT_EQ (listener.values, (std::vector<float> { 0.25f, 2.0f }));
    EXPECT_EQ (listener.calls, "sei");
    EXPECT_EQ (relay.getValue(), 2.0f);
}

TEST_F (RelayFixture, AttachmentSendsPropertiesThenThePlainValueAtConstructionAndOnRequest)
{
    // setValueNotifyingHost takes a normalised value: 1.0 is the top of 0..2, which is plain 2,
    // the value the valueChanged payload reports.
    steps->setValueNotifyingHost (1.0f);
    WebSliderParameterAttachment attachment (*steps, relay);

    // Round 0 checks what construction sent. Round 1 checks the reply to the requestInitialUpdate
    // that ended round 0: the same properties-then-value pair again.
    for (int round = 0; round < 2; ++round)
    {
        const auto events = takeEvents();
        ASSERT_EQ (events.size(), 2u) << round;

        for (const auto& e : events)
            EXPECT_EQ (e.eventId, "__juce__sliderInstrumentRange");

        const auto& p = events[0].payload;
        EXPECT_EQ (p["eventType"].toString(), "propertiesChanged");
        EXPECT_DOUBLE_EQ ((double) p["start"], 0.0);
        EXPECT_DOUBLE_EQ ((double) p["end"], 2.0);
        EXPECT_DOUBLE_EQ ((double) p["skew"], 1.0);
        EXPECT_EQ (p["name"].toString(), "InstrumentRange");
        EXPECT_EQ (p["label"].toString(), "");
        // Compared against the parameter's own step count through the base class rather than a
        // written number.
        EXPECT_EQ ((int) p["numSteps"], static_cast<juce::AudioProcessorParameter&> (*steps).getNumSteps());
        EXPECT_DOUBLE_EQ ((double) p["interval"], 1.0);
        EXPECT_EQ ((int) p["parameterIndex"], 0);

        EXPECT_EQ (events[1].payload["eventType"].toString(), "valueChanged");
        EXPECT_DOUBLE_EQ ((double) events[1].payload["value"], 2.0);

        fromPage (event ("requestInitialUpdate"));
    }
}

TEST_F (RelayFixture, PageValuesAreNormalisedWithTheRangeAndSetInsideAGesture)
{
    WebSliderParameterAttachment attachment (*steps, relay);
    VornaskTest::GestureCounter counter (*steps);
    // Discards the properties and value that the attachment sent at construction.
    takeEvents();

    // The page sends plain 1, which the range maps to normalised 0.5. steps->get() reads the plain
    // value back, and with no drag running the change gets its own begin and end.
    fromPage (event ("valueChanged", 1));

    EXPECT_FLOAT_EQ (steps->get(), 1.0f);
    EXPECT_EQ (counter.begins, 1);
    EXPECT_EQ (counter.ends, 1);

    // The new value goes back to the page: its switches show only what the parameter took.
    const auto events = takeEvents();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].payload["eventType"].toString(), "valueChanged");
    EXPECT_DOUBLE_EQ ((double) events[0].payload["value"], 1.0);
}

// smooth already holds 0.5, so a page value of 0.5 changes nothing: no value report, no gesture,
// no echo to the page.
TEST_F (RelayFixture, AValueEqualToTheParametersSetsNothingAndSendsNothingBack)
{
    WebSliderParameterAttachment attachment (*smooth, relay);
    VornaskTest::GestureCounter counter (*smooth);
    takeEvents();

    fromPage (event ("valueChanged", 0.5));

    EXPECT_EQ (counter.valueChanges, 0);
    EXPECT_EQ (counter.begins, 0);
    EXPECT_TRUE (takeEvents().empty());
}

TEST_F (RelayFixture, DragsOfThePageBecomeOneChangeGesture)
{
    // Held in a unique_ptr so that it can be destroyed while a drag is still open.
    auto attachment = std::make_unique<WebSliderParameterAttachment> (*smooth, relay);
    VornaskTest::GestureCounter counter (*smooth);

    fromPage (event ("sliderDragEnded"));          // no drag running: nothing to end
    EXPECT_EQ (counter.ends, 0);

    fromPage (event ("sliderDragStarted"));
    // A second start while a drag runs does not open another gesture, and values inside the drag
    // do not open their own, so begins stays 1.
    fromPage (event ("sliderDragStarted"));
    fromPage (event ("valueChanged", 0.6));
    fromPage (event ("valueChanged", 0.7));
    EXPECT_EQ (counter.begins, 1);
    EXPECT_EQ (counter.ends, 0);
    EXPECT_FLOAT_EQ (smooth->get(), 0.7f);

    fromPage (event ("sliderDragEnded"));
    EXPECT_EQ (counter.ends, 1);

    // A page that goes away mid-drag still ends the gesture.
    fromPage (event ("sliderDragStarted"));
    // Destroying the attachment mid-drag ends the open gesture, which brings both counts to 2.
    attachment.reset();
    EXPECT_EQ (counter.begins, 2);
    EXPECT_EQ (counter.ends, 2);
}

TEST_F (RelayFixture, ParameterChangesReachThePageAsPlainValues)
{
    WebSliderParameterAttachment attachment (*steps, relay);
    takeEvents();

    // Normalised 1.0 is plain 2.0. That plain value is what the relay holds and what the page
    // receives.
    steps->setValueNotifyingHost (1.0f);

    EXPECT_FLOAT_EQ (relay.getValue(), 2.0f);
    const auto events = takeEvents();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].payload["eventType"].toString(), "valueChanged");
    EXPECT_DOUBLE_EQ ((double) events[0].payload["value"], 2.0);
}

// While hidden, events to the page are dropped, but page events still change the parameter.
TEST_F (RelayFixture, WhileTheBrowserIsHiddenTheAttachmentsEventsAreDropped)
{
    browser->setVisible (false);
    WebSliderParameterAttachment attachment (*steps, relay);
    steps->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (takeEvents().empty());

    // The page's requests still reach the parameter while hidden.
    fromPage (event ("valueChanged", 1));
    EXPECT_FLOAT_EQ (steps->get(), 1.0f);

    browser->setVisible (true);
    // Showing the browser again replays nothing; the page has to ask, and it then gets the
    // properties-and-value pair.
    EXPECT_TRUE (takeEvents().empty());
    fromPage (event ("requestInitialUpdate"));
    EXPECT_EQ (takeEvents().size(), 2u);
}

// The relay is destroyed before the browser that was built from its options, and an event to its
// identifier then arrives. The test passes simply by reaching SUCCEED without crashing.
TEST_F (RelayFixture, ARelayOutlivedByItsBrowserLeavesNothingBehind)
{
    {
        auto shortLived = std::make_unique<WebSliderRelay> ("Gone");
        auto other = std::make_unique<WebBrowserComponent> (WebBrowserComponent::Options {}.withOptionsFrom (*shortLived));
        auto* otherFake = fakes.latest();
        shortLived.reset();
        otherFake->postEventFromPage ("__juce__sliderGone", event ("valueChanged", 1));
    }
    SUCCEED();
}
