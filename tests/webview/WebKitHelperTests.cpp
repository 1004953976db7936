// The browser with the real WebKit helper, embedded in a window on the display
// (the test run gives these binaries a virtual one).

#include "webview/WebKitHelperBackend.h"
#include "webview/WebSliderParameterAttachment.h"
#include "webview/WebSliderRelay.h"

#include "tests/support/GestureCounter.h"
#include "tests/support/JuceScratchFolder.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ParameterHolder.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

using vornask::WebBrowserComponent;
using vornask::WebKitHelperBackend;
using vornask::WebSliderRelay;
using VornaskTest::fileOf;
using VornaskTest::runMessageLoopFor;
using VornaskTest::runMessageLoopUntil;
using VornaskTest::ScratchFolder;
using Options = WebBrowserComponent::Options;

namespace
{

// Every page served by the provider sits under this root, so this string is also what finished and
// aboutToLoad report for it.
const juce::String root = WebBrowserComponent::getResourceProviderRoot();
// pageColour is the same value as the page background in testPage, and windowColour is what
// TestWindow paints. The screen checks compare against them to tell whether the web view is
// covering the window.
const juce::Colour pageColour (0xff123456);
const juce::Colour windowColour (0xff00ff00);

// The page loads /app.js as a module, links to an outside address for the refused-navigation test,
// and has one image the provider never serves, so it gets a 404. It also has one SVG that exists
// only when a test puts it in extraResources.
const char* const testPage = R"(<!doctype html>
<html><head><meta charset="utf-8">
<style>html, body { margin: 0; height: 100%; background: #123456; }</style>
<script type="module" crossorigin src="/app.js"></script>
</head><body><a id="away" href="https://elsewhere.invalid/">away</a><img src="/missing.png"><img id="big" src="/big.svg">
</body></html>)";

// Runs in the page after the bridge. It echoes each toPage payload back as fromPage, and reports
// the status of a fetch for an unknown path as probe, or -1 if the fetch itself rejects. It also
// sends hello with the page address and the initialisation data.
const char* const testScript = R"(
window.received = [];
const backend = window.__JUCE__.backend;
backend.addEventListener ("toPage", (payload) => { window.received.push (payload); backend.emitEvent ("fromPage", payload); });
fetch ("/nothing-here").then ((r) => backend.emitEvent ("probe", { status: r.status }),
                              () => backend.emitEvent ("probe", { status: -1 }));
backend.emitEvent ("hello", { href: location.href, init: window.__JUCE__.initialisationData });
)";

// Copies the string's UTF-8 bytes into a resource. data is sized to the exact byte count, so no
// terminating zero is stored.
WebBrowserComponent::Resource textResource (const juce::String& text, const juce::String& mimeType)
{
    WebBrowserComponent::Resource r;
    const auto utf8 = text.toStdString();
    r.data.resize (utf8.size());
    std::memcpy (r.data.data(), utf8.data(), utf8.size());
    r.mimeType = mimeType;
    return r;
}

// Builds a var holding a reference-counted DynamicObject with the given properties.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        o->setProperty (name, value);
    return juce::var (o);
}

// Builds a StringArray from literals, so expected sequences can be written inline.
juce::StringArray strings (std::initializer_list<juce::String> items)
{
    juce::StringArray result;
    for (const auto& item : items)
        result.add (item);
    return result;
}

// Gets a loopback port that is free by binding to port 0, reading back the number the kernel
// assigned and closing the socket again. Nothing listens there afterwards, so a connection to it
// is expected to fail.
int unusedLoopbackPort()
{
    const int s = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof (address);
    ::bind (s, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    ::getsockname (s, reinterpret_cast<sockaddr*> (&address), &length);
    ::close (s);
    return ntohs (address.sin_port);
}

// Finds the processes whose parent is the given pid by reading the stat file of every numeric
// directory in /proc. The process name in parentheses can contain spaces or brackets, so parsing
// starts after the last ')'. What follows is the state and then the parent pid, which is why
// fields[1] is compared.
std::set<int> childrenOf (int parent)
{
    std::set<int> children;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto pid = entry.getFile().getFileName().getIntValue();
        // Non-numeric entries such as self give 0 and are skipped.
        if (pid <= 0)
            continue;

        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
        const auto fields = juce::StringArray::fromTokens (afterName, " ", "");
        if (fields.size() > 1 && fields[1].getIntValue() == parent)
            children.insert (pid);
    }

    return children;
}

