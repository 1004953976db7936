/*
 * Tests saving and loading of the patch state file through MainContentComponent. No audio device
 * runs: the fixture prepares the processor and runs silent blocks by hand, and a
 * RecordingLookAndFeel collects the alerts the component raises. Each test sets host parameters,
 * writes or reads files in a scratch folder, and compares file bytes, host parameter values,
 * processor state and recorded alerts. Other groups test BoundedFileReader and
 * replaceFileContentAtomically directly. They also drive the file dialogs found among the
 * desktop's components, and use child processes: fork with a file-size limit, or a fresh run of
 * the test binary with another HOME.
 */
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "AppTestSupport.h"
#include "RunAgain.h"
#include "host/app/AtomicFileWriter.h"
#include "host/app/BoundedFileReader.h"
#include "host/app/MainContentComponent.h"
#include "tests/support/JuceScratchFolder.h"

using namespace VornaskTest;

namespace
{
    // Builds one MainContentComponent and its processor per test, and gives each test a scratch
    // folder of its own.
    class StateFileTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            VORNASK_REQUIRE_DISPLAY();

            // The look-and-feel is made before the content and reset after it in TearDown, so it
            // outlives every component built here.
            lookAndFeel = std::make_unique<RecordingLookAndFeel>();
            content = std::make_unique<MainContentComponent>();
            processor = content->getProcessor();
            // A fatal failure here stops SetUp, and gtest then skips the test body, which would
            // otherwise dereference a null processor.
            ASSERT_NE (processor, nullptr);

            // The audio device's job, done here: prepare, run the start-up, settle.
            processor->prepareToPlay (48000.0, 128);
            // Four blocks of 128 frames at 48 kHz make 512 frames, about 10.7 ms.
            runSilentBlocks (*processor, 4);
        }

        void TearDown() override
        {
            content.reset();
            lookAndFeel.reset();
        }

        /** Sets a patch parameter as the control panel does, and lets 20 ms of blocks apply
            and report it. */
        void setParameter (const juce::String& name, float normalised)
        {
            // The begin and end gesture calls bracket the change the way a host or an automation
            // gesture does. The silent blocks after it let the processor pick the value up.
            auto& p = hostParameter (*processor, name);
            p.beginChangeGesture();
            p.setValueNotifyingHost (normalised);
            p.endChangeGesture();
            runSilentBlocks (*processor, 8);
        }

        // This returns the normalised value (0 to 1) the host parameter reports now.
        float parameter (const juce::String& name) { return hostParameter (*processor, name).getValue(); }

        juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

        /** Everything in the test folder, hidden files included. */
        juce::StringArray folderContent() const
        {
            juce::StringArray names;
            for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
                names.add (f.getFileName());
            // The sort is case-sensitive, so the result compares the same way on every run.
            names.sort (false);
            return names;
        }

        static void writeBytes (const juce::File& f, const std::string& bytes)
        {
            // ASSERT_TRUE in a void helper returns only from the helper; the calling test carries
            // on after a failed write.
            ASSERT_TRUE (f.replaceWithData (bytes.data(), bytes.size()));
        }

        // The declaration order matters: folder is initialised from scratch, so scratch must be
        // declared first.
        ScratchFolder scratch { "state-files" };
        const juce::File folder = fileOf (scratch);
        std::unique_ptr<RecordingLookAndFeel> lookAndFeel;
        std::unique_ptr<MainContentComponent> content;
        CustomAudioProcessor* processor = nullptr;
    };

    std::string bytesOf (const juce::File& f)
    {
        juce::MemoryBlock data;
        f.loadFileAsData (data);
        // The bytes are built from a pointer and a size, so zero bytes inside the file survive; a
        // C-string constructor would cut them off. The result of loadFileAsData is not checked.
        return std::string (static_cast<const char*> (data.getData()), data.getSize());
    }
}

