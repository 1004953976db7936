/*
 * Tests for the main content component, the main window, the application object and the console
 * line writer. A fixture first checks that a display is present, then builds a
 * MainContentComponent. It looks up the label, buttons and device selector among the component's
 * direct children, by name or by type. The layout tests compare bounds with numbers derived from
 * the label's text width. The rebuild tests call patcherChanged from more than one thread and
 * count the processors loaded while the message loop runs. The console tests capture standard
 * output and standard error through gtest.
 */
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "host/app/ConsoleOutput.h"
#include "host/app/MainContentComponent.h"
#include "host/app/ZarvoAppApplication.h"
#include "patch/zarvomatic.h"

using namespace VornaskTest;

namespace
{
    // Searches direct children only, not deeper descendants, and returns the first whose name
    // matches, or nullptr when none does.
    juce::Component* childNamed (juce::Component& parent, const juce::String& name)
    {
        for (auto* c : parent.getChildren())
            if (c->getName() == name)
                return c;
        return nullptr;
    }

    // Returns the first direct child whose dynamic type is Type, or nullptr; deeper descendants
    // are not searched.
    template <typename Type>
    Type* childOfType (juce::Component& parent)
    {
        for (auto* c : parent.getChildren())
            if (auto* t = dynamic_cast<Type*> (c))
                return t;
        return nullptr;
    }

    // The label width the layout should give: the text's width rounded up, plus 10 pixels. The
    // button positions checked below are predicted from it.
    int labelWidthFor (juce::Label& label)
    {
        return (int) std::ceil (label.getFont().getStringWidthFloat (label.getText())) + 10;
    }

    class ContentComponentTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            VORNASK_REQUIRE_DISPLAY();
            content = std::make_unique<MainContentComponent>();
        }

        // The component is destroyed before the message loop runs for 20 ms, so messages posted
        // during its destruction are handled within this test.
        void TearDown() override
        {
            content.reset();
            runMessageLoopFor (20);
        }

        // These accessors dereference the lookup without a check, so they assume the child exists;
        // the first test asserts that each one does.
        juce::Label& label() { return *dynamic_cast<juce::Label*> (childNamed (*content, "Presets:")); }
        juce::Button& loadButton() { return *dynamic_cast<juce::Button*> (childNamed (*content, "load")); }
        juce::Button& saveButton() { return *dynamic_cast<juce::Button*> (childNamed (*content, "save")); }
        juce::AudioDeviceSelectorComponent& selector() { return *childOfType<juce::AudioDeviceSelectorComponent> (*content); }

        std::unique_ptr<MainContentComponent> content;
    };
}

TEST_F (ContentComponentTest, BuildsTheLeftColumnAndTheEditorAtItsOpeningSize)
{
    ASSERT_NE (childNamed (*content, "Presets:"), nullptr);
    ASSERT_NE (childNamed (*content, "load"), nullptr);
    ASSERT_NE (childNamed (*content, "save"), nullptr);
    ASSERT_NE (childOfType<juce::AudioDeviceSelectorComponent> (*content), nullptr);
    ASSERT_NE (content->getProcessor(), nullptr);
    ASSERT_NE (content->getEditor(), nullptr);

    // 800 by 580 is the opening size, also checked through the main window below.
    EXPECT_EQ (content->getWidth(), 800);
    EXPECT_EQ (content->getHeight(), 580);
    EXPECT_EQ (label().getText(), "Presets:");
    EXPECT_EQ (loadButton().getButtonText(), "load");
    EXPECT_EQ (saveButton().getButtonText(), "save");
    EXPECT_TRUE (label().isVisible() && loadButton().isVisible() && saveButton().isVisible() && selector().isVisible());
    EXPECT_EQ (content->getEditor()->getParentComponent(), content.get());
    EXPECT_TRUE (content->getEditor()->isVisible());
}

