#pragma once

#include "webview/WebViewChannel.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <string>

namespace vornask
{

// The web view helper as a child process with its channel. Messages are read and
// written on the message thread through JUCE's event loop, and writing never
// blocks: what the socket does not take at once waits in a buffer until it can.
//
// The child ends with this object (asked to quit, then killed if it lingers), and
// with the application's process if that dies first.
class HelperProcess
{
public:
    using MessageHandler = std::function<void (const webview::ChannelMessage&)>;
    using ClosedHandler = std::function<void()>;

    HelperProcess (MessageHandler onMessage, ClosedHandler onClosed);
    ~HelperProcess();

    // Starts the program; false when it could not be started at all.
    bool start (const juce::File& executable);

    void send (webview::ChannelMessageType type, std::vector<std::string> fields = {});

    bool isRunning() const noexcept   { return channelFd >= 0; }
    int getProcessId() const noexcept { return static_cast<int> (childPid); }

    // The helper program: $VORNASK_WEBVIEW_HELPER, the one beside this program, or the
    // one this build made.
    static juce::File findHelperExecutable();

private:
    void readAvailable();
    void flushPending();
    void watchWritable (bool shouldWatch);
    void closeChannel();
    void reapChild (int graceMilliseconds);

    MessageHandler messageHandler;
    ClosedHandler closedHandler;
    int channelFd = -1;
    int writeWatchFd = -1;
    bool writeWatchRegistered = false;
    long childPid = 0;
    webview::ChannelDecoder decoder;
    std::string pending;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelperProcess)
};

} // namespace vornask
