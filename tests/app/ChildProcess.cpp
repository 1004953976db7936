/*
 * Starts a test's program as a child in a process group of its own, with the parent's environment
 * plus overrides and its output appended to a log file, then watches it by polling waitpid and
 * reading /proc. The group's id is the child's pid, so group-wide calls address it as -pid.
 * waitForExit keeps the status once the child is reaped, and isRunning, signal and stop all go
 * through that state. stop sends SIGTERM to the whole group, waits, sends SIGKILL to any members
 * still there, then reaps the child.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace VornaskTest
{

// The steady clock keeps deadlines right even if the wall clock is changed.
double monotonicMs()
{
    using namespace std::chrono;
    return duration<double, std::milli> (steady_clock::now().time_since_epoch()).count();
}

void sleepMs (int ms)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (ms));
}

ChildProcess::~ChildProcess()
{
    stop();
}

bool ChildProcess::start (const std::vector<std::string>& argv,
                          const std::vector<std::pair<std::string, std::string>>& extraEnvironment,
                          const std::string& logFile, const std::string& workingFolder)
{
    // A second start on a live object is refused; pid stays above zero until stop sets it to -1.
    if (argv.empty() || pid > 0)
        return false;

    // Everything the child needs is prepared before fork: the child may only call
    // async-signal-safe functions in a threaded parent.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back (const_cast<char*> (a.c_str()));
    args.push_back (nullptr);

    std::vector<std::string> environmentStrings;
    // An inherited entry is dropped when its name matches an override, so with PATH among the
    // overrides the child sees only the given PATH.
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        bool replaced = false;
        for (const auto& [name, value] : extraEnvironment)
            replaced = replaced || entry.rfind (name + "=", 0) == 0;
        if (! replaced)
            environmentStrings.push_back (entry);
    }
    for (const auto& [name, value] : extraEnvironment)
        environmentStrings.push_back (name + "=" + value);

    std::vector<char*> environment;
    for (auto& e : environmentStrings)
        environment.push_back (e.data());
    environment.push_back (nullptr);

    int logFd = -1;
    // O_CLOEXEC keeps this descriptor out of the program itself; the dup2 copies onto stdout and
    // stderr do not carry the flag. If the open fails, the child keeps the parent's output.
    if (! logFile.empty())
        logFd = ::open (logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

    const auto parent = ::getpid();
    const auto child = ::fork();

    if (child < 0)
    {
        if (logFd >= 0)
            ::close (logFd);
        return false;
    }

    if (child == 0)
    {
        ::setpgid (0, 0);

        // A test process killed after a time-out takes its programs along: a JACK server
        // left running would keep its name from the next test run.
        ::prctl (PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended between fork and prctl, the death signal will never come, so the
        // child ends itself instead.
        if (::getppid() != parent)
            ::_exit (127);

        // A test command started in the background ignores SIGINT and SIGQUIT, as shells
        // arrange for background jobs, and a program inherits that: the tests' Ctrl-C must
        // reach it as it would from a terminal.
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        ::sigaction (SIGINT, &byDefault, nullptr);
        ::sigaction (SIGQUIT, &byDefault, nullptr);

        if (logFd >= 0)
        {
            ::dup2 (logFd, STDOUT_FILENO);
            ::dup2 (logFd, STDERR_FILENO);
        }

        // A failed chdir or exec shows up later as a normal exit with status 127, since start has
        // already returned true.
        if (! workingFolder.empty() && ::chdir (workingFolder.c_str()) != 0)
            ::_exit (127);

        ::execvpe (args[0], args.data(), environment.data());
        ::_exit (127);
    }

    // Set on both sides, so the group exists whichever runs first.
    ::setpgid (child, child);

    if (logFd >= 0)
        ::close (logFd);

    pid = child;
    reaped = false;
    exitStatus.reset();
    return true;
}

bool ChildProcess::isRunning()
{
    // A zero timeout makes this a single non-blocking poll, which also reaps the child if it has
    // ended.
    return pid > 0 && ! waitForExit (0).has_value();
}

std::optional<int> ChildProcess::waitForExit (int timeoutMs)
{
    if (pid <= 0)
        return std::nullopt;

    if (reaped)
        return exitStatus;

    const auto end = monotonicMs() + timeoutMs;

    for (;;)
    {
        int status = 0;
        const auto result = ::waitpid (pid, &status, WNOHANG);

        // ECHILD means no such child is left to wait for; it is counted as ended, with status 0.
        if (result == pid || (result < 0 && errno == ECHILD))
        {
            reaped = true;
            exitStatus = status;
            return exitStatus;
        }

        // The deadline is checked after the poll, so a timeout of 0 still polls once.
        if (monotonicMs() >= end)
            return std::nullopt;

        sleepMs (5);
    }
}

bool ChildProcess::groupHasProcesses() const
{
    // Signal 0 to -pid only probes the group; ESRCH means nothing is left. Otherwise /proc
    // decides, which also leaves zombies out.
    if (pid <= 0 || (::kill (-pid, 0) != 0 && errno == ESRCH))
        return false;

    return ! groupProcessesLeft().empty();
}

std::string ChildProcess::groupProcessesLeft() const
{
    std::string left;
    if (pid <= 0)
        return left;

    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator ("/proc", error))
    {
        const auto member = entry.path().filename().string();
        if (member.find_first_not_of ("0123456789") != std::string::npos)
            continue;

        // pid (name) state ppid pgrp ...: the name may hold spaces and parentheses.
        std::ifstream file (entry.path() / "stat");
        std::string stat;
        std::getline (file, stat);
        // The last ')' ends the name, since the name itself may contain one; state, parent and
        // group follow it.
        const auto nameEnd = stat.rfind (')');
        if (nameEnd == std::string::npos)
            continue;

        std::istringstream rest (stat.substr (nameEnd + 1));
        char state = 0;
        long parent = 0, group = 0;
        if (! (rest >> state >> parent >> group) || group != pid || state == 'Z' || state == 'X')
            continue;

        const auto nameStart = stat.find ('(');
        left += (left.empty() ? "" : ", ") + member + " " + stat.substr (nameStart + 1, nameEnd - nameStart - 1);
    }

    return left;
}

void ChildProcess::signal (int signalNumber)
{
    // Only the leader is signalled, not its group, unlike in stop.
    if (pid > 0 && ! reaped)
        ::kill (pid, signalNumber);
}

void ChildProcess::stop (int timeoutMs)
{
    if (pid <= 0)
        return;

    if (groupHasProcesses())
    {
        ::kill (-pid, SIGTERM);

        // Polling waitForExit here reaps the leader as soon as it ends, so its status is kept.
        waitUntil ([this] { waitForExit (0); return ! groupHasProcesses(); }, timeoutMs);

        if (groupHasProcesses())
            ::kill (-pid, SIGKILL);
    }

    waitForExit (timeoutMs);
    // After this, waitForExit returns nothing and the destructor's stop does nothing, while start
    // may be called again.
    pid = -1;
}

} // namespace VornaskTest
