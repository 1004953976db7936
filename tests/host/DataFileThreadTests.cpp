/*
 * Drives data-reference loading from file to patcher. loadDataRef returns before the file is read;
 * a DataRefUpdatedMessage later reaches the registered listener through the message loop, and the
 * next processed block hands the buffer to the patcher. The fixture installs a DataRefPatcher,
 * keeps a raw pointer to it after ownership passes to the core object, and records "id=file name"
 * for each update. Replaced buffers must be freed later from the message loop, not inside the
 * block that swaps them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "TestProcessor.h"
#include "tests/support/JuceScratchFolder.h"
#include "tests/support/MessageLoop.h"
#include "engine/core/NullPatcher.h"
#include "host/processor/EmbeddedData.h"

using namespace VornaskTest;

namespace
{
struct UpdateListener : public juce::MessageListener
{
    // Only DataRefUpdatedMessage is recorded; any other message is ignored.
    void handleMessage (const juce::Message& message) override
    {
        if (auto* update = dynamic_cast<const Zarvo::DataRefUpdatedMessage*> (&message))
            updates.push_back (update->dataRefId + "=" + update->fileName);
    }
    std::vector<juce::String> updates;
};

class DataFileThread : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The core takes ownership through the unique pointer, so dataRefPatcher is a non-owning
        // pointer that is valid only while processor lives.
        processor = makePreparedProcessor();
        auto patcher = new DataRefPatcher();
        ASSERT_TRUE (processor->getCoreObject().setPatcher (Zarvo::UniquePatcherInterfacePtr (patcher)));
        dataRefPatcher = patcher;
        processor->setDataRefListener (&listener);
    }

    void TearDown() override
    {
        // The null check covers tests that already reset the processor themselves. Unregistering
        // first keeps the processor from reaching the listener while it is destroyed.
        if (processor != nullptr)
            processor->setDataRefListener (nullptr);
        processor.reset();
    }

    // Processes one silent block, which is when a loaded buffer reaches the patcher.
    void runBlock() { processSilentBlocks (*processor, 1); }

    const ScratchFolder scratch { "datarefs" };
    const juce::File directory = fileOf (scratch);
    std::unique_ptr<CustomAudioProcessor> processor;
    DataRefPatcher* dataRefPatcher = nullptr;
    UpdateListener listener;
};
} // namespace

TEST_F (DataFileThread, LoadsAStereoFileInterleavedIntoTheDataReference)
{
    // Ten stereo frames become 80 bytes of interleaved floats: 10 frames × 2 channels × 4 bytes.
    const auto file = writeTestWav (directory.getChildFile ("kick.wav"), 2, 10, 44100.0);

    processor->loadDataRef ("sample", file.getFullPathName());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return listener.updates.size() == 1; }));
    // The row shows the file's own name, not the folders it lies in.
    EXPECT_EQ (listener.updates[0], "sample=kick.wav");
    EXPECT_EQ (processor->getDataRefFileName ("sample"), "kick.wav");

    // The patcher sees the data only after this block, and its updates counter shows it was told
    // once.
    runBlock();
    const auto& ref = dataRefPatcher->ref;
    ASSERT_NE (ref.data, nullptr);
    EXPECT_EQ (ref.sizeInBytes, 80u);
    EXPECT_EQ (ref.type.channels, 2u);
    EXPECT_EQ (ref.type.samplerate, 44100.0);
    EXPECT_EQ (dataRefPatcher->updates, 1);

    // At frame f, channel 0 sits at index 2f and reads f / 32768, while channel 1 sits at 2f + 1
    // and reads (f + 1000) / 32768.
    const auto* samples = reinterpret_cast<const float*> (ref.data);
    for (int f = 0; f < 10; ++f)
    {
        EXPECT_FLOAT_EQ (samples[2 * f], (float) f / 32768.0f);
        EXPECT_FLOAT_EQ (samples[2 * f + 1], (float) (f + 1000) / 32768.0f);
    }
}

TEST_F (DataFileThread, ASecondLoadReplacesTheDataAndTheFirstBufferIsFreedOffTheAudioThread)
{
    const auto first = writeTestWav (directory.getChildFile ("first.wav"), 1, 100);
    const auto second = writeTestWav (directory.getChildFile ("second.wav"), 2, 50);

    processor->loadDataRef ("sample", first.getFullPathName());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return listener.updates.size() == 1; }));
    runBlock();
    const auto* firstData = dataRefPatcher->ref.data;

    // The update for the second file arrives before any block runs, and the reported file name
    // still belongs to the first.
    processor->loadDataRef ("sample", second.getFullPathName());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return listener.updates.size() == 2; }));
    EXPECT_EQ (listener.updates[1], "sample=second.wav");
    EXPECT_EQ (processor->getDataRefFileName ("sample"), "first.wav");

    const auto& released = processor->getReleasedBuffers();
    const auto freedBefore = released.getNumFreed();

    runBlock();   // installs the second buffer and gives the first one back
    EXPECT_NE (dataRefPatcher->ref.data, firstData);
    // Fifty stereo frames of 4-byte floats make 400 bytes.
    EXPECT_EQ (dataRefPatcher->ref.sizeInBytes, 400u);
    // The block does not free the first buffer itself; the freed count rises only once the message
    // loop runs.
    EXPECT_EQ (released.getNumFreed(), freedBefore);

    EXPECT_TRUE (runMessageLoopUntil ([&] { return released.getNumFreed() == freedBefore + 1; }));
}

TEST_F (DataFileThread, FilesNoFormatReadsChangeNothing)
{
    const auto text = directory.getChildFile ("notes.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio"));

    // A text file named .wav and a missing file both fail. After 700 ms of dispatching, no update,
    // file name or data has appeared.
    processor->loadDataRef ("sample", text.getFullPathName());
    processor->loadDataRef ("sample", directory.getChildFile ("missing.wav").getFullPathName());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (700);
    runBlock();

    EXPECT_TRUE (listener.updates.empty());
    EXPECT_EQ (processor->getDataRefFileName ("sample"), "");
    EXPECT_EQ (dataRefPatcher->ref.data, nullptr);
    EXPECT_EQ (dataRefPatcher->updates, 0);
}

TEST_F (DataFileThread, AnIdThePatchDoesNotKnowTakesNothing)
{
    const auto file = writeTestWav (directory.getChildFile ("kick.wav"), 1, 10);

    // An id the embedded patch does not declare is ignored: there is no update and no file name.
    processor->loadDataRef ("other", file.getFullPathName());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (700);

    EXPECT_TRUE (listener.updates.empty());
    EXPECT_EQ (processor->getDataRefFileName ("other"), "");
}

TEST_F (DataFileThread, BuffersTheEngineStillHoldsAreGivenBackWhenTheProcessorGoes)
{
    const auto file = writeTestWav (directory.getChildFile ("kick.wav"), 1, 10);
    processor->loadDataRef ("sample", file.getFullPathName());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return listener.updates.size() == 1; }));
    runBlock();

    // Destroying the processor destroys the engine last; the buffer it gives back must
    // land somewhere that still exists (under ASan a use after free would show here).
    processor->setDataRefListener (nullptr);
    processor.reset();
    SUCCEED();
}

TEST_F (DataFileThread, StopsWithinABoundedTimeWhileFilesWait)
{
    // Twenty seconds of 48000-frame stereo, loaded four times in a row, leaves work pending at
    // destruction. Destruction must still finish in under 3000 ms.
    const auto file = writeTestWav (directory.getChildFile ("long.wav"), 2, 48000 * 20);

    for (int i = 0; i < 4; ++i)
        processor->loadDataRef ("sample", file.getFullPathName());

    const auto start = std::chrono::steady_clock::now();
    processor->setDataRefListener (nullptr);
    processor.reset();
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_LT (std::chrono::duration_cast<std::chrono::milliseconds> (elapsed).count(), 3000);
}

//==============================================================================
namespace
{
/** A reader that claims more frames than a buffer can hold and counts its reads. */
struct HugeReader : public juce::AudioFormatReader
{
    HugeReader() : juce::AudioFormatReader (nullptr, "huge")
    {
        sampleRate = 48000;
        bitsPerSample = 32;
        numChannels = 2;
        // The length is one frame more than the largest int, so it cannot fit an int-indexed
        // buffer.
        lengthInSamples = (juce::int64) std::numeric_limits<int>::max() + 1;
        usesFloatingPointData = true;
    }

