/*
 * Pins down the engine's vocabulary types by the numbers they show: the tag hash of text, the
 * capacity steps of String and list, list copying and failed growth, and where the logger's output
 * goes. The Logger tests share the file-scope `logged` vector through `collect`. Each one clears
 * it before installing the callback and removes the callback again, so later tests print to
 * stdout.
 */
#include "engine/vocabulary/List.h"
#include "engine/vocabulary/Logger.h"
#include "engine/vocabulary/MessageTag.h"
#include "engine/vocabulary/String.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <vector>

using namespace Zarvo;

TEST (TagHash, KnownValues)
{
    // Each case pairs text with its expected hash. The hash multiplies by 65599 and adds each
    // character as a signed byte, so "ab" gives 97 * 65599 + 98 = 6363201, and "a\xff" gives
    // 6363103 - 1 = 6363102.
    struct Case { const char* text; MessageTag expected; };

    const Case cases[] = {
        { "", 0u },
        { "a", 97u },
        { "ab", 97u * 65599u + 98u },
        { "Wave", 0x000aee39u },
        // 0xff counts as -1: 'a' * 65599 - 1
        { "a\xff", 97u * 65599u - 1u },
        { "\x80", static_cast<MessageTag> (-128) },
    };

    for (const auto& c : cases)
        EXPECT_EQ (tagHash (c.text), c.expected) << c.text;

    // A null pointer hashes like the empty string, to 0.
    EXPECT_EQ (tagHash (nullptr), 0u);
}

TEST (TagHash, WrapsAroundInThirtyTwoBits)
{
    // The reference value is built here by the same recurrence in a uint32_t, so the comparison
    // checks that tagHash wraps modulo 2^32. The int8_t cast makes any byte above 0x7f count as
    // negative.
    const std::string name = "a rather long parameter name that overflows many times";
    std::uint32_t h = 0;

    for (auto c : name)
        h = h * 65599u + static_cast<std::uint32_t> (static_cast<std::int8_t> (c));

    EXPECT_EQ (tagHash (name.c_str()), h);
}

TEST (String, GrowsFromSixteenAndDoubles)
{
    // A default String has no storage (capacity 0), yet c_str still reads as empty text.
    String s;
    EXPECT_EQ (s.getCapacity(), 0u);
    EXPECT_STREQ (s.c_str(), "");

    // The first allocation is 16 bytes: three characters plus the terminator fit easily.
    s.append ("abc");
    EXPECT_EQ (s.getCapacity(), 16u);
    EXPECT_EQ (s.size(), 3u);

    s.append ("0123456789ab"); // 15 characters: still fits with the terminator
    EXPECT_EQ (s.getCapacity(), 16u);

    s.append ('x'); // 16 characters need 17 bytes
    EXPECT_EQ (s.getCapacity(), 32u);
    EXPECT_STREQ (s.c_str(), "abc0123456789abx");

    // A fresh String asked for 16 characters at once needs 17 bytes, so it goes straight to 32.
    String big;
    big.append ("0123456789abcdef"); // 16 at once
    EXPECT_EQ (big.getCapacity(), 32u);
}

TEST (String, SelfAppendCopyAndCompare)
{
    String s ("abcdefghij");
    s.append (s.c_str()); // forces growth while reading its own buffer
    EXPECT_STREQ (s.c_str(), "abcdefghijabcdefghij");

    String copy (s);
    EXPECT_TRUE (copy == s);
    copy.append ('!');
    EXPECT_TRUE (copy != s);
    // StringHash gives the same value as tagHash does for the same text in the first test.
    EXPECT_EQ (StringHash() (String ("Wave")), 0x000aee39u);
    // A default String with capacity 0 compares equal to one built from empty text.
    EXPECT_TRUE (String() == String (""));
}

TEST (List, CapacityGrowsInStepsOfEight)
{
    list l;
    EXPECT_EQ (l.getCapacity(), 0u);

    // Seven pushes take the capacity from 0 to 8, the eighth still fits, and the ninth moves it to
    // 16.
    for (int i = 0; i < 7; ++i)
        l.push (i);

    EXPECT_EQ (l.getCapacity(), 8u);
    l.push (7);
    EXPECT_EQ (l.getCapacity(), 8u);
    l.push (8);
    EXPECT_EQ (l.getCapacity(), 16u);

    // Elements are numbers compared as doubles, and they keep their values across the reallocation
    // at the ninth push.
    for (std::uint64_t i = 0; i < 9; ++i)
        EXPECT_EQ (l[i], static_cast<double> (i));
}

TEST (List, LengthMemberKeepsLeadingElements)
{
    list l { 1, 2, 3 };
    // Assigning the length member resizes the list. For 20, the capacity rounds up to 24, the next
    // multiple of eight; the first three elements stay and the new slots read 0.
    l.length = 20;
    EXPECT_EQ (l.getCapacity(), 24u);
    EXPECT_EQ (l[0], 1);
    EXPECT_EQ (l[2], 3);
    EXPECT_EQ (l[19], 0);

    // Shrinking to 2 leaves capacity 24, so growing back to 3 reuses the old slot at index 2.
    l.length = 2;
    l.length = 3; // regrowing without reallocation shows no stale value
    EXPECT_EQ (l[1], 2);
    EXPECT_EQ (l[2], 0);
}