bool processExists (int pid)
{
    // Signal 0 sends nothing and only checks the pid. Any error other than ESRCH, such as EPERM,
    // still means the process exists, and a zombie that has not been reaped also counts as
    // existing.
    return ::kill (pid, 0) == 0 || errno != ESRCH;
}

//==============================================================================
struct TestBrowser : WebBrowserComponent
{
    using WebBrowserComponent::WebBrowserComponent;

    bool pageAboutToLoad (const juce::String& url) override
    {
        aboutToLoad.add (url);
        // Without a policy every URL is allowed; with one, the policy decides.
        return policy == nullptr || policy (url);
    }

    void pageFinishedLoading (const juce::String& url) override { finished.add (url); }

    bool pageLoadHadNetworkError (const juce::String& error) override
    {
        errors.add (error);
        // Returning true asks for the error page. onNetworkError can answer otherwise and may
        // start a navigation of its own.
        return onNetworkError == nullptr || onNetworkError (error);
    }

    std::function<bool (const juce::String&)> policy, onNetworkError;
    juce::StringArray aboutToLoad, finished, errors;
};

// Paints a solid colour behind the browser, so the screen sampler can see when the web view stops
// covering it.
struct TestWindow : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (windowColour); }
};

// Holds one real window near the bottom-right corner of the primary display, a browser inside it
// backed by the real WebKit helper, and the values the page reports through its listeners.
struct HelperFixture : ::testing::Test
{
    void SetUp() override
    {
        // These tests need an X display; without DISPLAY they are skipped rather than failed.
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs a display";

        window = std::make_unique<TestWindow>();
        const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
        // A 240 by 180 window whose right and bottom edges sit 20 pixels inside the display: right
        // minus 260 plus 240, and bottom minus 200 plus 180.
        window->setBounds (screen.getRight() - 260, screen.getBottom() - 200, 240, 180);
        window->addToDesktop (0);
        window->setVisible (true);
    }

    void TearDown() override
    {
        // The browser is destroyed first, while its parent window and the backend override still
        // exist.
        browser.reset();
        window.reset();
        override.reset();
    }

    // Options for the test page, with the listeners the tests read.
    Options pageOptions()
    {
        // Keeping the page loaded while hidden lets the hiding test check that page state
        // survives. The provider logs every path it is asked for, serves the page and its script,
        // then anything in extraResources, and otherwise nothing.
        return Options {}
            .withNativeIntegrationEnabled()
            .withKeepPageLoadedWhenBrowserIsHidden()
            .withEventListener ("fromPage", [this] (const juce::var& v) { fromPage.add (v); })
            .withEventListener ("hello", [this] (const juce::var& v) { hello = v; })
            .withEventListener ("probe", [this] (const juce::var& v) { probe = v; })
            .withResourceProvider ([this] (const juce::String& path) -> std::optional<WebBrowserComponent::Resource>
            {
                requested.add (path);
                if (path == "/")
                    return textResource (testPage, "text/html");
                if (path == "/app.js")
                    return textResource (testScript, "text/javascript");
                if (extraResources.count (path) > 0)
                    return extraResources[path];
                return std::nullopt;
            });
    }

