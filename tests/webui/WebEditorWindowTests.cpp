// The control panel for real: the editor in a window of its own and the application itself,
// each on the test's display with the WebKit helper, and no development server running.

#include "host/processor/CustomAudioProcessor.h"
#include "tests/webui/ScreenProbe.h"
#include "tests/support/GestureCounter.h"
#include "tests/support/MessageLoop.h"
#include "webui/editor/WebBrowserAudioEditor.h"
#include "webui/editor/WebEditorInstallation.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <optional>

using VornaskTest::colourDistance;
using VornaskTest::GestureCounter;
using VornaskTest::runMessageLoopFor;
using VornaskTest::runMessageLoopUntil;
using VornaskTest::ScreenProbe;

namespace
{

const juce::String root = vornask::WebBrowserComponent::getResourceProviderRoot();

const juce::Colour panelColour (0xff242424), panelBorderColour (0xff505050), capColour (0xffd3d3d3),
                   pillColour (0xffd1d1d6), backgroundTop (0xff2b2b2b), backgroundBottom (0xff1c1c1c);

// Whether something answers at the development server's address.
bool developmentServerAnswers()
{
    const auto url = juce::URL (developmentServerUrl);
    const int s = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) url.getPort());
    ::inet_pton (AF_INET, "127.0.0.1", &address.sin_addr);
    const bool answers = ::connect (s, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
    ::close (s);
    return answers;
}

#define REQUIRE_PANEL_CONDITIONS()                                                                    \
    if (std::getenv ("DISPLAY") == nullptr)                                                            \
        GTEST_SKIP() << "needs an X display (the test command gives each case one of its own)";       \
    if (developmentServerAnswers())                                                                    \
        GTEST_SKIP() << "a development server answers at " << developmentServerUrl                      \
                     << ": the compiled pages would not be shown"

juce::Rectangle<float> rectangleOf (const juce::var& r)
{
    return { (float) (double) r[0], (float) (double) r[1], (float) (double) r[2], (float) (double) r[3] };
}

juce::Colour pixelAt (const juce::Image& image, juce::Point<float> p)
{
    return image.getPixelAt (juce::roundToInt (p.x), juce::roundToInt (p.y));
}

// The brightest pixel around a point: a bar two pixels wide may lie a pixel off where the
// layout's fractional positions say, once the page snaps its pictures to whole pixels.
float brightestAround (const juce::Image& image, juce::Point<float> p)
{
    float brightest = 0.0f;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            brightest = std::max (brightest, image.getPixelAt (juce::roundToInt (p.x) + dx, juce::roundToInt (p.y) + dy).getBrightness());
    return brightest;
}

int countPixels (const juce::Image& image, juce::Rectangle<int> area, std::function<bool (juce::Colour)> matches)
{
    int n = 0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += matches (image.getPixelAt (x, y)) ? 1 : 0;
    return n;
}

// Written beside its place and moved there whole: a reader, or a case beside this one that
// writes the same picture, never meets half of it.
juce::File saveScreenshot (const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();

    if (! image.isValid())
    {
        ADD_FAILURE() << "no picture of the window to save";
        return file;
    }

    const auto part = file.getSiblingFile (file.getFileName() + "." + juce::String (::getpid()) + ".part");
    {
        juce::FileOutputStream out (part);
        EXPECT_TRUE (out.openedOk()) << part.getFullPathName();
        out.truncate();
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }

    EXPECT_TRUE (part.moveFileTo (file)) << file.getFullPathName();
    std::cout << "screenshot: " << file.getFullPathName() << std::endl;
    return file;
}

// Where the picture of a case that did not see what it expected goes: named after the case,
// so that a picture of another case running beside it never passes for it.
juce::File failureScreenshot()
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return juce::File (VORNASK_WEBUI_EDITOR_SCREENSHOT)
        .getSiblingFile (juce::String ("failed-") + test->test_suite_name() + "." + test->name() + ".png");
}

