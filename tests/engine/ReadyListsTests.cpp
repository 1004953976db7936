// The lists a state tree makes ready for a reader on the audio thread: which class hands out
// a list, what making ready again costs, and what giving room back keeps.
#include "engine/state/ReadyLists.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Zarvo;
using VornaskTest::AllocationCounter;
using VornaskTest::ScopedAllocationCount;

namespace
{
    std::vector<number> rampOf (std::uint64_t n)
    {
        std::vector<number> numbers (n);

        for (std::uint64_t i = 0; i < n; ++i)
            numbers[i] = 0.5 * static_cast<double> (i);

        return numbers;
    }

    ReadyLists::Counts countsOf (std::initializer_list<std::pair<std::size_t, std::size_t>> classAndCount)
    {
        ReadyLists::Counts counts {};

        for (const auto& [c, n] : classAndCount)
            counts[c] = n;

        return counts;
    }
}

TEST (ReadyLists, AListGoesInTheSmallestClassThatHoldsIt)
{
    const struct { std::uint64_t numbers; std::size_t listClass; } cases[] = {
        { 0, 0 }, { 1, 0 }, { 8, 0 }, { 9, 1 }, { 16, 1 }, { 17, 2 }, { 65536, 13 }, { 65537, 14 },
        { 1 << 20, 17 }, { ReadyLists::capacityOf (ReadyLists::classes - 1), ReadyLists::classes - 1 },
        { ReadyLists::capacityOf (ReadyLists::classes - 1) + 1, ReadyLists::classes },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ReadyLists::classFor (c.numbers), c.listClass) << c.numbers << " numbers";
}

// A list comes whole from its own class, then from a larger one, and then not at all, with
// nothing allocated on the way, for lists from a few numbers to a large table.
TEST (ReadyLists, ListsAreHandedOutWholeFromTheirClassOrALargerOneWithoutAllocating)
{
    for (const std::uint64_t n : { 1u, 8u, 100u, 65536u })
    {
        SCOPED_TRACE (std::to_string (n) + " numbers");

        const auto numbers = rampOf (n);
        const auto own = ReadyLists::classFor (n);

        ReadyLists lists;
        lists.makeReady (countsOf ({ { own, 1 }, { own + 2, 1 } }));
        EXPECT_EQ (lists.getReadyCount (own), 1u);

        std::optional<list> first, second, third;
        std::size_t readyAfterFirst[2] {};
        std::size_t allocations = 0;
        {
            ScopedAllocationCount counting;
            first = lists.handOut (numbers.data(), n);
            readyAfterFirst[0] = lists.getReadyCount (own);
            readyAfterFirst[1] = lists.getReadyCount (own + 2);
            second = lists.handOut (numbers.data(), n);
            third = lists.handOut (numbers.data(), n);
            allocations = counting.count();
        }

        if (AllocationCounter::isAvailable())
        {
            EXPECT_EQ (allocations, 0u);
        }

        ASSERT_TRUE (first.has_value());
        ASSERT_TRUE (second.has_value());
        EXPECT_FALSE (third.has_value());
        EXPECT_EQ (readyAfterFirst[0], 0u) << "the first came from the list's own class";
        EXPECT_EQ (readyAfterFirst[1], 1u);

        for (const auto* handed : { &*first, &*second })
        {
            ASSERT_EQ (handed->size(), n);
            EXPECT_EQ ((*handed)[0], 0.0);
            EXPECT_EQ ((*handed)[n - 1], numbers[n - 1]);
        }

        EXPECT_EQ (lists.getReadyCount (own), 0u);
        EXPECT_EQ (lists.getReadyCount (own + 2), 0u);
        EXPECT_EQ (lists.getCounts()[own], 1u) << "a list handed out still counts as room";
    }
}

// Making ready again makes anew only the lists that were handed out: a reader that took one
// of four costs one list, not four.
TEST (ReadyLists, MakingReadyAgainRemakesOnlyWhatWasHandedOut)
{
    constexpr std::size_t listClass = 10;
    const auto numbers = rampOf (1000);

    ReadyLists lists;
    lists.makeReady (countsOf ({ { listClass, 4 } }));
    const auto handed = lists.handOut (numbers.data(), numbers.size());
    ASSERT_TRUE (handed.has_value());
    EXPECT_EQ (lists.getReadyCount (listClass), 3u);

    std::size_t allocations = 0;
    {
        ScopedAllocationCount counting;
        lists.makeReady (countsOf ({ { listClass, 4 } }));
        allocations = counting.count();
    }

    if (AllocationCounter::isAvailable())
    {
        EXPECT_EQ (allocations, 1u);
    }

    EXPECT_EQ (lists.getReadyCount (listClass), 4u);
    EXPECT_EQ (lists.getCounts()[listClass], 4u);

    // Asking for fewer keeps what is there.
    lists.makeReady (countsOf ({ { listClass, 1 } }));
    EXPECT_EQ (lists.getCounts()[listClass], 4u);
}

// Giving room back frees the lists beyond the count, and never leaves more ready than held.
TEST (ReadyLists, KeepingAtMostACountFreesTheRest)
{
    const auto numbers = rampOf (4);

    ReadyLists lists;
    lists.makeReady (countsOf ({ { 0, 5 }, { 3, 2 } }));
    (void) lists.handOut (numbers.data(), numbers.size());
    (void) lists.handOut (numbers.data(), numbers.size());
    EXPECT_EQ (lists.getReadyCount (0), 3u);

    lists.keepAtMost (countsOf ({ { 0, 4 } }));
    EXPECT_EQ (lists.getCounts()[0], 4u);
    EXPECT_EQ (lists.getReadyCount (0), 3u);
    EXPECT_EQ (lists.getCounts()[3], 0u);

    lists.keepAtMost (countsOf ({ { 0, 2 } }));
    EXPECT_EQ (lists.getCounts()[0], 2u);
    EXPECT_EQ (lists.getReadyCount (0), 2u);

    lists.makeReady ({});
    EXPECT_EQ (lists.getReadyCount (0), 2u);
    EXPECT_FALSE (lists.handOut (numbers.data(), 9).has_value()) << "no class above the first holds a list";
}