    void makeBrowser (const Options& options, bool visible = true)
    {
        // Installs an override so that the browser constructed next gets a WebKitHelperBackend.
        // The unique_ptr goes back to the caller, so backend is only a non-owning pointer to it.
        override = std::make_unique<vornask::ScopedWebViewBackendOverride> (
            [this] (vornask::WebViewBackend::Client& client, juce::Component& host, const vornask::WebViewBackend::Settings& settings)
                -> std::unique_ptr<vornask::WebViewBackend>
            {
                auto made = std::make_unique<WebKitHelperBackend> (client, host, settings);
                backend = made.get();
                return made;
            });

        // The override is installed before this line, so the backend the browser creates comes
        // from it.
        browser = std::make_unique<TestBrowser> (options);
        browser->setBounds (window->getLocalBounds());
        // addChildComponent adds the browser hidden, and setVisible then decides, so a test can
        // start with a hidden browser.
        window->addChildComponent (*browser);
        browser->setVisible (visible);
    }

    // Navigates to the resource root and waits until pageFinishedLoading has reported it. Returns
    // false if the wait ran out first.
    bool loadTestPage()
    {
        browser->goToURL (root);
        return runMessageLoopUntil ([this] { return browser->finished.contains (root); });
    }

    // Runs a script and spins the message loop until its callback arrives. No answer, or an answer
    // without a result, is recorded as a test failure and gives a void var, so the caller gets an
    // empty value instead of dereferencing nothing.
    juce::var evaluate (const juce::String& script)
    {
        std::optional<WebBrowserComponent::EvaluationResult> result;
        browser->evaluateJavascript (script, [&] (WebBrowserComponent::EvaluationResult r) { result = std::move (r); });
        runMessageLoopUntil ([&] { return result.has_value(); });

        if (! result.has_value() || result->getResult() == nullptr)
        {
            ADD_FAILURE() << "script failed: " << script << ": " << (result.has_value() ? result->error : juce::String ("no answer"));
            return {};
        }

        return *result->getResult();
    }

    // The X state of the helper's window: IsViewable, IsUnviewable or IsUnmapped.
    int plugMapState()
    {
        // Opens a separate display connection, so the state comes straight from the X server.
        // Returns -1 if the window cannot be queried.
        auto* display = XOpenDisplay (nullptr);
        XWindowAttributes attributes {};
        const auto status = XGetWindowAttributes (display, backend->getPlugWindow(), &attributes);
        XCloseDisplay (display);
        return status != 0 ? attributes.map_state : -1;
    }

    juce::Colour screenColourAtBrowserCentre()
    {
        const auto centre = browser->getScreenBounds().getCentre();
        auto* display = XOpenDisplay (nullptr);
        // Reads one pixel of the root window at the browser's centre. The shifts take red, green
        // and blue from bits 16, 8 and 0, and a failed capture reads as black.
        auto* image = XGetImage (display, DefaultRootWindow (display), centre.x, centre.y, 1, 1, AllPlanes, ZPixmap);
        const auto pixel = image != nullptr ? XGetPixel (image, 0, 0) : 0;
        if (image != nullptr)
            XDestroyImage (image);
        XCloseDisplay (display);
        return juce::Colour ((juce::uint8) ((pixel >> 16) & 0xff), (juce::uint8) ((pixel >> 8) & 0xff), (juce::uint8) (pixel & 0xff));
    }

    std::unique_ptr<TestWindow> window;
    std::unique_ptr<vornask::ScopedWebViewBackendOverride> override;
    std::unique_ptr<TestBrowser> browser;
    // Non-owning pointer, set when the override's factory runs.
    WebKitHelperBackend* backend = nullptr;

    // Every path the provider was asked for, in request order.
    juce::StringArray requested;
    // Paths a test serves in addition to the page and its script.
    std::map<juce::String, WebBrowserComponent::Resource> extraResources;
    juce::Array<juce::var> fromPage;
    juce::var hello, probe;
};

} // namespace