TEST_F (StateFileTest, SaveWritesTheJsonTextAndExactlyOneZeroByte)
{
    setParameter ("Dry", 0.8f);

    const auto target = file ("mine.zarvo");
    ASSERT_TRUE (content->writeStateToFile (target));
    EXPECT_TRUE (lookAndFeel->alerts.empty());

    const auto bytes = bytesOf (target);
    // At least three bytes are required, so that bytes[size - 2] below is in range.
    ASSERT_GE (bytes.size(), 3u);
    EXPECT_EQ (bytes.back(), '\0');
    // The first zero byte is also the last one, so no zero byte appears inside the JSON text.
    EXPECT_EQ (bytes.find ('\0'), bytes.size() - 1);
    EXPECT_EQ (bytes[bytes.size() - 2], '}');

    // The same bytes as the processor's host state.
    const auto state = stateOf (*processor);
    EXPECT_EQ (bytes, std::string (static_cast<const char*> (state.getData()), state.getSize()));

    // The terminator is dropped before parsing, so only the JSON text is parsed.
    const auto json = nlohmann::json::parse (bytes.substr (0, bytes.size() - 1));
    EXPECT_NEAR (json["Dry"]["value"].get<double>(), 0.8, 1.0e-6);
    EXPECT_EQ (json["__presetid"], "zarvo");

    EXPECT_EQ (folderContent(), juce::StringArray ("mine.zarvo")); // no temporary file stays
}

TEST_F (StateFileTest, LoadingASavedFileBringsTheValuesBack)
{
    setParameter ("Dry", 0.8f);
    setParameter ("SubMix", 0.25f);
    setParameter ("Wave", 1.0f);
    const auto saved = hostParameterValues (*processor);
    const auto target = file ("round trip.zarvo");
    ASSERT_TRUE (content->writeStateToFile (target));

    setParameter ("Dry", 0.1f);
    setParameter ("SubMix", 0.9f);
    setParameter ("Wave", 0.0f);
    // This makes sure the parameters really changed, so the equality after loading cannot hold by
    // accident.
    ASSERT_NE (hostParameterValues (*processor), saved);

    // The host parameters follow at once, before any further block.
    ASSERT_TRUE (content->readStateFromFile (target));
    EXPECT_EQ (hostParameterValues (*processor), saved);
    EXPECT_NEAR (parameter ("Dry"), 0.8f, 1.0e-6f);
    EXPECT_TRUE (lookAndFeel->alerts.empty());
}

TEST_F (StateFileTest, SavingAgainReplacesTheWholeContent)
{
    const auto target = file ("over.zarvo");
    // The old content of 10000 bytes is longer than any state here. An exact match afterwards
    // shows that no tail of it is left behind.
    writeBytes (target, std::string (10000, 'x'));

    ASSERT_TRUE (content->writeStateToFile (target));
    EXPECT_EQ (bytesOf (target), [this] { auto s = stateOf (*processor); return std::string (static_cast<const char*> (s.getData()), s.getSize()); }());
    EXPECT_EQ (folderContent(), juce::StringArray ("over.zarvo"));
}

// The text is read up to its first zero byte: a missing terminator or anything after it
// changes nothing.
TEST_F (StateFileTest, FilesWithoutTheTerminatorOrWithBytesAfterItLoad)
{
    setParameter ("Dry", 0.7f);
    const auto savedFile = file ("saved.zarvo");
    ASSERT_TRUE (content->writeStateToFile (savedFile));
    const auto saved = bytesOf (savedFile);
    const auto text = saved.substr (0, saved.size() - 1);
    const auto expected = hostParameterValues (*processor);

    // There are three variants: the bare text, the terminator followed by bytes that start another
    // JSON object, and three terminators.
    const std::string variants[] = { text, text + std::string (1, '\0') + "trailing bytes {\"Dry\":", text + std::string (3, '\0') };

    for (const auto& bytes : variants)
    {
        // Dry is reset to 0.2 before each load, so each variant must bring 0.7 back on its own.
        setParameter ("Dry", 0.2f);
        const auto f = file ("variant.zarvo");
        writeBytes (f, bytes);

        EXPECT_TRUE (content->readStateFromFile (f));
        EXPECT_EQ (hostParameterValues (*processor), expected);
    }

    EXPECT_TRUE (lookAndFeel->alerts.empty());
}

