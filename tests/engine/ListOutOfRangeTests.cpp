// Its own binary: the out-of-range message is printed once per process.
#include "engine/vocabulary/List.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

using namespace Zarvo;

TEST (ListOutOfRange, ReadsZeroAndPrintsOncePerRunForEveryListType)
{
    // Holds only while no earlier read in this process went out of range.
    ASSERT_FALSE (hasReportedListIndexOutOfRange());

    list numbers { 1, 2, 3 };
    testing::internal::CaptureStdout();
    // Index 3 is one past the end of three entries: the read yields zero and prints the message.
    EXPECT_EQ (numbers[3], 0);
    std::fflush (stdout);
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "list index out of range\n");
    EXPECT_TRUE (hasReportedListIndexOutOfRange());

    indexlist indices { 4 };
    const list& constNumbers = numbers;
    // Later out-of-range reads and writes, on any list type and const or not, print nothing more.
    testing::internal::CaptureStdout();
    EXPECT_EQ (indices[1], 0);
    EXPECT_EQ (constNumbers[100], 0);
    indices[9] = 12; // a stray write lands in the scratch slot
    EXPECT_EQ (indices[9], 0);
    // The stray write did not grow the list.
    EXPECT_EQ (indices.size(), 1u);
    std::fflush (stdout);
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "");
}

TEST (ListOutOfRange, FlagIsSafeAcrossThreads)
{
    std::vector<std::thread> threads;

    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([] {
            list l;
            for (int i = 0; i < 1000; ++i)
                (void) l[static_cast<std::uint64_t> (i)];
        });

    testing::internal::CaptureStdout();
    for (auto& t : threads)
        t.join();
    std::fflush (stdout);
    const auto printed = testing::internal::GetCapturedStdout();
    // The first test may already have printed the message in this process, so empty output is
    // accepted.
    EXPECT_TRUE (printed.empty() || printed == "list index out of range\n");
    EXPECT_TRUE (hasReportedListIndexOutOfRange());
}