//==============================================================================
// The application's processor and its editor in a window at the top left of the display.
struct WebEditorInAWindow : ::testing::Test
{
    void SetUp() override
    {
        REQUIRE_PANEL_CONDITIONS();
        ASSERT_TRUE (probe.isOpen());

        window = std::make_unique<juce::Component>();
        window->setOpaque (true);
        window->setBounds (0, 0, 600, 600);
        window->addToDesktop (0);
        window->setVisible (true);
        windowId = (unsigned long) window->getPeer()->getNativeHandle();
        ASSERT_TRUE (probe.keepContents (windowId));

        installWebBrowserAudioEditor();
        processor = CustomAudioProcessor::create();
        editor.reset (processor->createEditorIfNeeded());
        ASSERT_NE (dynamic_cast<WebBrowserAudioEditor*> (editor.get()), nullptr);
        browser = dynamic_cast<vornask::WebBrowserComponent*> (editor->getChildComponent (0));
        ASSERT_NE (browser, nullptr);
        window->addAndMakeVisible (*editor);

        // Shown once a page has loaded, and then drawn once its pictures are in.
        ASSERT_TRUE (runMessageLoopUntil ([this] { return browser->isVisible(); }, 60000))
            << "no page was shown";
        ASSERT_TRUE (runMessageLoopUntil ([this]
        {
            return evaluate ("document.readyState === 'complete' && Array.from (document.images)"
                             ".every ((i) => i.complete && i.naturalWidth > 0)", false).equals (true);
        }, 30000));

        layout = evaluate (R"((() => {
            const r = (e) => { const b = e.getBoundingClientRect(); return [b.left, b.top, b.width, b.height]; };
            const names = ["Dry", "SubMix", "Range", "Sub-1", "Sub-2", "Wave", "LowPassFilter", "HighPassFilter", "InstrumentRange"];
            return { href: location.href, ratio: devicePixelRatio, width: innerWidth, height: innerHeight,
                     heading: r (document.querySelector ("h1")), panel: r (document.getElementById ("app")),
                     waveLabel: r (document.getElementById ("label-Wave")),
                     controls: names.map ((n) => r (document.getElementById ("slider-" + n))) };
        })())");
        ASSERT_TRUE (layout.isObject());

        juce::Image image;
        const bool drawn = runMessageLoopUntil ([&]
        {
            image = probe.grab (windowId);
            return image.isValid() && colourDistance (pixelAt (image, centreOf (0)), capColour) <= 8;
        }, 20000);

        if (! drawn)
            saveScreenshot (image, failureScreenshot());
        ASSERT_TRUE (drawn) << "the page was never drawn";
    }

    void TearDown() override
    {
        if (editor != nullptr)
        {
            processor->editorBeingDeleted (editor.get());
            editor.reset();
        }

        window.reset();
        processor.reset();
        CustomAudioProcessor::setEditorFactory (nullptr);
    }

    juce::var evaluate (const juce::String& script, bool mustSucceed = true)
    {
        std::optional<vornask::WebBrowserComponent::EvaluationResult> result;
        browser->evaluateJavascript (script, [&] (vornask::WebBrowserComponent::EvaluationResult r) { result = std::move (r); });
        runMessageLoopUntil ([&] { return result.has_value(); }, 10000);

        if (result.has_value() && result->getResult() != nullptr)
            return *result->getResult();

        if (mustSucceed)
            ADD_FAILURE() << "script failed: " << script << ": " << (result.has_value() ? result->error : juce::String ("no answer"));
        return {};
    }

    juce::Rectangle<float> control (int i) const { return rectangleOf (layout["controls"][i]); }
    juce::Point<float> centreOf (int i) const    { return control (i).getCentre(); }

    double knobAngle (const char* name)
    {
        return (double) evaluate (juce::String ("parseFloat (document.querySelector ('#slider-") + name
                                  + " img').style.transform.replace ('rotate(', ''))");
    }

    juce::AudioProcessorParameter& hostParameter (const char* name) { return findParameterByName (*processor, name); }

    ScreenProbe probe;
    std::unique_ptr<juce::Component> window;
    unsigned long windowId = 0;
    std::unique_ptr<CustomAudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    vornask::WebBrowserComponent* browser = nullptr;
    juce::var layout;
};

} // namespace