TEST_F (StateFileTest, UnreadableFilesShowTheLoadErrorAndChangeNothing)
{
    setParameter ("Dry", 0.65f);
    setParameter ("Sub-2", 0.3f);

    file ("a folder.zarvo").createDirectory();
    // A read of a FIFO with no writer waits forever, so this case passes only if the load returns
    // without waiting for one.
    ASSERT_EQ (::mkfifo (file ("a pipe.zarvo").getFullPathName().toRawUTF8(), 0600), 0); // never ends
    writeBytes (file ("empty.zarvo"), "");
    writeBytes (file ("bad json.zarvo"), "{\"Dry\":{\"value\":0.1},");
    // These are 16 bytes of binary data holding zero bytes; the length is given explicitly so the
    // zeros are kept.
    writeBytes (file ("not json.zarvo"), std::string ("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    // In both this file and the next, one bad entry sits beside a valid SubMix entry. Since the
    // parameter values must not change, a single bad entry rejects the whole file rather than
    // applying the good parts.
    writeBytes (file ("malformed entry.zarvo"), "{\"Dry\":{\"value\":\"loud\"},\"SubMix\":{\"value\":0.0}}");
    writeBytes (file ("entry not an object.zarvo"), "{\"SubMix\":{\"value\":0.0},\"Dry\":7}");
    // The file holds only the terminator, so the text before it is empty.
    writeBytes (file ("only a zero.zarvo"), std::string (1, '\0'));

    const auto before = hostParameterValues (*processor);
    const auto stateBefore = stateOf (*processor);

    // "missing.zarvo" is never created, so the first case is a file that does not exist.
    for (const auto* name : { "missing.zarvo", "a folder.zarvo", "a pipe.zarvo", "empty.zarvo", "bad json.zarvo", "not json.zarvo",
                              "malformed entry.zarvo", "entry not an object.zarvo", "only a zero.zarvo" })
    {
        SCOPED_TRACE (name);
        lookAndFeel->alerts.clear();

        EXPECT_FALSE (content->readStateFromFile (file (name)));

        // Each failed load raises exactly one alert. dismissModalWindows below closes it before
        // the next case.
        ASSERT_EQ (lookAndFeel->alerts.size(), 1u);
        EXPECT_EQ (lookAndFeel->alerts[0].title, "Error whilst loading");
        EXPECT_EQ (lookAndFeel->alerts[0].message, "Couldn't read from the specified file!");
        EXPECT_EQ (lookAndFeel->alerts[0].icon, juce::MessageBoxIconType::WarningIcon);
        EXPECT_EQ (lookAndFeel->alerts[0].numButtons, 1);
        dismissModalWindows();

        // Nothing applied, now or at the next blocks.
        EXPECT_EQ (hostParameterValues (*processor), before);
        runSilentBlocks (*processor, 2);
        EXPECT_EQ (hostParameterValues (*processor), before);
        EXPECT_EQ (stateOf (*processor), stateBefore);
    }
}

// A file is judged by its size before it is read, so a huge one cannot hold the window.
// Both files are one JSON text padded with spaces, which only loads when read whole.
TEST_F (StateFileTest, AFileOverTheSizeLimitIsRefusedUnreadAndOneAtTheLimitLoads)
{
    setParameter ("Dry", 0.8f);
    const auto wanted = hostParameterValues (*processor);
    const std::string text = "{\"Dry\":{\"value\":0.8}}";
    const auto limit = (size_t) MainContentComponent::maxStateFileSize;
    // The padded text is the JSON text without its last brace, then spaces, then the brace, for a
    // total of exactly size bytes. The text is 21 bytes long, so padded(100) is 20 bytes, 79
    // spaces and "}". A read cut short would leave the object unclosed.
    const auto padded = [&text] (size_t size) { return text.substr (0, text.size() - 1) + std::string (size - text.size(), ' ') + "}"; };

    setParameter ("Dry", 0.1f);
    const auto atLimit = file ("at the limit.zarvo");
    writeBytes (atLimit, padded (limit));
    EXPECT_TRUE (content->readStateFromFile (atLimit));
    EXPECT_EQ (hostParameterValues (*processor), wanted);
    EXPECT_TRUE (lookAndFeel->alerts.empty());

    setParameter ("Dry", 0.1f);
    const auto before = hostParameterValues (*processor);
    const auto stateBefore = stateOf (*processor);
    const auto over = file ("one byte over the SIZE LIMIT.zarvo"); // words of the message's placeholders
    writeBytes (over, padded (limit + 1));

    EXPECT_FALSE (content->readStateFromFile (over));
    ASSERT_EQ (lookAndFeel->alerts.size(), 1u);
    const auto& alert = lookAndFeel->alerts[0];
    EXPECT_EQ (alert.title, "Error whilst loading");
    EXPECT_TRUE (alert.message.startsWith ("Couldn't read from the specified file!")) << alert.message;
    EXPECT_TRUE (alert.message.contains (over.getFullPathName())) << alert.message;
    // The message names both sizes, the file's and the limit, each followed by "bytes".
    EXPECT_TRUE (alert.message.contains (juce::String (limit + 1) + " bytes")) << alert.message;
    EXPECT_TRUE (alert.message.contains (juce::String (limit) + " bytes")) << alert.message;
    dismissModalWindows();

    runSilentBlocks (*processor, 2);
    EXPECT_EQ (hostParameterValues (*processor), before);
    EXPECT_EQ (stateOf (*processor), stateBefore);
}

// The size found before reading may be out of date: the read itself never goes past one
// byte over the limit. A file of /proc, whose size reads as 0, is one that has grown.
TEST (BoundedFileReader, AFileLargerThanItsSizeSaidIsRefusedAfterOneByteOverTheLimit)
{
    const juce::File grown ("/proc/self/maps");
    // /proc reports a size of 0 for this file although it has content, so the size checked before
    // reading is out of date.
    ASSERT_EQ (grown.getSize(), 0);

    juce::MemoryBlock data;
    // With a limit of 100, the read stops at 101 bytes. It reports 101 as the size and leaves data
    // empty.
    const auto refused = readFileOfAtMost (grown, 100, data);
    EXPECT_EQ (refused.outcome, BoundedFileRead::Outcome::tooLarge);
    EXPECT_EQ (refused.size, 101);
    EXPECT_EQ (data.getSize(), 0u);

    // The maps file must fit in 1 MiB and be longer than 101 bytes for this half of the test to
    // hold.
    const auto whole = readFileOfAtMost (grown, 1 << 20, data);
    EXPECT_EQ (whole.outcome, BoundedFileRead::Outcome::read);
    EXPECT_GT (whole.size, 101);
    EXPECT_EQ ((juce::int64) data.getSize(), whole.size);
}

TEST_F (StateFileTest, UnwritableTargetsShowTheSaveErrorAndKeepWhatWasThere)
{
    file ("a folder.zarvo").createDirectory();

    // There are two targets: a file inside a folder that does not exist, and a path that is itself
    // a directory.
    for (const auto& target : { folder.getChildFile ("missing folder").getChildFile ("state.zarvo"),
                                file ("a folder.zarvo") })
    {
        SCOPED_TRACE (target.getFullPathName());
        lookAndFeel->alerts.clear();

        EXPECT_FALSE (content->writeStateToFile (target));

        ASSERT_EQ (lookAndFeel->alerts.size(), 1u);
        EXPECT_EQ (lookAndFeel->alerts[0].title, "Error whilst saving");
        EXPECT_EQ (lookAndFeel->alerts[0].message, "Couldn't write to the specified file!");
        EXPECT_EQ (lookAndFeel->alerts[0].icon, juce::MessageBoxIconType::WarningIcon);
        EXPECT_EQ (lookAndFeel->alerts[0].numButtons, 1);
        dismissModalWindows();
    }

    EXPECT_FALSE (folder.getChildFile ("missing folder").exists());
    EXPECT_TRUE (file ("a folder.zarvo").isDirectory());
    // Nothing else is in the folder, so a failed save leaves no temporary file behind.
    EXPECT_EQ (folderContent(), juce::StringArray ("a folder.zarvo"));
}

// Every text the user reads passes through the translation lookup.
TEST_F (StateFileTest, ErrorTextsAreTranslated)
{
    juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (
        "language: Test\n"
        "\"Error whilst saving\" = \"SAVE-TITLE\"\n"
        "\"Couldn't write to the specified file!\" = \"SAVE-MESSAGE\"\n"
        "\"Error whilst loading\" = \"LOAD-TITLE\"\n"
        "\"Couldn't read from the specified file!\" = \"LOAD-MESSAGE\"\n"
        "\"FLNM holds SIZE; a state file may hold at most LIMIT.\" = \"TOO-LARGE LIMIT SIZE FLNM\"\n"
        "\"bytes\" = \"B\"\n", false));

    const auto large = file ("large.zarvo");
    writeBytes (large, std::string ((size_t) MainContentComponent::maxStateFileSize + 1, ' '));

    // The alerts are recorded in call order: save error, missing file, then too-large file, at
    // indices 0, 1 and 2.
    content->writeStateToFile (folder.getChildFile ("missing").getChildFile ("x.zarvo"));
    content->readStateFromFile (file ("missing.zarvo"));
    content->readStateFromFile (large);

    // The mappings are cleared before any assertion, so a failed ASSERT cannot leave them in place
    // for later tests.
    juce::LocalisedStrings::setCurrentMappings (nullptr);

    ASSERT_EQ (lookAndFeel->alerts.size(), 3u);
    EXPECT_EQ (lookAndFeel->alerts[0].title, "SAVE-TITLE");
    EXPECT_EQ (lookAndFeel->alerts[0].message, "SAVE-MESSAGE");
    EXPECT_EQ (lookAndFeel->alerts[1].title, "LOAD-TITLE");
    EXPECT_EQ (lookAndFeel->alerts[1].message, "LOAD-MESSAGE");
    const auto& tooLarge = lookAndFeel->alerts[2].message;
    // The placeholders are filled after translation, so the values appear in the translated order:
    // limit, size, file name. Each size is followed by the translated unit "B" inside parentheses.
    EXPECT_TRUE (tooLarge.startsWith ("LOAD-MESSAGE\n\nTOO-LARGE ")) << tooLarge;
    EXPECT_TRUE (tooLarge.contains ("(" + juce::String (MainContentComponent::maxStateFileSize) + " B)")) << tooLarge;
    EXPECT_TRUE (tooLarge.contains ("(" + juce::String (MainContentComponent::maxStateFileSize + 1) + " B)")) << tooLarge;
    EXPECT_TRUE (tooLarge.endsWith (" " + large.getFullPathName())) << tooLarge;
}

//==============================================================================
namespace
{
    // This returns the first file dialog among the desktop's top-level components, or null when
    // none is open.
    juce::FileChooserDialogBox* openDialog()
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (desktop.getComponent (i)))
                return box;
        return nullptr;
    }

    // This is a depth-first search through the component tree, returning the first
    // FileBrowserComponent found.
    juce::FileBrowserComponent* browserIn (juce::Component& c)
    {
        if (auto* browser = dynamic_cast<juce::FileBrowserComponent*> (&c))
            return browser;
        for (auto* child : c.getChildren())
            if (auto* browser = browserIn (*child))
                return browser;
        return nullptr;
    }
}