//==============================================================================
TEST_F (HelperFixture, ServesThePageFromTheProviderAndFinishesLoading)
{
    // A reply larger than the socket holds goes out in pieces while the helper writes to us.
    juce::String picture ("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"20\"><!-- ");
    // 40000 copies of the eight-character word give 320,000 bytes inside an SVG comment, so the
    // file is large while the image stays 10 by 20.
    picture << juce::String::repeatedString ("padding ", 40000) << "--></svg>";
    extraResources["/big.svg"] = textResource (picture, "image/svg+xml");

    makeBrowser (pageOptions());
    ASSERT_TRUE (loadTestPage());
    // A natural height of 20 shows that the whole large SVG arrived and was parsed.
    EXPECT_EQ ((int) evaluate ("document.getElementById ('big').naturalHeight"), 20);

    // Only the application's own navigation was offered; the unknown picture got its
    // 404, or the load would never have finished.
    EXPECT_EQ (browser->aboutToLoad, strings ({ root }));
    // Subresources reach the provider but are not offered to pageAboutToLoad.
    EXPECT_TRUE (requested.contains ("/"));
    EXPECT_TRUE (requested.contains ("/app.js"));
    EXPECT_TRUE (requested.contains ("/missing.png"));

    // hello and probe are sent by the page script, so they may still be on their way when the load
    // is reported finished.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! probe.isVoid() && ! hello.isVoid(); }));
    EXPECT_EQ ((int) probe["status"], 404);
    EXPECT_EQ (hello["href"].toString(), root);
    // The initialisation data reaches the page under window.__JUCE__.
    EXPECT_EQ (hello["init"]["__juce__platform"][0].toString(), "linux");
}

TEST_F (HelperFixture, PageEventsReachListenersAndNativeEventsReachThePageOnlyWhileVisible)
{
    WebSliderRelay relay ("Gain");
    makeBrowser (pageOptions().withOptionsFrom (relay));
    ASSERT_TRUE (loadTestPage());
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! hello.isVoid(); }));
    EXPECT_EQ (juce::JSON::toString (hello["init"]["__juce__sliders"], true), "[\"Gain\"]");

    // Quotes, backslashes and newlines must survive the trip to the page and back through the echo
    // in testScript.
    browser->emitEventIfBrowserIsVisible ("toPage", object ({ { "n", 7 }, { "text", "quote \" and \\ and \n" } }));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return fromPage.size() == 1; }));
    EXPECT_EQ ((int) fromPage[0]["n"], 7);
    EXPECT_EQ (fromPage[0]["text"].toString(), "quote \" and \\ and \n");

    // The event sent while hidden is dropped, so only n = 9 should come back. The extra 200 ms
    // gives a late copy of n = 8 time to arrive before the count is checked.
    browser->setVisible (false);
    browser->emitEventIfBrowserIsVisible ("toPage", object ({ { "n", 8 } }));
    browser->setVisible (true);
    browser->emitEventIfBrowserIsVisible ("toPage", object ({ { "n", 9 } }));

    ASSERT_TRUE (runMessageLoopUntil ([this] { return fromPage.size() >= 2; }));
    runMessageLoopFor (200);
    ASSERT_EQ (fromPage.size(), 2);
    EXPECT_EQ ((int) fromPage[1]["n"], 9);
}

TEST_F (HelperFixture, ARefusedNavigationLeavesThePageShownAndIsReportedFinished)
{
    makeBrowser (pageOptions());
    // Allows only the resource root, so following the link is refused.
    browser->policy = [] (const juce::String& url) { return url == root; };
    ASSERT_TRUE (loadTestPage());

    evaluate ("document.getElementById ('away').click(); true");
    // The refusal is expected to show up as a second finished load of the page still shown, not as
    // an error.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return browser->finished.size() == 2; }));

    EXPECT_EQ (browser->aboutToLoad, strings ({ root, "https://elsewhere.invalid/" }));
    EXPECT_EQ (browser->finished, strings ({ root, root }));
    EXPECT_EQ (evaluate ("location.href").toString(), root);
    EXPECT_TRUE (browser->errors.isEmpty());
}

