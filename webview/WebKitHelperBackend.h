#pragma once

#include "webview/HelperProcess.h"
#include "webview/WebViewBackend.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <map>
#include <memory>

namespace vornask
{

// The Linux engine: WebKitGTK in the helper process, its GtkPlug embedded in the
// host component with XEmbed. When the helper cannot start or ends, the host simply
// shows what lies behind it and the application goes on.
class WebKitHelperBackend : public WebViewBackend
{
public:
    WebKitHelperBackend (Client& client, juce::Component& host, const Settings& settings,
                         const juce::File& helperExecutable = HelperProcess::findHelperExecutable());
    ~WebKitHelperBackend() override;

    void navigate (const juce::String& url, const juce::StringArray& headers, bool internal) override;
    void evaluate (const juce::String& script, EvaluationCallback callback) override;
    void emit (const juce::String& script) override;
    void setTrustedPrefixes (const juce::StringArray& prefixes) override;
    void setShown (bool shouldBeShown) override;
    void hostResized() override;

    // The helper's process id while it runs, else 0.
    int getHelperProcessId() const noexcept;
    // The X window of the helper's plug once it is embedded, else 0.
    unsigned long getPlugWindow() const noexcept { return embedded != nullptr ? plugWindowId : 0; }

private:
    void handleMessage (const webview::ChannelMessage& message);
    void helperEnded (const juce::String& reason);
    void embed (unsigned long plugWindow);
    void updateEmbeddedView();
    void releaseEmbeddedView();

    Client& client;
    juce::Component& host;
    std::unique_ptr<HelperProcess> helper;
    std::unique_ptr<juce::XEmbedComponent> embedded;
    std::map<std::uint64_t, EvaluationCallback> evaluations;
    std::uint64_t nextEvaluationId = 1;
    unsigned long plugWindowId = 0;
    bool shown = false;
    bool ended = false;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebKitHelperBackend)
};

} // namespace vornask