// Both dialogs open in the documents folder with translated titles; cancelling does nothing.
TEST_F (StateFileTest, DialogsOpenInTheDocumentsFolderAndCancellingDoesNothing)
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    ASSERT_TRUE (documents.isDirectory());

    juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (
        "language: Test\n\"Save Preset\" = \"SAVE-DIALOG\"\n\"Load a saved state\" = \"LOAD-DIALOG\"\n", false));

    struct Case { std::function<void()> open; const char* title; bool saveMode; };

    // The save case runs again after the load, so a save dialog opened after a cancelled load is
    // checked too.
    for (const auto& c : { Case { [this] { content->saveState(); }, "SAVE-DIALOG", true },
                           Case { [this] { content->loadState(); }, "LOAD-DIALOG", false },
                           Case { [this] { content->saveState(); }, "SAVE-DIALOG", true } })
    {
        SCOPED_TRACE (c.title);
        c.open();

        juce::FileChooserDialogBox* box = nullptr;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return (box = openDialog()) != nullptr; }, 3000));
        EXPECT_EQ (box->getName(), c.title);

        auto* browser = browserIn (*box);
        ASSERT_NE (browser, nullptr);
        EXPECT_EQ (browser->isSaveMode(), c.saveMode);
        EXPECT_EQ (browser->getRoot(), documents);

        // A modal result of 0 is the cancel path. The loop below waits until the dialog has left
        // the desktop.
        box->exitModalState (0); // the user cancels
        ASSERT_TRUE (runMessageLoopUntil ([] { return openDialog() == nullptr; }, 3000));
    }

    juce::LocalisedStrings::setCurrentMappings (nullptr);

    EXPECT_TRUE (lookAndFeel->alerts.empty());
    // This check needs the documents folder to start empty; other tests delete the files they put
    // there.
    EXPECT_TRUE (documents.findChildFiles (juce::File::findFilesAndDirectories, false).isEmpty());
}