//==============================================================================
TEST_F (WebEditorInAWindow, TheCompiledPanelIsShownWithItsColoursAndLayout)
{
    // Nothing at the development server: the one fallback went to the compiled pages.
    EXPECT_EQ (layout["href"].toString(), root);
    ASSERT_EQ ((double) layout["ratio"], 1.0);
    EXPECT_EQ ((int) layout["width"], 600);

    const auto image = probe.grab (windowId);
    ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 600, 600));
    saveScreenshot (image, juce::File (VORNASK_WEBUI_EDITOR_SCREENSHOT));

    // Layout: the heading above a panel centred in the view, holding three rows of three.
    const auto heading = rectangleOf (layout["heading"]);
    const auto panel = rectangleOf (layout["panel"]);
    EXPECT_NEAR (panel.getCentreX(), 300.0f, 1.0f);
    EXPECT_NEAR (heading.getCentreX(), 300.0f, 1.0f);
    EXPECT_LT (heading.getBottom(), panel.getY());
    EXPECT_LE (panel.getBottom(), 600.0f);

    for (int i = 0; i < 9; ++i)
    {
        SCOPED_TRACE (WebBrowserAudioEditor::parameterNames[(size_t) i]);
        EXPECT_TRUE (panel.contains (control (i)));
        EXPECT_NEAR (centreOf (i).x, centreOf (i % 3).x, 1.0f);                         // columns
        EXPECT_NEAR (control (i).getY(), control (i - i % 3).getY(), 2.0f);                // rows
        if (i % 3 > 0)
        {
            EXPECT_GT (centreOf (i).x, control (i - 1).getRight());
        }
        if (i >= 3)
        {
            EXPECT_GT (control (i).getY(), control (i - 3).getBottom());
        }
    }

    // Colours: the dark gradient around a lighter bordered panel.
    EXPECT_LE (colourDistance (image.getPixelAt (4, 4), backgroundTop), 5) << image.getPixelAt (4, 4).toDisplayString (false);
    EXPECT_LE (colourDistance (image.getPixelAt (4, 595), backgroundBottom), 5) << image.getPixelAt (4, 595).toDisplayString (false);

    const auto insidePanel = juce::Point<float> (panel.getX() + 12.0f, (control (0).getBottom() + control (3).getY()) / 2.0f);
    EXPECT_LE (colourDistance (pixelAt (image, insidePanel), panelColour), 3) << pixelAt (image, insidePanel).toDisplayString (false);

    const auto borderY = juce::roundToInt (panel.getCentreY());
    const auto borderX = juce::roundToInt (panel.getX());
    EXPECT_EQ (countPixels (image, { borderX - 1, borderY, 3, 1 },
                            [] (juce::Colour c) { return colourDistance (c, panelBorderColour) <= 12; }), 1);

    // The heading's light letters, the switches' orange labels.
    EXPECT_GT (countPixels (image, heading.toNearestInt(), [] (juce::Colour c) { return c.getBrightness() > 0.85f; }), 40);
    EXPECT_GT (countPixels (image, rectangleOf (layout["waveLabel"]).toNearestInt().expanded (2),
                            [] (juce::Colour c) { return colourDistance (c, juce::Colour (0xffffb347)) <= 40; }), 3);

    // Seven knobs: a light cap in a black disc; two switches, off: knob left on a grey pill.
    for (int i = 0; i < 9; ++i)
    {
        SCOPED_TRACE (WebBrowserAudioEditor::parameterNames[(size_t) i]);
        const auto c = control (i);

        if (i == 5 || i == 8)
        {
            const auto pill = pixelAt (image, { c.getX() + c.getWidth() * 0.75f, c.getCentreY() });
            const auto knob = pixelAt (image, { c.getX() + c.getWidth() * 0.26f, c.getCentreY() });
            EXPECT_LE (colourDistance (pill, pillColour), 6) << pill.toDisplayString (false);
            EXPECT_GE (knob.getBrightness(), 0.97f) << knob.toDisplayString (false);
            continue;
        }

        const auto cap = pixelAt (image, c.getCentre());
        const auto disc = pixelAt (image, { c.getCentreX(), c.getCentreY() + c.getHeight() * 0.4f });
        EXPECT_LE (colourDistance (cap, capColour), 6) << cap.toDisplayString (false);
        EXPECT_LE (disc.getBrightness(), 0.1f) << disc.toDisplayString (false);
    }
}