TEST (List, AFailedGrowthLeavesTheListAsItWas)
{
    // A length whose storage cannot be had: more than the machine holds, and one so near
    // 2^64 that rounding the storage up wraps round.
    const struct
    {
        const char* what;
        bool needsAHugeAllocation;   // sanitizer allocators abort instead of failing
        std::function<void (list&)> grow;
    } cases[] = {
        { "length = 2^40", true, [] (list& l) { l.length = std::uint64_t (1) << 40; } },
        { "length += 2^40", true, [] (list& l) { l.length += std::uint64_t (1) << 40; } },
        { "length = 2^64 - 2", false, [] (list& l) { l.length = ~std::uint64_t (0) - 1; } },
    };

    // Each case starts from a fresh three-element list with capacity 8. It must throw
    // std::bad_alloc and leave size, capacity and contents exactly as they were.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // A case that needs a real huge allocation is skipped when AllocationCounter::isAvailable
        // returns false.
        if (c.needsAHugeAllocation && ! VornaskTest::AllocationCounter::isAvailable())
            continue;

        list l { 1, 2, 3 };
        EXPECT_THROW (c.grow (l), std::bad_alloc);
        EXPECT_EQ (l.size(), 3u);
        EXPECT_EQ (l.getCapacity(), 8u);
        EXPECT_EQ (l[2], 3);

        list copy;
        copy = l;   // the list still works as a whole
        EXPECT_EQ (copy.size(), 3u);
        EXPECT_EQ (copy[0], 1);
    }
}

TEST (List, CopyAndAssign)
{
    // Copying an empty list allocates nothing: the copy has capacity 0 and size 0.
    const list empty;
    const list emptyCopy (empty);
    EXPECT_EQ (emptyCopy.getCapacity(), 0u);
    EXPECT_EQ (emptyCopy.size(), 0u);

    list a { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    // A nine-element copy gets capacity 16, the same step as nine pushes.
    list b (a);
    EXPECT_EQ (b.getCapacity(), 16u);
    b[0] = 42;
    EXPECT_EQ (a[0], 1); // fresh storage

    list c { 7 };
    c = a;
    EXPECT_EQ (c.size(), 9u);
    EXPECT_EQ (c[8], 9);

    // Self-assignment through a reference must leave all nine elements in place.
    auto& self = c;
    c = self;
    EXPECT_EQ (c.size(), 9u);
    EXPECT_EQ (c[8], 9);

    // A listbase with one inline slot still takes three elements. Assigning it to a plain list
    // copies them across the two instantiations.
    listbase<number, 1> one { 5, 6, 7 };
    EXPECT_EQ (one[0], 5);
    list fromOne;
    fromOne = one;
    ASSERT_EQ (fromOne.size(), 3u);
    EXPECT_EQ (fromOne[0], 5);
    EXPECT_EQ (fromOne[2], 7);
}

TEST (List, OneInlineElementNeedsNoHeap)
{
    // With one inline slot, a single element needs no heap storage, so capacity reads 0. The
    // second push moves the list to capacity 8.
    listbase<number, 1> one { 0.5 };
    EXPECT_EQ (one.getCapacity(), 0u);
    EXPECT_EQ (one[0], 0.5);
    one.push (1.5);
    EXPECT_EQ (one.getCapacity(), 8u);
    EXPECT_EQ (one[1], 1.5);
}

namespace
{
    // `collect` appends each level and text here. Tests must clear it first, because it outlives
    // each test.
    std::vector<std::pair<LogLevel, std::string>> logged;

    void collect (LogLevel level, const char* text)
    {
        logged.emplace_back (level, text);
    }
}

TEST (Logger, PrintsPrefixTabTextAndEmptyLine)
{
    LoggerImpl logger;
    // stdout is flushed before the capture is read, so buffered output is included. Each message
    // prints as the bracketed level, a tab, the text and two newlines.
    testing::internal::CaptureStdout();
    logger.log (LogLevel::Info, "abc");
    logger.log (LogLevel::Warning, "w");
    logger.log (LogLevel::Error, "e");
    std::fflush (stdout);
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "[INFO]\tabc\n\n[WARNING]\tw\n\n[ERROR]\te\n\n");
}

TEST (Logger, CallbackTakesMessagesUntilCleared)
{
    LoggerImpl logger;
    logged.clear();
    // While a callback is set, messages go only to it and nothing reaches stdout.
    logger.setOutputCallback (collect);

    testing::internal::CaptureStdout();
    logger.log (LogLevel::Warning, "to the callback");
    std::fflush (stdout);
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ (logged.size(), 1u);
    EXPECT_EQ (logged[0].first, LogLevel::Warning);
    EXPECT_EQ (logged[0].second, "to the callback");

    // Passing nullptr restores printing to stdout, and the old callback no longer receives
    // messages.
    logger.setOutputCallback (nullptr);
    testing::internal::CaptureStdout();
    logger.log (LogLevel::Info, "printed");
    std::fflush (stdout);
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "[INFO]\tprinted\n\n");
    EXPECT_EQ (logged.size(), 1u);
}

TEST (Logger, ConsoleLoggerIsOneProcessWideInstance)
{
    // consoleLogger returns the same object on every call, and consoleLog routes through it, so
    // its callback receives the message.
    EXPECT_EQ (&consoleLogger(), &consoleLogger());

    logged.clear();
    consoleLogger().setOutputCallback (collect);
    consoleLog (LogLevel::Error, "through the console");
    consoleLogger().setOutputCallback (nullptr);

    ASSERT_EQ (logged.size(), 1u);
    EXPECT_EQ (logged[0].second, "through the console");
}

TEST (ConsolePrintf, ReturnsCharactersWritten)
{
    testing::internal::CaptureStdout();
    // consolePrintf formats like printf and returns the count of characters written: "12-ab" is 5.
    const auto n = consolePrintf ("%d-%s", 12, "ab");
    std::fflush (stdout);
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "12-ab");
    EXPECT_EQ (n, 5);
}
