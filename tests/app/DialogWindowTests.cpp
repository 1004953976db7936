// The application's window with the control panel, and the dialogs and alerts it opens over
// it, on a display without a window manager: nothing composites and nothing keeps a covered
// window's picture, so whatever a dialog covered shows only if it is drawn again.

#include <algorithm>
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "X11Probe.h"
#include "host/app/MainContentComponent.h"
#include "host/app/ZarvoAppApplication.h"
#include "host/processor/CustomAudioProcessor.h"
#include "tests/support/JuceScratchFolder.h"
#include "webui/editor/WebEditorInstallation.h"

using namespace VornaskTest;

namespace
{
    // Returns the largest difference over the three colour channels in bits 0-7, 8-15 and 16-23;
    // alpha is ignored. For example, 0x102030 against 0x102a30 gives 10.
    int channelDistance (std::uint32_t a, std::uint32_t b)
    {
        int largest = 0;
        for (int shift : { 0, 8, 16 })
            largest = std::max (largest, std::abs ((int) ((a >> shift) & 0xff) - (int) ((b >> shift) & 0xff)));
        return largest;
    }

    // True when all three channels are 0xf0 or more; the top byte is ignored.
    bool isNearWhite (std::uint32_t c)
    {
        return ((c >> 16) & 0xff) >= 0xf0 && ((c >> 8) & 0xff) >= 0xf0 && (c & 0xff) >= 0xf0;
    }

    X11Probe::Geometry geometryOf (juce::Rectangle<int> r) { return { r.getX(), r.getY(), r.getWidth(), r.getHeight() }; }

    // The picture's pixels that match, within an area given in screen coordinates.
    int countPixels (const X11Probe::Picture& picture, juce::Rectangle<int> area,
                     const std::function<bool (int x, int y, std::uint32_t)>& matches)
    {
        // The area is clipped to what the picture covers, so pixels outside it are never read.
        // Each pixel is then looked up relative to the picture's own origin.
        const juce::Rectangle<int> whole (picture.area.x, picture.area.y, picture.area.width, picture.area.height);
        area = area.getIntersection (whole);
        int n = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += matches (x, y, picture.at (x - whole.getX(), y - whole.getY())) ? 1 : 0;

        return n;
    }

    // Pixels that differ from the earlier picture by more than the knobs' drawing may vary.
    int countChanged (const X11Probe::Picture& before, const X11Probe::Picture& after, juce::Rectangle<int> area)
    {
        return countPixels (after, area, [&] (int x, int y, std::uint32_t c)
        {
            // The earlier picture is indexed by its own origin, so the two pictures may cover
            // different areas. The limit of 24 per channel allows for small variations in drawing.
            return channelDistance (c, before.at (x - before.area.x, y - before.area.y)) > 24;
        });
    }

    int countNearWhite (const X11Probe::Picture& picture, juce::Rectangle<int> area)
    {
        return countPixels (picture, area, [] (int, int, std::uint32_t c) { return isNearWhite (c); });
    }

    // Where a picture that did not show what was expected goes, for a look: the folder
    // stays after the test.
    juce::File savePicture (ScratchFolder& folder, const X11Probe::Picture& picture, const juce::String& name)
    {
        // Picture pixels carry only RGB, so alpha is forced to opaque when they are copied into
        // the image.
        juce::Image image (juce::Image::RGB, picture.area.width, picture.area.height, false);
        for (int y = 0; y < picture.area.height; ++y)
            for (int x = 0; x < picture.area.width; ++x)
                image.setPixelAt (x, y, juce::Colour ((juce::uint32) (0xff000000 | picture.at (x, y))));

        folder.keep();
        const auto file = fileOf (folder).getChildFile (name + ".png");
        // Any earlier file of the same name is deleted first, because juce::FileOutputStream
        // appends to an existing file.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
        return file;
    }