TEST_F (WebEditorInAWindow, AParameterSetOnTheNativeSideTurnsItsKnob)
{
    // Sub-2 starts at 0: the pointer at -135 degrees, lower left.
    const int sub2 = 4;
    ASSERT_NEAR (knobAngle ("Sub-2"), -135.0, 1.0e-6);

    hostParameter ("Sub-2").setValueNotifyingHost (0.75f);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return std::abs (knobAngle ("Sub-2") - 67.5) < 1.0e-3; }, 10000))
        << knobAngle ("Sub-2");

    // Drawn so too: the white pointer bar now right of 12 o'clock, gone from the lower left.
    const auto pointerAt = [this, sub2] (double degrees)
    {
        const auto radius = control (sub2).getWidth() * 27.0f / 70.0f;
        const auto a = juce::degreesToRadians ((float) degrees);
        return centreOf (sub2) + juce::Point<float> (radius * std::sin (a), -radius * std::cos (a));
    };

    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        const auto image = probe.grab (windowId);
        return brightestAround (image, pointerAt (67.5)) > 0.6f && brightestAround (image, pointerAt (-135.0)) < 0.25f;
    }, 10000));

    // Still the panel's own values elsewhere.
    EXPECT_NEAR (knobAngle ("Dry"), 0.0, 1.0e-6);
}

TEST_F (WebEditorInAWindow, DraggingAKnobOnThePageSetsItsHostParameter)
{
    auto& dry = hostParameter ("Dry");
    ASSERT_NEAR (dry.getValue(), 0.5f, 1.0e-6f);
    GestureCounter gestures (dry);

    const auto start = probe.screenPositionOf (windowId) + centreOf (0).roundToInt();

    ASSERT_TRUE (runMessageLoopUntil ([&] { return probe.movePointerOver (windowId, start); }, 10000))
        << "another window lies over the knob";
    probe.setButton (true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return gestures.begins == 1; }, 10000)) << "the press did not reach the knob";

    // 20 pixels up in four moves, each followed on the host: a fifth of the range.
    for (int step = 1; step <= 4; ++step)
    {
        SCOPED_TRACE ("step " + std::to_string (step));
        ASSERT_TRUE (probe.movePointerOver (windowId, start - juce::Point<int> (0, 5 * step)));
        const auto expected = 0.5f + 0.05f * (float) step;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return std::abs (dry.getValue() - expected) <= 0.011f; }, 10000))
            << dry.getValue();
    }

    probe.setButton (false);

    ASSERT_TRUE (runMessageLoopUntil ([&] { return gestures.ends == 1; }, 10000));
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_NEAR (dry.getValue(), 0.7f, 0.011f);
    EXPECT_NEAR (knobAngle ("Dry"), 54.0, 1.0);
}

//==============================================================================
#ifdef VORNASK_APP_PATH
namespace
{

// The application, started in a process group of its own that is gone again afterwards.
class Application
{
public:
    explicit Application (const juce::File& log)
    {
        // Whatever the application leaves behind becomes ours to reap.
        ::prctl (PR_SET_CHILD_SUBREAPER, 1);

        // Only async-signal-safe calls once forked.
        const auto logPath = log.getFullPathName().toStdString();
        pid = ::fork();

        if (pid == 0)
        {
            ::setpgid (0, 0);
            const int out = ::open (logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0)
            {
                ::dup2 (out, 1);
                ::dup2 (out, 2);
            }
            ::execl (VORNASK_APP_PATH, VORNASK_APP_PATH, (char*) nullptr);
            ::_exit (127);
        }

        if (pid > 0)
            ::setpgid (pid, pid);
    }

    ~Application() { stop(); }

    pid_t getPid() const noexcept { return pid; }

    bool isRunning()
    {
        reap();
        return exitStatus < 0;
    }

    // Asks the application to quit as the close button does; true when it and everything it
    // started ended by themselves.
    bool stop()
    {
        if (pid <= 0)
            return true;

        if (isRunning())
            ::kill (pid, SIGINT);

        const bool quit = waitUntil ([this] { return ! isRunning(); }, 15000);
        const bool groupEnded = waitUntil ([this] { reap(); return ::kill (-pid, 0) != 0; }, 10000);

        if (! groupEnded)
        {
            ::kill (-pid, SIGKILL);
            waitUntil ([this] { reap(); return ::kill (-pid, 0) != 0; }, 10000);
        }

        pid = -1;
        return quit && groupEnded;
    }

private:
    void reap()
    {
        int status = 0;
        pid_t child;

        while (pid > 0 && (child = ::waitpid (-pid, &status, WNOHANG)) > 0)
            if (child == pid)
                exitStatus = status;
    }

    template <typename Condition>
    static bool waitUntil (Condition&& condition, int timeoutMilliseconds)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;
            juce::Thread::sleep (20);
        }
        return true;
    }

    pid_t pid = -1;
    int exitStatus = -1;
};

} // namespace

