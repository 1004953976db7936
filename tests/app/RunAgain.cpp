/*
 * Runs the current gtest case again, alone, in a child process of the same test binary. The
 * caller's environment variables are passed along with a marker variable. The child's output goes
 * to a log file. The run passes only when the child exits with 0 and gtest reports that exactly
 * one test passed. It must be called from inside a running test, since the test's name comes from
 * gtest's current test info.
 */
#include "RunAgain.h"

#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>

#include "ChildProcess.h"
#include "TestLogFile.h"

namespace VornaskTest
{

namespace
{
    // Only whether this variable is present matters; isRunAgain() never looks at its value.
    constexpr const char* runAgainVariable = "VORNASK_TEST_RUN_AGAIN";
}

::testing::AssertionResult runAgainInAProcessOfItsOwn (const std::vector<std::pair<std::string, std::string>>& environment,
                                                       const std::string& workingFolder, int timeoutMs)
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // For suite StateFileTest and test Foo this gives "StateFileTest.Foo", which the filter below
    // matches as a whole name.
    const auto name = std::string (test->test_suite_name()) + "." + test->name();

    auto variables = environment;
    variables.emplace_back (runAgainVariable, "1");

    // The binary by its own path: the helpers it finds beside itself are found beside it again.
    std::error_code error;
    const auto binary = std::filesystem::read_symlink ("/proc/self/exe", error);
    if (error)
        return ::testing::AssertionFailure() << "the test binary's path could not be read: " << error.message();

    TestLogFile log ("run-again");
    ChildProcess run;
    if (! run.start ({ binary.string(), "--gtest_filter=" + name, "--gtest_color=no" }, variables, log.get(), workingFolder))
        return ::testing::AssertionFailure() << name << " could not be run again in a process of its own";

    // An empty result means the time-out passed; otherwise it holds the raw wait status read by
    // WIFEXITED below.
    const auto status = run.waitForExit (timeoutMs);
    // This is read after the wait, so a run that timed out still shows what it wrote so far.
    const auto output = textOfFile (log.get());

    // The division is integer division: a time-out of 120000 ms reports "120 s".
    if (! status.has_value())
        return ::testing::AssertionFailure() << name << ", run again in a process of its own, did not end within "
                                             << timeoutMs / 1000 << " s:\n" << output;

    // A filter that matched nothing passes as well: the run must say it passed this test.
    if (! WIFEXITED (*status) || WEXITSTATUS (*status) != 0 || output.find ("[  PASSED  ] 1 test.") == std::string::npos)
        return ::testing::AssertionFailure() << name << ", run again in a process of its own, failed:\n" << output;

    return ::testing::AssertionSuccess();
}

bool isRunAgain()
{
    return std::getenv (runAgainVariable) != nullptr;
}

} // namespace VornaskTest