    // Searches the whole subtree depth first and returns the first button whose text matches
    // exactly, or nullptr.
    juce::Component* findButton (juce::Component& parent, const juce::String& text)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
                return button;
            if (auto* found = findButton (*child, text))
                return found;
        }
        return nullptr;
    }

    // Searches the whole subtree depth first and returns the first descendant of the type, or
    // nullptr.
    template <typename Type>
    Type* findChild (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* found = dynamic_cast<Type*> (child))
                return found;
            if (auto* found = findChild<Type> (*child))
                return found;
        }
        return nullptr;
    }

    class DialogsOverThePanel : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            VORNASK_REQUIRE_DISPLAY();
            ASSERT_TRUE (x11.isOpen());

            // Away from the window and the dialogs: a knob under the pointer grows.
            x11.movePointerTo (0, 0);

            // The web editor is installed before the window is made, so the window's editor is
            // built through it; TearDown clears the editor factory again.
            installWebBrowserAudioEditor();
            window = std::make_unique<ZarvoAppApplication::MainWindow> ("Vornask");
            content = dynamic_cast<MainContentComponent*> (window->getContentComponent());
            ASSERT_NE (content, nullptr);
            ASSERT_NE (content->getEditor(), nullptr);

            // Both areas are in screen coordinates, as the screen grabs and countPixels use them.
            windowArea = content->getScreenBounds();
            panelArea = content->getEditor()->getScreenBounds();

            // The page's knobs are drawn, and the picture has settled.
            X11Probe::Picture last;
            // Each try runs the loop for 250 ms and then grabs the window. It settles once more
            // than 7000 panel pixels are within 3 of 0xd3d3d3 and nothing has changed since the
            // previous grab. The limit is 90 s.
            const bool settled = runMessageLoopUntil ([&]
            {
                runMessageLoopFor (250);
                auto now = x11.grabScreen (geometryOf (windowArea));
                const bool knobsDrawn = countPixels (now, panelArea, [] (int, int, std::uint32_t c)
                                                     { return channelDistance (c, 0xd3d3d3) <= 3; }) > 7000;
                // The first grab has nothing to compare with, so at least two grabs are needed.
                const bool same = last.isValid() && countChanged (last, now, windowArea) == 0;
                last = std::move (now);
                return knobsDrawn && same;
            }, 90000);
            ASSERT_TRUE (settled) << "the control panel was never drawn";
            // The settled picture is the reference that every later expectWindowAsBefore compares
            // with.
            before = last;
        }

        void TearDown() override
        {
            // Closes any dialog a failed test left open before the window is destroyed.
            dismissModalWindows();
            window.reset();
            CustomAudioProcessor::setEditorFactory (nullptr);
            runMessageLoopFor (50);
        }

        // Polls for up to 20 s for the first modal component that is showing and has its own peer.
        // It returns what it last saw, which after a timeout may be nullptr or a dialog that is
        // not yet showing.
        juce::Component* openDialog()
        {
            juce::Component* dialog = nullptr;
            runMessageLoopUntil ([&]
            {
                auto& modal = *juce::ModalComponentManager::getInstance();
                dialog = modal.getNumModalComponents() > 0 ? modal.getModalComponent (0) : nullptr;
                return dialog != nullptr && dialog->isShowing() && dialog->getPeer() != nullptr;
            }, 20000);
            return dialog;
        }

        // Expects the screen to show the dialog whole, as it draws itself, within a while.
        void expectDialogShownWhole (juce::Component& dialog)
        {
            const auto area = dialog.getScreenBounds();
            int differing = 0;

            const bool whole = runMessageLoopUntil ([&]
            {
                // The dialog's own rendering at scale 1 is compared with what the screen shows. Up
                // to 1% of its pixels may differ by more than 24 per channel: a 400 x 300 dialog
                // allows 1200.
                const auto own = dialog.createComponentSnapshot (dialog.getLocalBounds(), true, 1.0f);
                const auto shown = x11.grabScreen (geometryOf (area));
                differing = countPixels (shown, area, [&] (int x, int y, std::uint32_t c)
                {
                    const auto p = own.getPixelAt (x - area.getX(), y - area.getY());
                    return channelDistance (c, (std::uint32_t) (p.getARGB() & 0xffffff)) > 24;
                });
                return differing <= area.getWidth() * area.getHeight() / 100;
            }, 20000);

            EXPECT_TRUE (whole) << differing << " pixels of the dialog at " << area.toString() << " are not its own";
        }

        // Expects the window to look as before within a while, outside an area that may differ.
        void expectWindowAsBefore (juce::Rectangle<int> except = {})
        {
            X11Probe::Picture now;
            int changed = 0, moreWhite = 0;

            const bool same = runMessageLoopUntil ([&]
            {
                now = x11.grabScreen (geometryOf (windowArea));
                // Changes inside the excepted area are subtracted out; with an empty area nothing
                // is subtracted.
                changed = countChanged (before, now, windowArea) - countChanged (before, now, except);
                // This is a second, tighter check. More than 50 extra near-white pixels on the
                // panel fail even when fewer than 200 pixels changed overall, and the excepted
                // area's share is removed in the same way.
                moreWhite = countNearWhite (now, panelArea) - countNearWhite (before, panelArea)
                          - (countNearWhite (now, except.getIntersection (panelArea))
                             - countNearWhite (before, except.getIntersection (panelArea)));
                return changed <= 200 && moreWhite <= 50;
            }, 15000);

            // gtest evaluates the streamed message only when the expectation fails, so both
            // pictures are saved only then.
            EXPECT_TRUE (same) << changed << " pixels of the window changed, " << moreWhite
                               << " more near-white pixels on the panel; before: "
                               << savePicture (pictures, before, "before").getFullPathName()
                               << ", after: " << savePicture (pictures, now, "after").getFullPathName();
        }

        X11Probe x11;
        std::unique_ptr<ZarvoAppApplication::MainWindow> window;
        MainContentComponent* content = nullptr;
        juce::Rectangle<int> windowArea, panelArea;
        X11Probe::Picture before;
        // The folder stays after the test only once savePicture has kept it.
        ScratchFolder pictures { "dialog-pictures" };
    };
}

