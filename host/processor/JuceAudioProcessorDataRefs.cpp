#include "host/processor/JuceAudioProcessor.h"

#include <limits>

namespace Zarvo
{

namespace
{
    // Files are decoded in pieces of this many frames, so a long file can be given up when
    // the processor shuts down.
    constexpr int framesPerChunk = 1 << 16;
}

juce::String JuceAudioProcessor::fileNameFromPath (const juce::String& path)
{
    // Paths come from the platform's dialogs and from patch descriptions written on either
    // kind of system, so both separators end a folder name.
    const auto lastSeparator = juce::jmax (path.lastIndexOfChar ('\\'), path.lastIndexOfChar ('/'));
    return lastSeparator < 0 ? path : path.substring (lastSeparator + 1);
}

void JuceAudioProcessor::loadDataRef (const juce::String& id, const juce::String& path)
{
    fileLoadQueue->enqueue ({ id, path });
    dataFileThread.notify();
}

juce::String JuceAudioProcessor::getDataRefFileName (const juce::String& id)
{
    const std::lock_guard<std::mutex> lock (dataRefMutex);
    const auto found = dataRefFileNames.find (id);
    return found != dataRefFileNames.end() ? found->second : juce::String();
}

void JuceAudioProcessor::setDataRefListener (juce::MessageListener* listener)
{
    const std::lock_guard<std::mutex> lock (dataRefMutex);
    dataRefListener = listener;
}

void JuceAudioProcessor::releaseDataRefBuffer (const char*, char* buffer)
{
    deallocQueue.release (buffer);
}

void JuceAudioProcessor::loadDataRefFromReader (const juce::String& id, const juce::String& fileName,
                                                std::unique_ptr<juce::AudioFormatReader> reader)
{
    if (reader == nullptr)
        return;

    try
    {
        const auto numChannels = (int) reader->numChannels;
        const auto length = reader->lengthInSamples;

        // A file whose frames do not fit one buffer fails to load instead of being cut short
        // or read out of bounds.
        if (numChannels <= 0 || length < 0 || length > (juce::int64) std::numeric_limits<int>::max()
            || (std::uint64_t) length * (std::uint64_t) numChannels > std::numeric_limits<std::size_t>::max() / sizeof (float))
            return;

        const auto numFrames = (int) length;
        auto buffer = std::make_shared<juce::AudioBuffer<float>> (numChannels, numFrames);
        std::vector<float*> destination ((size_t) numChannels);

        for (int start = 0; start < numFrames; start += framesPerChunk)
        {
            if (dataFileThread.threadShouldExit())
                return;

            const auto count = juce::jmin (framesPerChunk, numFrames - start);
            for (int c = 0; c < numChannels; ++c)
                destination[(size_t) c] = buffer->getWritePointer (c, start);

            if (! reader->read (destination.data(), numChannels, start, count))
                return;
        }

        const auto numValues = (size_t) numChannels * (size_t) numFrames;
        std::unique_ptr<float[]> interleaved (new float[numValues]);

        for (int c = 0; c < numChannels; ++c)
        {
            const auto* source = buffer->getReadPointer (c);
            for (int f = 0; f < numFrames; ++f)
                interleaved[(size_t) f * (size_t) numChannels + (size_t) c] = source[f];
        }

        buffer.reset();

        DataType type;
        type.type = DataType::Float32AudioBuffer;
        type.channels = (size_t) numChannels;
        type.samplerate = reader->sampleRate;

        const std::lock_guard<std::mutex> lock (dataRefMutex);

        // The engine holds the array from the moment it takes it; until then it stays ours.
        auto* queue = &deallocQueue;
        const auto taken = coreObject.setExternalData (id.toRawUTF8(), reinterpret_cast<char*> (interleaved.get()),
                                                       numValues * sizeof (float), type,
                                                       [queue] (const char*, char* released) { queue->release (released); });
        if (! taken)
            return;

        interleaved.release();

        if (dataRefFileNames.find (id) == dataRefFileNames.end())
            dataRefFileNames[id] = fileName;

        if (dataRefListener != nullptr)
            dataRefListener->postMessage (new DataRefUpdatedMessage (id, fileName));
    }
    catch (...)
    {
        // A load that fails ends silently; the engine keeps what it had.
    }
}

//==============================================================================
void JuceAudioProcessor::serveLoadRequests()
{
    DataRefLoadRequest request;

    while (! dataFileThread.threadShouldExit() && fileLoadQueue->try_dequeue (request))
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (juce::File::getCurrentWorkingDirectory().getChildFile (request.path)));
        loadDataRefFromReader (request.id, fileNameFromPath (request.path), std::move (reader));
    }
}

void JuceAudioProcessor::runDataFileThread()
{
    while (! dataFileThread.threadShouldExit())
    {
        serveLoadRequests();
        deallocQueue.freeAll();
        dataFileThread.wait (500);
    }
}

} // namespace Zarvo
