/*
 * Checks the linked JUCE library inside the test process. The message manager must already exist
 * and run on this thread. The basic format set must resolve wav, flac and ogg. A FLAC encode and
 * decode in memory must keep a tone within 16-bit precision, and gzip text must survive a compress
 * and decompress.
 */
#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

// The shared JUCE library: the system codecs are linked in and the message
// manager runs without a display.
TEST (JuceLibrary, MessageManagerRunsOnThisThread)
{
    // Asks without creating, so a missing set-up before the tests makes this fail instead of
    // quietly building a manager here.
    ASSERT_NE (juce::MessageManager::getInstanceWithoutCreating(), nullptr);
    EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
}

TEST (JuceLibrary, FlacAndOggFormatsAreRegistered)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    EXPECT_NE (formats.findFormatForFileExtension ("wav"), nullptr);
    EXPECT_NE (formats.findFormatForFileExtension ("flac"), nullptr);
    EXPECT_NE (formats.findFormatForFileExtension ("ogg"), nullptr);
}

TEST (JuceLibrary, FlacRoundTripThroughSystemCodec)
{
    juce::AudioBuffer<float> source (1, 512);
    for (int i = 0; i < source.getNumSamples(); ++i)
        source.setSample (0, i, 0.5f * std::sin (0.05f * (float) i));

    juce::MemoryBlock encoded;
    {
        // The enclosing scope destroys the writer, which finishes the FLAC stream into encoded
        // before the reader opens it.
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (
            new juce::MemoryOutputStream (encoded, false), 48000.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (source, 0, source.getNumSamples()));
    }

    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatReader> reader (flac.createReaderFor (
        new juce::MemoryInputStream (encoded, false), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 512);

    juce::AudioBuffer<float> decoded (1, 512);
    reader->read (&decoded, 0, 512, 0, true, false);
    // Samples are written at 16 bits, where one step is 1/32768, about 3.1e-5, so 1e-4 allows
    // roughly three steps of rounding.
    for (int i = 0; i < 512; ++i)
        EXPECT_NEAR (decoded.getSample (0, i), source.getSample (0, i), 1.0e-4f);
}

TEST (JuceLibrary, GzipUsesSystemZlib)
{
    juce::MemoryOutputStream compressed;
    {
        // Leaving this scope destroys gz, which flushes the compressed bytes into compressed
        // before they are read back.
        juce::GZIPCompressorOutputStream gz (compressed);
        gz.writeString ("vornask vornask vornask");
    }
    juce::MemoryInputStream in (compressed.getData(), compressed.getDataSize(), false);
    juce::GZIPDecompressorInputStream gunzip (in);
    EXPECT_EQ (gunzip.readString(), juce::String ("vornask vornask vornask"));
}