TEST (WebEditorInTheApplication, ShowsTheControlPanelFromTheCompiledPagesInItsWindow)
{
    REQUIRE_PANEL_CONDITIONS();
    ScreenProbe probe;
    ASSERT_TRUE (probe.isOpen());

    const juce::File screenshot (VORNASK_WEBUI_APP_SCREENSHOT);
    screenshot.getParentDirectory().createDirectory();
    Application app (screenshot.withFileExtension ("log"));
    ASSERT_GT (app.getPid(), 0);

    // The panel: a large dark grey area with seven light knob caps and two grey pills, its
    // knobs in three rows on the panel's grey, beside the left column with the device
    // selector, not over it.
    const auto isCapAt = [] (const juce::Image& picture, int x, int y)
    {
        for (const auto& d : { juce::Point<int> (0, 0), { -5, 0 }, { 5, 0 }, { 0, -5 }, { 0, 5 } })
            if (colourDistance (picture.getPixelAt (x + d.x, y + d.y), capColour) > 3)
                return false;
        return true;
    };

    const auto capsOf = [&isCapAt] (const juce::Image& picture)
    {
        juce::Rectangle<int> caps;
        for (int y = 5; y < picture.getHeight() - 5; ++y)
            for (int x = 5; x < picture.getWidth() - 5; ++x)
                if (isCapAt (picture, x, y))
                    caps = caps.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : caps.getUnion ({ x, y, 1, 1 });
        return caps;
    };

    const auto showsThePanel = [] (const juce::Image& picture)
    {
        return picture.isValid()
            && countPixels (picture, picture.getBounds(), [] (juce::Colour c) { return colourDistance (c, capColour) <= 3; }) > 7000
            && countPixels (picture, picture.getBounds(), [] (juce::Colour c) { return colourDistance (c, pillColour) <= 3; }) > 2000;
    };

    const auto knobsBesideTheColumn = [] (const juce::Image& picture, juce::Rectangle<int> caps)
    {
        return caps.getX() > picture.getWidth() / 3 && caps.getWidth() > 200 && caps.getHeight() > 200
            && countPixels (picture, caps, [] (juce::Colour c) { return colourDistance (c, panelColour) <= 2; })
                   > caps.getWidth() * caps.getHeight() / 3;
    };

    // The window may be made anew while the application sets it up: follow the latest. Until
    // the application has drawn it all again, a picture of the window may still hold what lay
    // on the screen there when its contents began to be kept: wait for a picture of the
    // finished layout.
    unsigned long window = 0;
    juce::Image image;
    juce::Rectangle<int> caps;
    const auto panelInPlace = [&]
    {
        if (const auto latest = probe.findWindowOf (app.getPid()); latest != 0 && latest != window)
        {
            window = latest;
            probe.keepContents (window);
        }

        if (window == 0)
            return ! app.isRunning();

        image = probe.grab (window);

        if (! showsThePanel (image))
            return false;

        caps = capsOf (image);
        return knobsBesideTheColumn (image, caps);
    };
    runMessageLoopUntil (panelInPlace, 60000);
    ASSERT_NE (window, 0u) << "the application ended without a window";
    saveScreenshot (image, screenshot);
    ASSERT_TRUE (showsThePanel (image)) << "no control panel in the window";

    EXPECT_GT (caps.getX(), image.getWidth() / 3) << caps.toString();
    EXPECT_GT (caps.getWidth(), 200) << caps.toString();
    EXPECT_GT (caps.getHeight(), 200) << caps.toString();
    EXPECT_GT (countPixels (image, caps, [] (juce::Colour c) { return colourDistance (c, panelColour) <= 2; }),
               caps.getWidth() * caps.getHeight() / 3);

    EXPECT_TRUE (app.stop()) << "the application or a process it started did not end when asked";
}
#endif

TEST_F (WebEditorInAWindow, AtTheSizeTheApplicationGivesItThePageFitsWithoutScrolling)
{
    // The application's window opens at 800 x 580: the panel gets 472 x 520 of it.
    editor->setSize (472, 520);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return (int) evaluate ("innerWidth", false) == 472
                                                      && (int) evaluate ("innerHeight", false) == 520; }, 10000));

    const auto size = evaluate ("[document.scrollingElement.scrollWidth, document.scrollingElement.scrollHeight]");
    EXPECT_EQ ((int) size[0], 472);
    EXPECT_EQ ((int) size[1], 520);

    // The wheel has nothing to scroll.
    evaluate ("window.scrollBy (0, 100), true");
    EXPECT_EQ ((int) evaluate ("window.scrollY"), 0);
}

