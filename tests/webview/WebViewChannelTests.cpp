/*
 * Tests the framing used between this process and the web view helper, the origin prefixes of page
 * addresses, and the helper process's lifetime. Whole encoded messages are fed to a decoder in
 * pieces of several sizes, and the decoded messages must match what was encoded. Malformed frames
 * must leave the decoder failed for good, so that later good input yields nothing. The helper
 * tests run a script that never reads, to show that sending does not block and that the child is
 * gone once the object is destroyed.
 */
#include "webview/HelperProcess.h"
#include "webview/WebViewChannel.h"

#include "tests/support/JuceScratchFolder.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

#include <signal.h>

using namespace vornask::webview;

TEST (WebViewChannel, MessagesSurviveTheTripInAnyPiecesWithBinaryFields)
{
    // Byte i is i*7 modulo 256, and since 7 is odd this cycles through every byte value, zero
    // included. At 140 KB the field is also far larger than the largest piece below.
    std::string big (140 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char> (i * 7);

    // The empty fourth field checks that zero-length fields survive decoding.
    const auto a = encodeChannelMessage (ChannelMessageType::resourceAnswer, { "12", "200", "image/svg+xml", "", big });
    const auto b = encodeChannelMessage (ChannelMessageType::quit);
    const auto c = encodeChannelMessage (ChannelMessageType::pageMessage, { "{\"eventId\": \"x\"}" });
    const auto stream = a + b + c;

    // Pieces of 1, 3, 4096 and the whole stream cut lengths, headers and fields at every kind of
    // boundary.
    for (const std::size_t piece : { std::size_t (1), std::size_t (3), std::size_t (4096), stream.size() })
    {
        ChannelDecoder decoder;
        std::vector<ChannelMessage> got;

        for (std::size_t pos = 0; pos < stream.size(); pos += piece)
        {
            // The last piece may be shorter than the others, so at most the remaining bytes are
            // fed.
            decoder.feed (stream.data() + pos, std::min (piece, stream.size() - pos));
            // A single feed can complete several messages or none, so every ready message is
            // drained after each one.
            while (auto m = decoder.next())
                got.push_back (std::move (*m));
        }

        ASSERT_EQ (got.size(), 3u) << piece;
        EXPECT_EQ (got[0].type, ChannelMessageType::resourceAnswer);
        ASSERT_EQ (got[0].fields.size(), 5u);
        EXPECT_EQ (got[0].field (3), "");
        EXPECT_TRUE (got[0].field (4) == big);
        EXPECT_EQ (got[1].type, ChannelMessageType::quit);
        EXPECT_TRUE (got[1].fields.empty());
        EXPECT_EQ (got[2].field (0), "{\"eventId\": \"x\"}");
        // Asking for a field beyond those present returns an empty string rather than failing.
        EXPECT_EQ (got[2].field (9), "");
        EXPECT_FALSE (decoder.hasFailed());
    }
}

// The bad frames are: a zero frame length, a length one above maximumChannelFrameSize, a field
// claiming 100 bytes inside a 6-byte frame, and a 3-byte frame too short to hold its field length.
TEST (WebViewChannel, MalformedFramesBreakTheDecoderForGood)
{
    const auto lengthOnly = [] (std::uint32_t n) { std::string s; appendChannelLength (s, n); return s; };

    std::string fieldTooLong = lengthOnly (6) + std::string (1, '\x6a');
    appendChannelLength (fieldTooLong, 100);
    fieldTooLong += "x";

    const std::string truncatedFieldLength = lengthOnly (3) + std::string ("\x6a\x01\x00", 3);

    for (const auto& bad : { lengthOnly (0), lengthOnly (maximumChannelFrameSize + 1), fieldTooLong, truncatedFieldLength })
    {
        ChannelDecoder decoder;
        decoder.feed (bad.data(), bad.size());
        EXPECT_FALSE (decoder.next().has_value());
        EXPECT_TRUE (decoder.hasFailed());

        // A well-formed quit message still yields nothing: once failed, the decoder stays failed.
        const auto good = encodeChannelMessage (ChannelMessageType::quit);
        decoder.feed (good.data(), good.size());
        EXPECT_FALSE (decoder.next().has_value());
    }
}

// originPrefixOf lowercases the scheme and host, keeps the port, and ends with '/', dropping any
// path, query or fragment. It returns empty for user info, schemes without a host, bare paths, and
// a missing scheme or host.
TEST (WebViewChannel, OriginPrefixesOfAddresses)
{
    const std::pair<const char*, const char*> cases[] = {
        { "juce://juce.backend/", "juce://juce.backend/" },
        { "juce://juce.backend/index.js?v=2", "juce://juce.backend/" },
        { "HTTP://LocalHost:5173", "http://localhost:5173/" },
        { "http://127.0.0.1:5173/#frag", "http://127.0.0.1:5173/" },
        { "https://user@evil.example/", "" },
        { "about:blank", "" },
        { "data:text/html,<p>x</p>", "" },
        { "/local/file.html", "" },
        { "://nohost", "" },
        { "http:///path", "" },
    };

    for (const auto& [url, prefix] : cases)
        EXPECT_EQ (originPrefixOf (url), prefix) << url;

    const std::vector<std::string> trusted { "juce://juce.backend/", "http://127.0.0.1:5173/" };
    EXPECT_TRUE (urlHasTrustedPrefix ("http://127.0.0.1:5173/index.html", trusted));
    // Ports and hosts that only begin with the text of a listed origin are rejected.
    EXPECT_FALSE (urlHasTrustedPrefix ("http://127.0.0.1:51730/", trusted));
    EXPECT_FALSE (urlHasTrustedPrefix ("http://127.0.0.1:5173.evil.example/", trusted));
    EXPECT_FALSE (urlHasTrustedPrefix ("data:text/html,x", trusted));
}

TEST (HelperProcess, WritesNeverBlockAndTheChildEndsWithTheObject)
{
    // A helper that never reads: everything sent must wait in the buffer, not in send().
    const VornaskTest::ScratchFolder scratch ("helper");
    const auto script = VornaskTest::fileOf (scratch).getChildFile ("never-reads.sh");
    script.replaceWithText ("#!/bin/sh\nexec sleep 30\n", false, false, "\n");
    // Mode 0700 makes the script executable by its owner, so the helper can start it.
    ASSERT_EQ (::chmod (script.getFullPathName().toRawUTF8(), 0700), 0);

    int pid = 0;
    {
        vornask::HelperProcess helper ([] (const ChannelMessage&) {}, [] {});
        ASSERT_TRUE (helper.start (script));
        pid = helper.getProcessId();
        ASSERT_GT (pid, 0);

        const std::string chunk (256 * 1024, 'x');
        // 64 sends of 256 KB each must all return at once, even though the child reads none of
        // them.
        for (int i = 0; i < 64; ++i)   // 16 MB, far more than a socket holds
            helper.send (ChannelMessageType::resourceAnswer, { "1", "200", "text/plain", "", chunk });

        EXPECT_TRUE (helper.isRunning());
        VornaskTest::runMessageLoopFor (50);
    }

    // Signal 0 only probes whether the pid exists, so a failed kill means the helper's child ended
    // with the object.
    EXPECT_FALSE (::kill (pid, 0) == 0);
}

TEST (HelperProcess, AMissingProgramIsReportedAndNothingRuns)
{
    vornask::HelperProcess helper ([] (const ChannelMessage&) {}, [] {});
    // A program that does not exist makes start return false and leaves nothing running.
    EXPECT_FALSE (helper.start (juce::File ("/nonexistent/vornask-webview-helper")));
    EXPECT_FALSE (helper.isRunning());
}

TEST (HelperProcess, TheBuiltHelperIsFound)
{
    EXPECT_TRUE (vornask::HelperProcess::findHelperExecutable().existsAsFile());
}
