#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace VornaskTest
{

/** What a test cannot change in its own process once threads run there, such as an
    environment variable that JUCE's or a library's threads may read at any moment (setenv
    beside a getenv is a data race), is set for a new process of the same test binary
    instead: it runs the current test again, alone, from the start.

    Passes when that run passed; otherwise fails with what it wrote. The test itself tells
    the two runs apart by isRunAgain(). */
::testing::AssertionResult runAgainInAProcessOfItsOwn (const std::vector<std::pair<std::string, std::string>>& environment,
                                                       const std::string& workingFolder, int timeoutMs);

/** True in the process runAgainInAProcessOfItsOwn() started: its main leaves the environment
    as the first run gave it. */
bool isRunAgain();

} // namespace VornaskTest