// Each case: the component's size, and the column width it must give the selector.
TEST_F (ContentComponentTest, LaysOutTheColumnAndTheEditorAtEverySize)
{
    // The column width expected for the selector is 328 while the component is at least that wide,
    // and otherwise the whole width: 300 wide gives 300, and 120 wide gives 120.
    struct Case { int width, height, column; };

    for (const auto& c : { Case { 800, 580, 328 }, Case { 1200, 900, 328 }, Case { 328, 400, 328 },
                           Case { 300, 580, 300 }, Case { 120, 200, 120 } })
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        content->setSize (c.width, c.height);

        // The label is recomputed per size because its width depends only on its text and font,
        // never on the component's size.
        const auto labelWidth = labelWidthFor (label());
        EXPECT_EQ (label().getBounds(), juce::Rectangle<int> (5, 5, labelWidth, 20));

        // Buttons fitted to their text at 20 pixels, 5 pixels apart on the label's line.
        EXPECT_EQ (loadButton().getHeight(), 20);
        EXPECT_EQ (saveButton().getHeight(), 20);
        EXPECT_GT (loadButton().getWidth(), 0);
        // With a label width w, the label runs from x 5 to 5 + w, so the load button starts 5
        // pixels further on, at w + 10.
        EXPECT_EQ (loadButton().getPosition(), juce::Point<int> (labelWidth + 10, 5));
        EXPECT_EQ (saveButton().getPosition(), juce::Point<int> (loadButton().getRight() + 5, 5));

        // The selector starts below the buttons, as wide as the column; it is offered the
        // component's height and then fits its height to what it shows.
        EXPECT_EQ (selector().getPosition(), juce::Point<int> (0, 30));
        EXPECT_EQ (selector().getWidth(), c.column);
        EXPECT_LE (selector().getHeight(), c.height);

        // The editor fills the space right of the column and leaves 60 pixels at the bottom. At
        // 800 x 580 that is (328, 0, 472, 520); at 120 x 200 it is (120, 0, 0, 140).
        EXPECT_EQ (content->getEditor()->getBounds(),
                   juce::Rectangle<int> (c.column, 0, c.width - c.column, c.height - 60));
    }
}

TEST_F (ContentComponentTest, ButtonsAreFittedToTheirTexts)
{
    // A standalone TextButton fitted to the same text at the same 20-pixel height gives the width
    // the content's buttons must have.
    juce::TextButton reference ("load");
    reference.changeWidthToFitText (20);
    EXPECT_EQ (loadButton().getWidth(), reference.getWidth());

    reference.setButtonText ("save");
    reference.changeWidthToFitText (20);
    EXPECT_EQ (saveButton().getWidth(), reference.getWidth());
}

TEST_F (ContentComponentTest, PaintsDarkGreyWhereNoChildCovers)
{
    // The strip below the editor, right of the column.
    const auto image = content->createComponentSnapshot ({ 328, 520, 472, 60 }, false);
    // The snapshot starts at x 328, the column width, and y 520, the editor's bottom at the
    // opening size. So it is the 472 x 60 strip no child covers, and two opposite corners of it
    // are checked.
    EXPECT_EQ (image.getPixelAt (10, 10).getARGB(), 0xff555555u);
    EXPECT_EQ (image.getPixelAt (460, 55).getARGB(), 0xff555555u);
}

// The editor's children (made with it) no longer take the focus on a click; the editor
// keeps its own setting. Components the editor makes later keep theirs.
TEST_F (ContentComponentTest, ClicksOnTheEditorsChildrenDoNotTakeTheKeyboardFocus)
{
    auto* editor = content->getEditor();
    ASSERT_NE (editor, nullptr);
    ASSERT_GT (editor->getNumChildComponents(), 0);

    // The type name is streamed so that a failure names the child that still grabs the focus.
    for (auto* child : editor->getChildren())
        EXPECT_FALSE (child->getMouseClickGrabsKeyboardFocus()) << typeid (*child).name();

    EXPECT_TRUE (editor->getMouseClickGrabsKeyboardFocus());
}

// Plain components with no peer, so this test needs no display.
TEST (DisableClickFocus, ReachesEveryDescendant)
{
    juce::Component top, child, grandChild;
    top.addChildComponent (child);
    child.addChildComponent (grandChild);

    MainContentComponent::disableClickFocus (top);

    EXPECT_FALSE (top.getMouseClickGrabsKeyboardFocus());
    EXPECT_FALSE (child.getMouseClickGrabsKeyboardFocus());
    EXPECT_FALSE (grandChild.getMouseClickGrabsKeyboardFocus());
}

// Two calls from another thread and one from the test thread must together make one rebuild, so
// the loaded count goes from 1 to exactly 2.
TEST_F (ContentComponentTest, SeveralPatcherChangesGiveOneRebuild)
{
    ASSERT_EQ (content->getNumProcessorsLoaded(), 1);

    // The engine reports from whichever thread swapped the patcher.
    std::thread swapper ([this] { content->patcherChanged(); content->patcherChanged(); });
    swapper.join();
    content->patcherChanged();

    ASSERT_TRUE (runMessageLoopUntil ([this] { return content->getNumProcessorsLoaded() > 1; }, 5000));
    // The extra 100 ms gives a second, unwanted rebuild time to show in the count.
    runMessageLoopFor (100);

    EXPECT_EQ (content->getNumProcessorsLoaded(), 2);
    ASSERT_NE (content->getProcessor(), nullptr);
    ASSERT_NE (content->getEditor(), nullptr);
    EXPECT_EQ (content->getEditor()->getParentComponent(), content.get());
    // The new editor gets the same bounds as at the opening size, because the component has kept
    // its 800 x 580 size.
    EXPECT_EQ (content->getEditor()->getBounds(), juce::Rectangle<int> (328, 0, 472, 520));
    EXPECT_EQ (content->getProcessor()->getActiveEditor(), content->getEditor());
    EXPECT_EQ (content->getNumChildComponents(), 5); // the old editor is gone
}