namespace
{
    // This writes an XDG user-dirs file that names $HOME/<documents> as the documents folder.
    // Callers wrap it in ASSERT_NO_FATAL_FAILURE, because an ASSERT here returns only from this
    // helper.
    void writeUserDirs (const juce::File& home, const char* documents)
    {
        ASSERT_TRUE (home.getChildFile (".config").createDirectory());
        ASSERT_TRUE (home.getChildFile (".config/user-dirs.dirs")
                         .replaceWithText (juce::String ("XDG_DOCUMENTS_DIR=\"$HOME/") + documents + "\"\n"));
    }

    // Where the run in another account's process expects the dialogs to start.
    constexpr const char* dialogStartVariable = "VORNASK_TEST_DIALOG_START";
}

// A fresh account or a server's often has no documents folder: the dialogs then start at
// home, and never in the folder the program was started from. Each account is a process
// of its own, started in another working folder: HOME is read by threads JUCE runs, so it
// is set only as a process starts.
TEST_F (StateFileTest, WithoutADocumentsFolderTheDialogsStartAtHomeNeverInTheWorkingFolder)
{
    // In the child, HOME was already set when the process started, and the expected start folder
    // comes from the variable the parent passed.
    if (isRunAgain())
    {
        const juce::File expected (std::getenv (dialogStartVariable));

        for (const auto saving : { true, false })
        {
            SCOPED_TRACE (saving ? "save" : "load");
            saving ? content->saveState() : content->loadState();

            juce::FileChooserDialogBox* box = nullptr;
            ASSERT_TRUE (runMessageLoopUntil ([&] { return (box = openDialog()) != nullptr; }));
            auto* browser = browserIn (*box);
            ASSERT_NE (browser, nullptr);
            EXPECT_EQ (browser->getRoot().getFullPathName(), expected.getFullPathName());

            box->exitModalState (0);
            ASSERT_TRUE (runMessageLoopUntil ([] { return openDialog() == nullptr; }));
        }

        // Returning here keeps the child from running the parent's cases again.
        return;
    }

    const auto workingFolder = file ("started-here");
    ASSERT_TRUE (workingFolder.createDirectory());

    struct Case
    {
        const char* account;
        std::function<void (const juce::File& home)> make;
        const char* start; // relative to the home folder; "/" for the root
    };

    const Case cases[] = {
        { "home without Documents", [] (const juce::File& h) { ASSERT_TRUE (h.createDirectory()); }, "" },
        { "user-dirs naming a missing documents folder", [] (const juce::File& h) { writeUserDirs (h, "Papers"); }, "" },
        { "user-dirs naming an existing documents folder",
          [] (const juce::File& h) { ASSERT_TRUE (h.getChildFile ("Papers").createDirectory()); writeUserDirs (h, "Papers"); },
          "Papers" },
        { "no home folder", [] (const juce::File&) {}, "/" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.account);
        // Each case gets a fresh name, because the homes of earlier cases stay in the folder. The
        // "no home folder" case never creates its home.
        const auto home = folder.getNonexistentChildFile ("home", "");
        ASSERT_NO_FATAL_FAILURE (c.make (home));
        // "/" means the root; an empty start means the home folder itself.
        const auto expected = juce::String (c.start) == "/" ? juce::File ("/") : home.getChildFile (c.start);

        // The child starts in "started-here", so a dialog that opened in the working folder would
        // not match the expected path.
        EXPECT_TRUE (runAgainInAProcessOfItsOwn ({ { "HOME", home.getFullPathName().toStdString() },
                                                   { dialogStartVariable, expected.getFullPathName().toStdString() } },
                                                 workingFolder.getFullPathName().toStdString(), 120000));
    }
}