    // `reads` is static, so it counts readSamples calls across every HugeReader.
    bool readSamples (int* const*, int, int, juce::int64, int) override { ++reads; return true; }

    static inline int reads = 0;
};
} // namespace

TEST_F (DataFileThread, AFileLongerThanABufferCanHoldFailsToLoad)
{
    // Loading from this reader must fail before any readSamples call and leave no file name.
    processor->loadDataRefFromReader ("sample", "huge.wav", std::make_unique<HugeReader>());
    EXPECT_EQ (HugeReader::reads, 0);
    EXPECT_EQ (processor->getDataRefFileName ("sample"), "");
}

TEST (DataFilePaths, TheFileNameIsWhatFollowsTheLastSeparatorOfEitherKind)
{
    // The name is whatever follows the last '/' or '\\', whichever comes later. A trailing
    // separator leaves it empty, and a bare name comes back whole.
    const std::pair<const char*, const char*> cases[] = {
        { "C:\\Samples\\kick.wav", "kick.wav" },
        { "/home/me/kick.wav", "kick.wav" },
        { "kick.wav", "kick.wav" },
        { "C:\\Samples\\", "" },
        { "/home/me/", "" },
        { "C:\\Samples/drums\\kick.wav", "kick.wav" },
        { "D:/Samples\\drums/kick.wav", "kick.wav" },
    };

    for (const auto& [path, name] : cases)
        EXPECT_EQ (Zarvo::JuceAudioProcessor::fileNameFromPath (path), name) << path;
}

TEST (DataFileReferences, MalformedReferencesInTheDescriptionAreReported)
{
    auto description = Zarvo::embeddedPatchDescription();
    // One entry lacks a file and the other has a numeric id. stderr must begin with the
    // externalDataRefs error (rfind at 0 tests the prefix), and the processor still reports 2
    // programs.
    description["externalDataRefs"] = nlohmann::json::array ({ { { "id", "a" } }, { { "id", 7 }, { "file", "kick.wav" } } });

    testing::internal::CaptureStderr();
    CustomAudioProcessor processor (description, Zarvo::embeddedPresetList(), Zarvo::BinaryDataImpl ({}));
    EXPECT_EQ (testing::internal::GetCapturedStderr().rfind ("exception reading/loading externalDataRefs[json.exception", 0), 0u);
    EXPECT_EQ (processor.getNumPrograms(), 2);
}