TEST_F (HelperFixture, AnUnreachableFirstAddressFallsBackToTheResourceRootOnce)
{
    // The browser starts hidden. On the first error, exchange returns false, so the callback loads
    // the resource root and declines the error page; any later error returns true and asks for the
    // page.
    makeBrowser (pageOptions(), false);
    bool fellBack = false;
    browser->onNetworkError = [&] (const juce::String&)
    {
        if (std::exchange (fellBack, true))
            return true;

        browser->goToURL (root);
        return false;
    };

    // A port nobody listens on, so the load fails with a network error.
    const auto unreachable = "http://127.0.0.1:" + juce::String (unusedLoopbackPort()) + "/";
    browser->goToURL (unreachable);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return browser->finished.contains (root); }));

    EXPECT_EQ (browser->aboutToLoad, strings ({ unreachable, root }));
    ASSERT_EQ (browser->errors.size(), 1);
    EXPECT_TRUE (browser->errors[0].startsWith ("Error code: "));
    EXPECT_EQ (browser->finished, strings ({ root }));
}

TEST_F (HelperFixture, HidingReallyUnmapsTheViewAndKeepsThePageLoaded)
{
    makeBrowser (pageOptions());
    ASSERT_TRUE (loadTestPage());
    // Waits for the helper's window to exist and be mapped, then for the page colour to actually
    // appear on screen.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return backend->getPlugWindow() != 0 && plugMapState() == IsViewable; }));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return screenColourAtBrowserCentre() == pageColour; }))
        << screenColourAtBrowserCentre().toDisplayString (false);

    // A value in the page's global scope that shows later whether the same page survived hiding.
    evaluate ("window.marker = 42; true");

    browser->setVisible (false);
    // Hiding has to unmap the helper's window, so that the window's own paint shows through.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return plugMapState() != IsViewable; }));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return screenColourAtBrowserCentre() == windowColour; }))
        << screenColourAtBrowserCentre().toDisplayString (false);

    browser->setVisible (true);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return plugMapState() == IsViewable; }));
    ASSERT_TRUE (runMessageLoopUntil ([this] { return screenColourAtBrowserCentre() == pageColour; }))
        << screenColourAtBrowserCentre().toDisplayString (false);

    // The marker is still 42 and no second load finished, so the page was kept rather than
    // reloaded.
    EXPECT_EQ ((int) evaluate ("window.marker"), 42);
    EXPECT_EQ (browser->finished.size(), 1);
}

TEST_F (HelperFixture, PagesFromOtherOriginsGetNoBridgeAndCannotPostMessages)
{
    makeBrowser (pageOptions());
    // A data: page is outside the trusted prefixes. It still tries to post straight to the message
    // handler, and catches the error if the handler is absent.
    const juce::String page = "data:text/html,<script>try { window.webkit.messageHandlers.__JUCE__.postMessage ("
                              "JSON.stringify ({ eventId: 'fromPage', payload: 1 })); } catch (e) {}</script>";
    browser->goToURL (page);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return browser->finished.size() == 1; }));

    // No bridge object is defined for this page, and an event sent to it gets no echo within 300
    // ms.
    EXPECT_EQ (evaluate ("typeof window.__JUCE__").toString(), "undefined");
    browser->emitEventIfBrowserIsVisible ("toPage", 1);
    runMessageLoopFor (300);
    EXPECT_TRUE (fromPage.isEmpty());
}