// Each dialog lies partly over the panel, closed as a user closes it.
TEST_F (DialogsOverThePanel, AClosedDialogLeavesTheWindowAsItWas)
{
    // The file name is given only for the case that saves, and the button is the text of the one
    // to click.
    struct Case { const char* name; bool saves; const char* fileName; const char* button; };
    const Case cases[] = { { "save dialog, cancelled", true, nullptr, "Cancel" },
                           { "save dialog, saved", true, "kept", "Save" },
                           { "load dialog, cancelled", false, nullptr, "Cancel" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if (c.saves)
            content->saveState();
        else
            content->loadState();

        auto* dialog = openDialog();
        ASSERT_NE (dialog, nullptr);
        // The dialog must overlap the panel; otherwise the later comparison would not show whether
        // the panel was drawn again.
        ASSERT_TRUE (dialog->getScreenBounds().intersects (panelArea));
        expectDialogShownWhole (*dialog);

        // The name is typed without an extension, and the check at the end expects "kept.zarvo" in
        // the user's documents folder.
        if (c.fileName != nullptr)
            findChild<juce::FileBrowserComponent> (*dialog)->setFileName (c.fileName);

        auto* button = dynamic_cast<juce::Button*> (findButton (*dialog, c.button));
        ASSERT_NE (button, nullptr);
        // The click is made only once the button reports itself enabled, waiting up to 10 s.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return button->isEnabled(); }, 10000));
        button->triggerClick();

        // Every modal component must be gone before the window is compared with its reference.
        ASSERT_TRUE (runMessageLoopUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }, 10000));
        expectWindowAsBefore();
    }

    EXPECT_TRUE (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("kept.zarvo").existsAsFile());
}

// A broken file chosen in the load dialog: the alert replaces the dialog, and its OK button
// leaves the window as it was.
TEST_F (DialogsOverThePanel, ALoadErrorAlertReplacesTheLoadDialogAndLeavesNoTrace)
{
    // The file's text is not a saved state, so loading it must fail and open an alert.
    const auto broken = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("broken.zarvo");
    ASSERT_TRUE (broken.replaceWithText ("not a state"));

    content->loadState();
    auto* dialog = openDialog();
    ASSERT_NE (dialog, nullptr);
    expectDialogShownWhole (*dialog);

    auto* browser = findChild<juce::FileBrowserComponent> (*dialog);
    ASSERT_NE (browser, nullptr);
    // The name is set again on every try, until the browser reports exactly one selected file and
    // it is the broken one.
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        browser->setFileName (broken.getFileName());
        return browser->getNumSelectedFiles() == 1 && browser->getSelectedFile (0) == broken;
    }, 10000));
    auto* open = dynamic_cast<juce::Button*> (findButton (*dialog, "Open"));
    ASSERT_NE (open, nullptr);
    open->triggerClick();

    juce::Component* alert = nullptr;
    // openDialog is retried until the first modal component is an AlertWindow, since the load
    // dialog may still be the modal one at first.
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        alert = openDialog();
        return dynamic_cast<juce::AlertWindow*> (alert) != nullptr;
    }, 20000));
    ASSERT_TRUE (alert->getScreenBounds().intersects (panelArea));

    // While the alert is open: the alert whole on top, and no picture of the load dialog
    // around it.
    expectDialogShownWhole (*alert);
    // While the alert is up, only its own area may differ from the reference.
    expectWindowAsBefore (alert->getScreenBounds());

    auto* ok = dynamic_cast<juce::Button*> (findButton (*alert, "OK"));
    ASSERT_NE (ok, nullptr);
    ok->triggerClick();

    ASSERT_TRUE (runMessageLoopUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }, 10000));
    expectWindowAsBefore();
}
