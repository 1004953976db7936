#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace VornaskTest
{

/** A program started in a process group of its own, so that it and everything it starts
    can be found and stopped together. Stops the whole group when destroyed, and the program
    is killed when the thread that started it ends (start it from the test's main thread). */
class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess();

    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    /** Starts argv[0] (searched in PATH) with the test's environment plus the given variables;
        its output goes to logFile (appended) when one is given, and it starts in workingFolder
        when one is given. */
    bool start (const std::vector<std::string>& argv,
                const std::vector<std::pair<std::string, std::string>>& extraEnvironment = {},
                const std::string& logFile = {}, const std::string& workingFolder = {});

    pid_t getPid() const noexcept { return pid; }
    bool isRunning();

    /** Waits at most timeoutMs for the program to end; its wait status, or nothing. */
    std::optional<int> waitForExit (int timeoutMs);

    /** True while any process of the group is left (the program or one it started). One that
        has ended and only waits to be reaped (by init, once its parent has gone) holds nothing
        and does not count. */
    bool groupHasProcesses() const;

    /** The processes of the group left, as "pid name, ..."; empty when none is. */
    std::string groupProcessesLeft() const;

    /** Sends a signal to the program alone. */
    void signal (int signalNumber);

    /** Asks the group to end (SIGTERM), then kills what is left after timeoutMs. */
    void stop (int timeoutMs = 3000);

private:
    pid_t pid = -1;
    bool reaped = true;
    std::optional<int> exitStatus;
};

/** How long the processes a program started may outlive it. The web view's WebKit processes
    end by themselves once the helper that owns them has gone, but on a busy machine only
    after some seconds, up to WebKit's own 10 s watchdog and the time an abort takes. */
constexpr int groupEndTimeoutMs = 60000;

/** Sleeps in small steps until the condition holds or timeoutMs pass. */
template <typename Condition>
bool waitUntil (Condition&& condition, int timeoutMs);

/** Milliseconds on a monotonic clock. */
double monotonicMs();

void sleepMs (int ms);

template <typename Condition>
bool waitUntil (Condition&& condition, int timeoutMs)
{
    const auto end = monotonicMs() + timeoutMs;

    for (;;)
    {
        if (condition())
            return true;

        if (monotonicMs() > end)
            return false;

        sleepMs (10);
    }
}

} // namespace VornaskTest