TEST_F (HelperFixture, AFolderOthersMayWriteToGetsAPrivateDataFolderInside)
{
    const ScratchFolder scratch ("shared");
    const auto shared = fileOf (scratch).getChildFile ("shared");
    ASSERT_TRUE (shared.createDirectory().wasOk());
    // Mode 01777 makes the folder world-writable with the sticky bit, like a shared temporary
    // folder.
    ASSERT_EQ (::chmod (shared.getFullPathName().toRawUTF8(), 01777), 0);

    makeBrowser (pageOptions().withWinWebView2Options (Options::WinWebView2 {}.withUserDataFolder (shared)));
    ASSERT_TRUE (loadTestPage());

    // A subfolder named after the user id is expected. lstat makes sure it is a real directory and
    // not a symlink; it must be owned by the user with mode 0700, and be the only entry in the
    // shared folder.
    const auto inside = shared.getChildFile ("vornask-webview-" + juce::String ((int) ::getuid()));
    struct stat info {};
    ASSERT_EQ (::lstat (inside.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISDIR (info.st_mode));
    EXPECT_EQ (info.st_mode & 0777, 0700u);
    EXPECT_EQ (info.st_uid, ::getuid());
    EXPECT_EQ (shared.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    // Destroyed inside the test body, so the helper is gone before the scratch folder is removed.
    browser.reset();
}

TEST_F (HelperFixture, NoHelperProcessIsLeftAfterTheBrowserGoes)
{
    makeBrowser (pageOptions());
    ASSERT_TRUE (loadTestPage());

    // The engine's processes are children of the helper. They are recorded before teardown, so
    // each one can be checked afterwards.
    const auto helperPid = backend->getHelperProcessId();
    ASSERT_GT (helperPid, 0);
    const auto engineProcesses = childrenOf (helperPid);
    EXPECT_FALSE (engineProcesses.empty());

    browser.reset();
    // processExists counts zombies, so this checks that the helper was reaped when the browser
    // went. Its children get up to 10 seconds to disappear.
    EXPECT_FALSE (processExists (helperPid));

    const auto allGone = [&]
    {
        for (auto pid : engineProcesses)
            if (processExists (pid))
                return false;
        return true;
    };
    EXPECT_TRUE (runMessageLoopUntil (allGone, 10000));
}

TEST_F (HelperFixture, TheHelperEndsWhenTheApplicationDies)
{
    // A stand-in application that starts the helper and dies at once. The helper holds
    // both ends of its channel here, so only the parent's death can end it.
    int report[2];
    ASSERT_EQ (::pipe (report), 0);
    const auto helperPath = vornask::HelperProcess::findHelperExecutable().getFullPathName().toStdString();

    const auto application = ::fork();
    ASSERT_GE (application, 0);

    if (application == 0)
    {
        int channel[2];
        if (::socketpair (AF_UNIX, SOCK_STREAM, 0, channel) != 0)
            ::_exit (1);

        const auto parent = std::to_string (::getpid());
        const auto fd = std::to_string (channel[1]);
        const auto helper = ::fork();

        if (helper == 0)
        {
            ::execl (helperPath.c_str(), helperPath.c_str(), "--channel-fd", fd.c_str(), "--parent-pid", parent.c_str(), nullptr);
            ::_exit (127);
        }

        ::write (report[1], &helper, sizeof (helper));
        ::usleep (300 * 1000);   // the helper is up and waiting for its first message
        ::_exit (0);
    }

    ::close (report[1]);
    pid_t helper = 0;
    // Reads the helper's pid, then reaps the application so that the helper is orphaned.
    ASSERT_EQ (::read (report[0], &helper, sizeof (helper)), (ssize_t) sizeof (helper));
    ::close (report[0]);
    ::waitpid (application, nullptr, 0);

    // The orphaned helper has a new parent, so the test cannot reap it. It counts as gone once its
    // stat file has vanished or its state is Z.
    const auto gone = [helper]
    {
        const auto stat = juce::File ("/proc/" + juce::String (helper) + "/stat").loadFileAsString();
        return stat.isEmpty() || stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
    };
    EXPECT_TRUE (runMessageLoopUntil (gone, 10000));
}

TEST_F (HelperFixture, AHelperThatDiesLeavesTheApplicationRunning)
{
    makeBrowser (pageOptions());
    ASSERT_TRUE (loadTestPage());
    ASSERT_TRUE (runMessageLoopUntil ([this] { return backend->getPlugWindow() != 0; }));

    ::kill (backend->getHelperProcessId(), SIGKILL);
    // The helper is killed from outside, and the backend is expected to notice and clear both its
    // pid and its window.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return backend->getHelperProcessId() == 0 && backend->getPlugWindow() == 0; }));

    // The browser goes on without a page: nothing to send to, nothing to wait for.
    browser->emitEventIfBrowserIsVisible ("toPage", 1);
    browser->goToURL (root);
    std::optional<WebBrowserComponent::EvaluationResult> result;
    browser->evaluateJavascript ("1", [&] (WebBrowserComponent::EvaluationResult r) { result = std::move (r); });
    // Without a helper the callback has already run before any message loop, and its answer
    // carries no result.
    ASSERT_TRUE (result.has_value());
    EXPECT_EQ (result->getResult(), nullptr);
    // With the helper's window gone, the test window's own colour shows at the browser's centre.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return screenColourAtBrowserCentre() == windowColour; }));
}

TEST_F (HelperFixture, SlidersOfJucesFrontendLibraryFollowTheirParameterBothWays)
{
    // Skipped when the frontend library directory set at build time has no index.js.
    const juce::File library (VORNASK_FRONTEND_LIBRARY_DIR);
    if (! library.getChildFile ("index.js").existsAsFile())
        GTEST_SKIP() << "the frontend library is not installed at " << library.getFullPathName();

    extraResources["/juce/index.js"] = textResource (library.getChildFile ("index.js").loadFileAsString(), "text/javascript");
    extraResources["/juce/check_native_interop.js"] = textResource (library.getChildFile ("check_native_interop.js").loadFileAsString(),
                                                                    "text/javascript");
    extraResources["/slider.html"] = textResource (R"(<!doctype html><html><head><script type="module">
        import { getSliderState } from "/juce/index.js";
        const slider = getSliderState ("Gain");
        window.slider = slider;
        slider.valueChangedEvent.addListener (() => window.__JUCE__.backend.emitEvent ("fromPage", slider.getScaledValue()));
        </script></head><body></body></html>)", "text/html");

    VornaskTest::ParameterHolder holder;
    // The range is 0 to 2, so normalised 0.25 is 0.5 and normalised 0.75 is 1.5, the values
    // checked below.
    auto& gain = holder.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "gain", 1 }, "Gain",
                                                                          juce::NormalisableRange<float> (0.0f, 2.0f), 0.0f));
    VornaskTest::GestureCounter gestures (gain);
    WebSliderRelay relay ("Gain");
    makeBrowser (pageOptions().withOptionsFrom (relay));
    // Connects the parameter to the relay whose options the browser was built with.
    vornask::WebSliderParameterAttachment attachment (gain, relay);

    browser->goToURL (root + "slider.html");
    ASSERT_TRUE (runMessageLoopUntil ([this] { return browser->finished.size() == 1; }));
    // The module script runs after the load is reported, so window.slider may not exist yet when
    // finished arrives.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return evaluate ("typeof window.slider").toString() == "object"; }));

    // Properties and value from the native side, then a drag on the page.
    attachment.sendInitialUpdate();
    // The initial update sends the range; an end of 2.0 on the page shows the properties arrived.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return (double) evaluate ("window.slider.properties.end") == 2.0; }));

    // The drag should reach the parameter as exactly one begin and one end gesture, with value
    // 0.25 × 2 = 0.5.
    evaluate ("window.slider.sliderDragStarted(); window.slider.setNormalisedValue (0.25); window.slider.sliderDragEnded(); true");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return gestures.ends == 1; }));
    EXPECT_FLOAT_EQ (gain.get(), 0.5f);
    EXPECT_EQ (gestures.begins, 1);

    // setValueNotifyingHost takes a normalised value, so 0.75 becomes 1.5 in the parameter's
    // range. The page sends that scaled value back through fromPage.
    gain.setValueNotifyingHost (0.75f);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return ! fromPage.isEmpty() && (double) fromPage.getLast() == 1.5; }));
    EXPECT_NEAR ((double) evaluate ("window.slider.getNormalisedValue()"), 0.75, 1.0e-6);
}