namespace
{
    juce::AlertWindow* openAlert()
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
                return alert;
        return nullptr;
    }

    // This is a depth-first search for a TextButton whose text matches exactly.
    juce::TextButton* buttonIn (juce::Component& c, const juce::String& text)
    {
        if (auto* button = dynamic_cast<juce::TextButton*> (&c); button != nullptr && button->getButtonText() == text)
            return button;
        for (auto* child : c.getChildren())
            if (auto* button = buttonIn (*child, text))
                return button;
        return nullptr;
    }

    /** Opens the save dialog, types the name and presses its "Save" button. */
    void typeNameIntoSaveDialog (MainContentComponent& content, const juce::String& name)
    {
        content.saveState();
        juce::FileChooserDialogBox* box = nullptr;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return (box = openDialog()) != nullptr; }, 3000));
        auto* browser = browserIn (*box);
        ASSERT_NE (browser, nullptr);
        browser->setFileName (name);
        // The confirming button is labelled with the browser's action verb, so it is looked up by
        // that text.
        auto* save = buttonIn (*box, browser->getActionVerb());
        ASSERT_NE (save, nullptr);
        save->triggerClick();
    }

    /** The files the load dialog lists in the documents folder. */
    juce::StringArray filesListedByTheLoadDialog (MainContentComponent& content)
    {
        content.loadState();
        juce::FileChooserDialogBox* box = nullptr;
        juce::StringArray names;
        if (! runMessageLoopUntil ([&] { return (box = openDialog()) != nullptr; }, 3000))
            return names;

        auto* browser = browserIn (*box);
        // Names are read only when the browser shows a FileListComponent; otherwise the list stays
        // empty.
        auto* list = browser != nullptr ? dynamic_cast<juce::FileListComponent*> (browser->getDisplayComponent()) : nullptr;
        if (list != nullptr)
        {
            // The folder is read on a background thread.
            runMessageLoopUntil ([&] { return list->getModel()->getNumRows() > 0; }, 3000);
            // Rows that arrived since the last wait are taken in before the rows are counted.
            list->updateContent();
            for (int row = 0; row < list->getModel()->getNumRows(); ++row)
            {
                // Each row is selected in turn, because a row's file is read back through the
                // selection.
                list->selectRow (row);
                names.add (list->getSelectedFile (0).getFileName());
            }
        }

        // The dialog is closed whether or not any names were found. The function returns an empty
        // list if the dialog never opened.
        box->exitModalState (0);
        runMessageLoopUntil ([] { return openDialog() == nullptr; }, 3000);
        return names;
    }
}

