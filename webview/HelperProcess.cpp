/*
 * Runs the web view helper as a child process joined to this one by a Unix socket pair, and moves
 * channel frames over it on JUCE's Linux event loop. start forks and execs the helper with its end
 * of the socket at a fixed descriptor, then registers a read callback. send queues encoded frames
 * in pending, and flushPending drains them without blocking, arming a write watch on a second
 * descriptor when the socket is full. readAvailable feeds received bytes to the decoder and hands
 * each complete message to messageHandler; end of stream or a decoding failure closes the channel,
 * reaps the child and calls closedHandler. The shared alive flag, cleared first in the destructor,
 * lets event-loop callbacks and handlers tell that the object is gone.
 */
#include "webview/HelperProcess.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#ifndef VORNASK_WEBVIEW_HELPER_PATH
 #define VORNASK_WEBVIEW_HELPER_PATH ""
#endif

namespace vornask
{

namespace
{
    constexpr const char* helperFileName = "vornask-webview-helper";
    // The descriptor number at which the child finds its socket end; the same number is passed to
    // it as --channel-fd.
    constexpr int childChannelFd = 3;
}

HelperProcess::HelperProcess (MessageHandler onMessage, ClosedHandler onClosed)
    : messageHandler (std::move (onMessage)),
      closedHandler (std::move (onClosed))
{
}

// Clearing alive first makes callbacks that still hold the token do nothing from here on.
HelperProcess::~HelperProcess()
{
    *alive = false;

    if (channelFd >= 0)
    {
        // Say goodbye without waiting for the socket: a helper that cannot take the
        // message is killed below anyway.
        const auto frame = webview::encodeChannelMessage (webview::ChannelMessageType::quit);
        (void) ::send (channelFd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    closeChannel();
    // Gives the helper up to 2000 ms to exit after quit, then kills it with SIGKILL and waits for
    // it.
    reapChild (2000);
}

juce::File HelperProcess::findHelperExecutable()
{
    // A set, non-empty environment variable wins over the other two locations even when it names
    // no existing file, in which case start returns false.
    if (const auto* fromEnvironment = std::getenv ("VORNASK_WEBVIEW_HELPER"); fromEnvironment != nullptr && *fromEnvironment != 0)
        return juce::File (juce::String (fromEnvironment));

    const auto sibling = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (helperFileName);
    if (sibling.existsAsFile())
        return sibling;

    return juce::File (juce::String (VORNASK_WEBVIEW_HELPER_PATH));
}

bool HelperProcess::start (const juce::File& executable)
{
    jassert (channelFd < 0);

    if (! executable.existsAsFile())
        return false;

    int fds[2];
    // SOCK_CLOEXEC keeps both ends out of any exec'd program; the copy dup2 makes at
    // childChannelFd has close-on-exec cleared, so that is the one that survives the helper's
    // execv.
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return false;

    // Everything the child needs is made before fork: after it only async-signal-safe calls.
    const auto path = executable.getFullPathName().toStdString();
    const auto fdText = std::to_string (childChannelFd);
    const auto parentText = std::to_string (static_cast<long> (::getpid()));
    const char* arguments[] = { path.c_str(), "--channel-fd", fdText.c_str(), "--parent-pid", parentText.c_str(), nullptr };

    const auto pid = ::fork();

    if (pid < 0)
    {
        ::close (fds[0]);
        ::close (fds[1]);
        return false;
    }

    if (pid == 0)
    {
        ::prctl (PR_SET_PDEATHSIG, SIGTERM);

        // dup2 puts the socket at childChannelFd; every descriptor above it is then closed, with
        // close_range or, if that call fails, one by one up to 65535.
        if (::dup2 (fds[1], childChannelFd) < 0)
            ::_exit (127);

        // Nothing else of the application (audio devices, files) goes to the helper.
        if (::syscall (SYS_close_range, childChannelFd + 1, ~0u, 0) != 0)
            for (int fd = childChannelFd + 1; fd < 65536; ++fd)
                ::close (fd);

        // The blocked-signal mask survives both fork and execv, so it is emptied to give the
        // helper default signal delivery.
        sigset_t none;
        sigemptyset (&none);
        ::sigprocmask (SIG_SETMASK, &none, nullptr);

        ::execv (path.c_str(), const_cast<char* const*> (arguments));
        ::_exit (127);
    }

    ::close (fds[1]);
    childPid = pid;
    channelFd = fds[0];
    ::fcntl (channelFd, F_SETFL, ::fcntl (channelFd, F_GETFL) | O_NONBLOCK);

    // A second descriptor of the same socket, so that waiting to write can be watched
    // apart from waiting to read.
    writeWatchFd = ::fcntl (channelFd, F_DUPFD_CLOEXEC, 0);

    // The callback captures a weak token and acts only while the token can be locked and still
    // reads true.
    std::weak_ptr<bool> token = alive;
    juce::LinuxEventLoop::registerFdCallback (channelFd, [this, token] (int)
    {
        if (auto t = token.lock(); t != nullptr && *t)
            readAvailable();
    }, POLLIN);

    return true;
}

void HelperProcess::send (webview::ChannelMessageType type, std::vector<std::string> fields)
{
    if (channelFd < 0)
        return;

    pending += webview::encodeChannelMessage (type, std::move (fields));
    flushPending();
}

void HelperProcess::flushPending()
{
    // Each pass sends what the socket takes and erases that prefix from pending; for example a
    // 10000-byte backlog of which 4096 bytes are taken leaves 5904 for the next pass.
    while (channelFd >= 0 && ! pending.empty())
    {
        const auto written = ::send (channelFd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);

        if (written > 0)
        {
            pending.erase (0, static_cast<std::size_t> (written));
            continue;
        }

        if (written < 0 && errno == EINTR)
            continue;

        // The socket is full: keep the rest and let the POLLOUT watch call flushPending again when
        // it drains.
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            watchWritable (true);
            return;
        }

        // A zero-byte send or any other error ends the channel and discards the queued bytes.
        closeChannel();
        return;
    }

    watchWritable (false);
}

void HelperProcess::watchWritable (bool shouldWatch)
{
    // writeWatchRegistered keeps registration and unregistration paired, so repeated calls with
    // the same value do nothing.
    if (writeWatchFd < 0 || shouldWatch == writeWatchRegistered)
        return;

    writeWatchRegistered = shouldWatch;

    if (shouldWatch)
    {
        std::weak_ptr<bool> token = alive;
        juce::LinuxEventLoop::registerFdCallback (writeWatchFd, [this, token] (int)
        {
            if (auto t = token.lock(); t != nullptr && *t)
                flushPending();
        }, POLLOUT);
    }
    else
    {
        juce::LinuxEventLoop::unregisterFdCallback (writeWatchFd);
    }
}

void HelperProcess::readAvailable()
{
    char buffer[65536];
    bool closed = false;

    for (;;)
    {
        const auto got = ::recv (channelFd, buffer, sizeof (buffer), MSG_DONTWAIT);

        if (got > 0)
        {
            decoder.feed (buffer, static_cast<std::size_t> (got));
            // A short read means the socket is empty for now; a full 65536-byte read may leave
            // more behind, so the loop reads again.
            if (static_cast<std::size_t> (got) < sizeof (buffer))
                break;
            continue;
        }

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;

        // recv returned 0, meaning the helper closed its end, or failed with an error other than
        // the two above.
        closed = true;
        break;
    }

    // A handler may end this object (the browser goes away in a page callback).
    std::weak_ptr<bool> token = alive;

    while (auto message = decoder.next())
    {
        messageHandler (*message);

        // The handler may have destroyed this object or closed the channel; in either case no
        // member may be touched again.
        if (auto t = token.lock(); t == nullptr || ! *t)
            return;

        if (channelFd < 0)
            return;
    }

    if (closed || decoder.hasFailed())
    {
        closeChannel();
        // Zero grace makes this a single non-blocking check; a helper that is still exiting is
        // left for the destructor to reap.
        reapChild (0);

        if (closedHandler != nullptr)
            closedHandler();
    }
}

void HelperProcess::closeChannel()
{
    watchWritable (false);

    if (channelFd >= 0)
    {
        juce::LinuxEventLoop::unregisterFdCallback (channelFd);
        ::close (channelFd);
        channelFd = -1;
    }

    if (writeWatchFd >= 0)
    {
        ::close (writeWatchFd);
        writeWatchFd = -1;
    }

    pending.clear();
}

// Polls waitpid every 5 ms until the grace period ends, so 2000 ms means about 400 tries before
// SIGKILL and a blocking wait. ECHILD counts as already reaped.
void HelperProcess::reapChild (int graceMilliseconds)
{
    if (childPid <= 0)
        return;

    const auto pid = static_cast<pid_t> (childPid);
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) graceMilliseconds;

    for (;;)
    {
        int status = 0;
        const auto result = ::waitpid (pid, &status, WNOHANG);

        if (result == pid || (result < 0 && errno == ECHILD))
        {
            childPid = 0;
            return;
        }

        if (graceMilliseconds <= 0 || juce::Time::getMillisecondCounter() >= deadline)
            break;

        juce::Thread::sleep (5);
    }

    if (graceMilliseconds <= 0)
        return;   // still running: the destructor waits for it

    ::kill (pid, SIGKILL);
    (void) ::waitpid (pid, nullptr, 0);
    childPid = 0;
}

} // namespace vornask