TEST_F (WebEditorInAWindow, LoadedStatesDrawEveryKnobRoundAtItsValue)
{
    // The seven knobs' controls in the layout, their start values, and other values to load.
    struct KnobCase { const char* name; int control; double startValue; double otherValue; };
    const KnobCase knobs[] = { { "Dry", 0, 0.5, 0.2 },           { "SubMix", 1, 0.5, 0.8 },
                               { "Range", 2, 0.32, 0.9 },        { "Sub-1", 3, 0.5, 0.1 },
                               { "Sub-2", 4, 0.0, 0.6 },         { "LowPassFilter", 6, 0.0, 0.7 },
                               { "HighPassFilter", 7, 0.1, 0.4 } };

    juce::MemoryBlock startState;
    processor->getStateInformation (startState);
    auto other = juce::JSON::parse (juce::String::fromUTF8 (static_cast<const char*> (startState.getData())));
    ASSERT_TRUE (other.isObject());
    for (const auto& k : knobs)
        other[k.name].getDynamicObject()->setProperty ("value", k.otherValue);
    const auto otherState = juce::JSON::toString (other, true);

    // The knob face, 70 pixels across: a light cap of radius 23 pixels, a dark ring around
    // it with the white pointer bar 24 to 30 pixels out, the knurled rim beyond.
    const auto pointAt = [this] (const KnobCase& k, double degrees, float radius)
    {
        const auto a = juce::degreesToRadians ((float) degrees);
        return centreOf (k.control) + juce::Point<float> (radius * std::sin (a), -radius * std::cos (a));
    };

    // What is wrong with a knob's picture, or nothing.
    const auto faultOf = [&] (const juce::Image& image, const KnobCase& k, double angle) -> juce::String
    {
        for (int step = 0; step < 24; ++step)
        {
            const auto degrees = step * 15.0;
            if (colourDistance (pixelAt (image, pointAt (k, degrees, 17.0f)), capColour) > 8)
                return "no cap at " + juce::String (degrees) + " degrees";

            const auto offPointer = std::abs (std::remainder (degrees - angle, 360.0)) > 20.0;
            if (offPointer && pixelAt (image, pointAt (k, degrees, 27.0f)).getBrightness() > 0.3f)
                return "no dark ring at " + juce::String (degrees) + " degrees";
        }

        if (brightestAround (image, pointAt (k, angle, 27.0f)) < 0.6f)
            return "no pointer at " + juce::String (angle) + " degrees";
        return {};
    };

    // Each state three times in turn, as a user loads and reloads saved files.
    for (int load = 0; load < 6; ++load)
    {
        SCOPED_TRACE ("load " + std::to_string (load));
        const bool loadsOther = load % 2 == 0;

        if (loadsOther)
            processor->setStateInformation (otherState.toRawUTF8(), (int) otherState.getNumBytesAsUTF8());
        else
            processor->setStateInformation (startState.getData(), (int) startState.getSize());

        for (const auto& k : knobs)
        {
            const auto angle = -135.0 + 270.0 * (loadsOther ? k.otherValue : k.startValue);
            EXPECT_TRUE (runMessageLoopUntil ([&] { return std::abs (knobAngle (k.name) - angle) < 1.0e-3; }, 10000))
                << k.name << " at " << knobAngle (k.name);
        }

        const auto faultsIn = [&] (const juce::Image& image)
        {
            juce::StringArray faults;
            for (const auto& k : knobs)
                if (const auto fault = faultOf (image, k, -135.0 + 270.0 * (loadsOther ? k.otherValue : k.startValue));
                    fault.isNotEmpty())
                    faults.add (juce::String (k.name) + ": " + fault);
            return faults;
        };

        // Drawn at the new angles, and still drawn so once the page has settled.
        runMessageLoopUntil ([&] { return faultsIn (probe.grab (windowId)).isEmpty(); }, 10000);
        runMessageLoopFor (500);
        const auto image = probe.grab (windowId);
        const auto faults = faultsIn (image);

        if (! faults.isEmpty())
            saveScreenshot (image, failureScreenshot());
        EXPECT_TRUE (faults.isEmpty()) << faults.joinIntoString ("; ");
    }
}