TEST_F (ContentComponentTest, ARealPatcherSwapGivesOneRebuild)
{
    ASSERT_EQ (content->getNumProcessorsLoaded(), 1);
    // A real swap through the engine's core object must reach the component without any direct
    // call to patcherChanged.
    ASSERT_TRUE (content->getProcessor()->getCoreObject().setPatcher (Zarvo::createPatcher()));

    ASSERT_TRUE (runMessageLoopUntil ([this] { return content->getNumProcessorsLoaded() > 1; }, 5000));
    runMessageLoopFor (100);

    EXPECT_EQ (content->getNumProcessorsLoaded(), 2);
    ASSERT_NE (content->getEditor(), nullptr);
    EXPECT_EQ (content->getProcessor()->getActiveEditor(), content->getEditor());
}

TEST_F (ContentComponentTest, UnloadingLetsGoOfProcessorAndEditor)
{
    content->unloadProcessor();
    EXPECT_EQ (content->getProcessor(), nullptr);
    EXPECT_EQ (content->getEditor(), nullptr);
    // Four children remain: the label, the two buttons and the selector.
    EXPECT_EQ (content->getNumChildComponents(), 4);

    // A second unload on an already empty component must do nothing harmful, and loading again
    // must build a new editor.
    content->unloadProcessor(); // nothing left to unload
    content->loadProcessor();
    EXPECT_NE (content->getEditor(), nullptr);
}

TEST_F (ContentComponentTest, WithoutAudioDeviceTheWindowStillWorks)
{
    // The tests offer no audio device: the errors are not shown, and the player stays registered.
    EXPECT_EQ (content->getDeviceManager().getCurrentAudioDevice(), nullptr);
    // No modal alert may be open about the missing device.
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    EXPECT_EQ (content->getPlayer().getCurrentProcessor(), content->getProcessor());
}

//==============================================================================
TEST (MainWindow, OpensTitledCentredResizableWithTheContentAt800By580)
{
    VORNASK_REQUIRE_DISPLAY();

    // Constructing the window is enough for it to be visible and on the desktop, as the checks
    // right after expect.
    ZarvoAppApplication::MainWindow window ("Vornask");

    EXPECT_EQ (window.getName(), "Vornask");
    EXPECT_TRUE (window.isVisible());
    EXPECT_TRUE (window.isOnDesktop());
    EXPECT_TRUE (window.isUsingNativeTitleBar());
    EXPECT_TRUE (window.isResizable());
    EXPECT_EQ (window.getBackgroundColour(), juce::Colour (0xffd3d3d3));
    EXPECT_EQ (window.getDesktopWindowStyleFlags() & juce::ComponentPeer::windowHasCloseButton,
               juce::ComponentPeer::windowHasCloseButton);

    auto* content = dynamic_cast<MainContentComponent*> (window.getContentComponent());
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (content->getWidth(), 800);
    EXPECT_EQ (content->getHeight(), 580);

    // Centred on the primary display's user area, allowing one pixel for the rounding of an odd
    // size.
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_NEAR (window.getBounds().getCentreX(), screen.getCentreX(), 1);
    EXPECT_NEAR (window.getBounds().getCentreY(), screen.getCentreY(), 1);
}

TEST (Application, AnswersItsNameVersionAndInstanceRule)
{
    // Only constant answers are checked, so no display is needed.
    ZarvoAppApplication application;
    EXPECT_EQ (application.getApplicationName(), "Vornask");
    EXPECT_EQ (application.getApplicationVersion(), "1.0");
    EXPECT_TRUE (application.moreThanOneInstanceAllowed());
}

TEST (ConsoleOutput, WritesTheTextAndOneLineEndWhateverTheLevel)
{
    for (auto level : { Zarvo::LogLevel::Info, Zarvo::LogLevel::Warning, Zarvo::LogLevel::Error })
    {
        ::testing::internal::CaptureStderr();
        // The UTF-8 bytes pass through unchanged, and the captured text must be the input plus
        // exactly one "\n" at each of the three levels.
        writeConsoleLine (level, "tracking filters r\xc3\xa9" "ady");
        EXPECT_EQ (::testing::internal::GetCapturedStderr(), "tracking filters r\xc3\xa9" "ady\n");
    }
}

TEST (ConsoleOutput, TakesTheRuntimeLoggerOffTheStandardOutput)
{
    VORNASK_REQUIRE_DISPLAY();

    {
        // The window is created and destroyed inside this scope. What follows checks that the
        // engine's log goes to standard error alone after the window has gone.
        ZarvoAppApplication::MainWindow window ("Vornask");
    }

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Zarvo::consoleLog (Zarvo::LogLevel::Warning, "a message from the engine");
    EXPECT_EQ (::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ (::testing::internal::GetCapturedStderr(), "a message from the engine\n");
}