TEST_F (StateFileTest, ANameSavedWithoutTheSuffixGetsItAndTheLoadDialogListsIt)
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const auto saved = documents.getChildFile ("s1.zarvo");

    typeNameIntoSaveDialog (*content, "s1");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return saved.existsAsFile(); }, 3000)) << "nothing saved as s1.zarvo";
    // Only the name with the suffix exists; no file was written under the name as typed.
    EXPECT_FALSE (documents.getChildFile ("s1").exists());
    EXPECT_EQ (bytesOf (saved), [this] { auto s = stateOf (*processor); return std::string (static_cast<const char*> (s.getData()), s.getSize()); }());
    EXPECT_TRUE (lookAndFeel->alerts.empty());

    // The joined list must be exactly "s1.zarvo", so the dialog shows this file and nothing else.
    EXPECT_EQ (filesListedByTheLoadDialog (*content).joinIntoString ("|"), "s1.zarvo");
    // The file is removed so the documents folder is empty again for the other tests.
    saved.deleteFile();
}

// Typed with or without the suffix, an existing file is replaced only when the user says so.
TEST_F (StateFileTest, AnExistingStateFileIsReplacedOnlyAfterConfirmation)
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const auto existing = documents.getChildFile ("s1.zarvo");
    const std::string old = "{\"Dry\":{\"value\":0.25}}" + std::string (1, '\0');
    const auto state = stateOf (*processor);
    const std::string replacement (static_cast<const char*> (state.getData()), state.getSize());

    for (const auto* typed : { "s1", "s1.zarvo" })
    {
        for (const auto confirm : { false, true })
        {
            SCOPED_TRACE (juce::String (typed) + (confirm ? ", overwrite" : ", cancel"));
            // The old bytes are rewritten every round, because a confirmed round replaced them.
            writeBytes (existing, old);
            lookAndFeel->alerts.clear();

            typeNameIntoSaveDialog (*content, typed);
            juce::AlertWindow* alert = nullptr;
            ASSERT_TRUE (runMessageLoopUntil ([&] { return (alert = openAlert()) != nullptr; }, 3000)) << "no overwrite question";
            ASSERT_EQ (lookAndFeel->alerts.size(), 1u);
            EXPECT_EQ (lookAndFeel->alerts[0].title, "File already exists");
            EXPECT_TRUE (lookAndFeel->alerts[0].message.contains (existing.getFullPathName()));
            EXPECT_EQ (lookAndFeel->alerts[0].numButtons, 2);
            // While the question is open, the file still holds its old bytes.
            EXPECT_EQ (bytesOf (existing), old);

            // A modal result of 1 answers yes (overwrite); 0 answers no.
            alert->exitModalState (confirm ? 1 : 0);

            if (confirm)
            {
                EXPECT_TRUE (runMessageLoopUntil ([&] { return bytesOf (existing) == replacement; }, 3000));
            }
            else
            {
                // The loop runs for a while, giving an unwanted write time to happen before the
                // bytes are checked.
                runMessageLoopFor (100);
                dismissModalWindows(); // the dialog stays open after a "no" to its own question
                EXPECT_EQ (bytesOf (existing), old);
            }

            // The overwrite question is the only alert in either case; no error alert follows it.
            EXPECT_EQ (lookAndFeel->alerts.size(), 1u);
            EXPECT_FALSE (documents.getChildFile ("s1").exists());
        }
    }

    existing.deleteFile();
}

//==============================================================================
// A write cut short (here by a file-size limit, as a full disk would) must leave the old
// file whole. The writer runs in a child process that carries the limit.
namespace
{
    enum class OnLimit { writeFails, processKilled };

    int writeInChildWithSizeLimit (const juce::File& target, const std::string& bytes, rlim_t limit, OnLimit mode)
    {
        // The child runs only the write and then leaves with _exit, so the parent's gtest and JUCE
        // state are not torn down by the child.
        const auto child = ::fork();
        if (child == 0)
        {
            ::signal (SIGXFSZ, mode == OnLimit::writeFails ? SIG_IGN : SIG_DFL);
            // The soft and hard limits are equal, so the child cannot raise its own limit.
            const rlimit rl { limit, limit };
            ::setrlimit (RLIMIT_FSIZE, &rl);
            const auto ok = replaceFileContentAtomically (target, bytes.data(), bytes.size());
            ::_exit (ok ? 0 : 1);
        }

        int status = 0;
        ::waitpid (child, &status, 0);
        // This is the raw wait status, to be read with WIFEXITED, WIFSIGNALED and the matching
        // macros.
        return status;
    }
}

TEST_F (StateFileTest, AWriteCutShortKeepsTheOldFile)
{
    const auto target = file ("kept.zarvo");
    const std::string old = "{\"Dry\":{\"value\":0.25}}" + std::string (1, '\0');
    writeBytes (target, old);

    const std::string replacement (5000, 'n');

    // The replacement is 5000 bytes against a 1000-byte limit, so the write fails part way
    // through.
    const auto failed = writeInChildWithSizeLimit (target, replacement, 1000, OnLimit::writeFails);
    ASSERT_TRUE (WIFEXITED (failed));
    EXPECT_EQ (WEXITSTATUS (failed), 1); // reported as a failure
    EXPECT_EQ (bytesOf (target), old);
    EXPECT_EQ (folderContent(), juce::StringArray ("kept.zarvo")); // the partial temporary file is gone

    // With no room at all the first write raises SIGXFSZ, which ends the process mid-save.
    const auto killed = writeInChildWithSizeLimit (target, replacement, 0, OnLimit::processKilled);
    ASSERT_TRUE (WIFSIGNALED (killed));
    EXPECT_EQ (WTERMSIG (killed), SIGXFSZ);
    EXPECT_EQ (bytesOf (target), old); // a crash mid-write cannot touch the target either

    // Without the limit the same write goes through.
    const auto ok = writeInChildWithSizeLimit (target, replacement, RLIM_INFINITY, OnLimit::writeFails);
    ASSERT_TRUE (WIFEXITED (ok));
    EXPECT_EQ (WEXITSTATUS (ok), 0);
    EXPECT_EQ (bytesOf (target), replacement);
}

TEST (AtomicFileWriter, WritesEmptyAndLargeContentsWhole)
{
    const ScratchFolder scratch ("writer");
    const auto folder = fileOf (scratch);
    const auto target = folder.getChildFile ("f.zarvo");

    // The size is 3 MiB plus 17 bytes. The pattern (i * 31 + 7) cut to a char gives 7, 38, 69 and
    // so on, and since 31 is odd, every byte value, zero included, turns up.
    std::string large (3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = (char) (i * 31 + 7);

    // The contents go from empty to large to short, so the last check also shows that no tail of
    // the large content remains.
    for (const auto& bytes : { std::string(), large, std::string ("short") })
    {
        ASSERT_TRUE (replaceFileContentAtomically (target, bytes.data(), bytes.size()));
        EXPECT_EQ (bytesOf (target), bytes);
    }

    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    // A default juce::File has an empty path, and the write to it must fail.
    EXPECT_FALSE (replaceFileContentAtomically (juce::File(), "x", 1));
}
