/*
 * Runs a web view engine in a separate helper process and talks to it with typed channel messages,
 * each made of string fields. The constructor starts the helper and sends it the settings. Replies
 * come back through handleMessage, which answers the helper's navigation and resource questions
 * from the client, settles pending evaluations by id, and embeds the helper's window once it
 * reports ready. The shared alive flag lets each path that calls out to the client check
 * afterwards whether this object was destroyed in the meantime. Embedded views are never deleted
 * on the spot but handed to a process-wide retirement list, and the default backend factory can be
 * swapped for the life of a scope.
 */
#include "webview/WebKitHelperBackend.h"

namespace vornask
{

namespace
{
    using webview::ChannelMessageType;

    // Gives an empty field when no colour is set; otherwise the red, green, blue and alpha
    // channels as floats with six decimals, separated by commas.
    std::string colourText (const std::optional<juce::Colour>& colour)
    {
        if (! colour.has_value())
            return {};

        return juce::String (colour->getFloatRed(), 6).toStdString() + ","
             + juce::String (colour->getFloatGreen(), 6).toStdString() + ","
             + juce::String (colour->getFloatBlue(), 6).toStdString() + ","
             + juce::String (colour->getFloatAlpha(), 6).toStdString();
    }

    // Embedded views that were taken down. The framework's embedding may still have a
    // resize update queued for a view; each is deleted only after the updates queued
    // before it was retired, or at shut-down while the display is still there.
    class RetiredEmbeds : public juce::DeletedAtShutdown
    {
    public:
        // Deletes the views while the display still exists, then clears the singleton pointer so
        // that queued purges find no instance.
        ~RetiredEmbeds() override
        {
            items.clear();
            clearSingletonInstance();
        }

        void retire (std::unique_ptr<juce::XEmbedComponent> view)
        {
            // Generations only grow, so items stays sorted by generation and a purge from the
            // front removes exactly those retired up to a given call.
            const auto generation = ++lastGeneration;
            items.emplace_back (generation, std::move (view));

            // The purge runs after the messages already queued, such as a pending resize of this
            // view. It looks the singleton up rather than capturing it, because the singleton may
            // be gone by then.
            const bool queued = juce::MessageManager::callAsync ([generation]
            {
                if (auto* self = getInstanceWithoutCreating())
                    self->purgeUpTo (generation);
            });

            // When the message loop takes no more callbacks, no purge would ever come, so every
            // retired view is dropped now.
            if (! queued)
                items.clear();
        }

        JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (RetiredEmbeds)

    private:
        void purgeUpTo (std::uint64_t generation)
        {
            // Stops at the first later generation; views retired after this call wait for their
            // own callback.
            while (! items.empty() && items.front().first <= generation)
                items.erase (items.begin());
        }

        std::uint64_t lastGeneration = 0;
        std::vector<std::pair<std::uint64_t, std::unique_ptr<juce::XEmbedComponent>>> items;
    };

    JUCE_IMPLEMENT_SINGLETON (RetiredEmbeds)

    std::string joinLines (const juce::StringArray& lines)
    {
        return lines.joinIntoString ("\n").toStdString();
    }
}

//==============================================================================
WebKitHelperBackend::WebKitHelperBackend (Client& c, juce::Component& h, const Settings& settings,
                                          const juce::File& helperExecutable)
    : client (c), host (h)
{
    // The exit callback can fire after this backend is gone; the weak token confirms it is still
    // alive before helperEnded runs.
    std::weak_ptr<bool> token = alive;

    helper = std::make_unique<HelperProcess> (
        [this] (const webview::ChannelMessage& m) { handleMessage (m); },
        [this, token]
        {
            if (auto t = token.lock(); t != nullptr && *t)
                helperEnded ("the web view helper ended");
        });

    // After a failed start the backend stays ended, so an evaluate with a callback fails at once
    // and any embed is refused; the client is not sent backendFailed.
    if (! helper->start (helperExecutable))
    {
        ended = true;
        DBG ("web view: cannot start " << helperExecutable.getFullPathName());
        return;
    }

    // Six fields in a fixed order; a default File becomes an empty path, and the prefix list is
    // joined with newlines.
    helper->send (ChannelMessageType::initialise,
                  { settings.dataFolder == juce::File() ? std::string() : settings.dataFolder.getFullPathName().toStdString(),
                    settings.userAgent.toStdString(),
                    colourText (settings.backgroundColour),
                    settings.bridgeScript.toStdString(),
                    joinLines (settings.trustedPrefixes),
                    settings.allowedOrigin.toStdString() });
}

WebKitHelperBackend::~WebKitHelperBackend()
{
    *alive = false;
    // alive was set false just before, so any callback run during teardown sees this object as
    // gone. Pending evaluation callbacks are dropped here without being called, and the view is
    // retired before the helper is destroyed.
    evaluations.clear();
    releaseEmbeddedView();
    helper.reset();
}

int WebKitHelperBackend::getHelperProcessId() const noexcept
{
    // 0 as well when the helper was never created or has exited.
    return helper != nullptr && helper->isRunning() ? helper->getProcessId() : 0;
}

//==============================================================================
void WebKitHelperBackend::navigate (const juce::String& url, const juce::StringArray& headers, bool internal)
{
    helper->send (ChannelMessageType::navigate, { url.toStdString(), joinLines (headers), internal ? "1" : "0" });
}

void WebKitHelperBackend::evaluate (const juce::String& script, EvaluationCallback callback)
{
    // An empty id field tells the helper that nothing is waiting, so no entry is added to
    // evaluations.
    if (callback == nullptr)
    {
        helper->send (ChannelMessageType::evaluate, { std::string(), script.toStdString() });
        return;
    }

    if (ended)
    {
        callback (false, "the web view is not available");
        return;
    }

    // Ids start at 1 and only grow, so the id the helper echoes back in evaluationResult maps to
    // exactly one pending callback.
    const auto id = nextEvaluationId++;
    evaluations[id] = std::move (callback);
    helper->send (ChannelMessageType::evaluate, { std::to_string (id), script.toStdString() });
}

void WebKitHelperBackend::emit (const juce::String& script)
{
    helper->send (ChannelMessageType::emit, { script.toStdString() });
}

void WebKitHelperBackend::setTrustedPrefixes (const juce::StringArray& prefixes)
{
    helper->send (ChannelMessageType::setTrustedPrefixes, { joinLines (prefixes) });
}

void WebKitHelperBackend::setShown (bool shouldBeShown)
{
    shown = shouldBeShown;
    // The helper gets the visibility as "1" or "0", and the embedded view is then attached to or
    // detached from the host to match.
    helper->send (ChannelMessageType::setVisible, { shown ? "1" : "0" });
    updateEmbeddedView();
}

void WebKitHelperBackend::hostResized()
{
    // Resizes only while the view is attached; a hidden view gets its bounds when setShown
    // attaches it again.
    if (embedded != nullptr && embedded->getParentComponent() == &host)
    {
        embedded->setBounds (host.getLocalBounds());
        embedded->updateEmbeddedBounds();
    }
}

//==============================================================================
void WebKitHelperBackend::handleMessage (const webview::ChannelMessage& m)
{
    std::weak_ptr<bool> token = alive;
    // A client call can destroy this backend, so each send that follows one is guarded by this
    // check of the alive token.
    const auto stillHere = [&token] { auto t = token.lock(); return t != nullptr && *t; };
    const auto text = [&m] (std::size_t i) { return juce::String::fromUTF8 (m.field (i).data(), (int) m.field (i).size()); };

    switch (m.type)
    {
        case ChannelMessageType::ready:
            // Field 0 is the plug window id in decimal; text that does not parse gives 0, which
            // embed ignores.
            embed (std::strtoul (m.field (0).c_str(), nullptr, 10));
            break;

        case ChannelMessageType::navigationRequest:
        {
            // Field 0 is the request id, echoed back so the helper can match the answer; field 1
            // is the URL.
            const auto allowed = client.backendNavigationRequested (text (1));
            if (stillHere())
                helper->send (ChannelMessageType::policyAnswer, { m.field (0), allowed ? "1" : "0" });
            break;
        }

        case ChannelMessageType::resourceRequest:
        {
            auto resource = client.backendResourceRequested (text (1));

            if (! stillHere())
                break;

            // A found resource is answered with 200, its MIME type, an empty fourth field and its
            // bytes as the body; none is answered with 404, text/plain and an empty body.
            if (resource.has_value())
                helper->send (ChannelMessageType::resourceAnswer,
                              { m.field (0), "200", resource->mimeType.toStdString(), std::string(),
                                std::string (reinterpret_cast<const char*> (resource->data.data()), resource->data.size()) });
            else
                helper->send (ChannelMessageType::resourceAnswer, { m.field (0), "404", "text/plain", std::string(), std::string() });
            break;
        }

        case ChannelMessageType::loadFinished:     client.backendLoadFinished (text (0)); break;
        case ChannelMessageType::loadFailed:       client.backendLoadFailed (text (0), text (1)); break;
        case ChannelMessageType::newWindowRequest: client.backendNewWindowRequested (text (0)); break;
        case ChannelMessageType::closeRequest:     client.backendCloseRequested(); break;
        case ChannelMessageType::pageMessage:      client.backendMessageReceived (text (0)); break;

        case ChannelMessageType::evaluationResult:
        {
            // Ids that are unknown or already settled are ignored, and so is unparsable text,
            // which gives 0, an id never issued.
            const auto found = evaluations.find (std::strtoull (m.field (0).c_str(), nullptr, 10));
            if (found == evaluations.end())
                break;

            // The callback is moved out and erased before it runs, so a callback that evaluates
            // again or destroys this object does not touch a stale entry. Field 1 equal to "1"
            // means success.
            auto callback = std::move (found->second);
            evaluations.erase (found);
            callback (m.field (1) == "1", text (2));
            break;
        }

        case ChannelMessageType::helperFailed:
            helperEnded (text (0));
            break;

        default:
            break;
    }
}

void WebKitHelperBackend::helperEnded (const juce::String& reason)
{
    // Runs at most once, whether it is reached from the exit callback or from a helperFailed
    // message.
    if (ended)
        return;

    ended = true;
    releaseEmbeddedView();

    std::weak_ptr<bool> token = alive;
    // The map is moved out first so that callbacks see it empty. If a callback destroys the
    // backend, the remaining callbacks are not called and the client is not told.
    auto pending = std::move (evaluations);
    evaluations.clear();

    for (auto& [id, callback] : pending)
    {
        callback (false, "the web view is not available");
        if (auto t = token.lock(); t == nullptr || ! *t)
            return;
    }

    // The client hears of the failure only after every pending evaluation has been answered.
    client.backendFailed (reason);
}

void WebKitHelperBackend::embed (unsigned long plugWindow)
{
    // Only the first nonzero plug window is embedded; later ready messages, and those that come
    // after the end, are ignored.
    if (ended || plugWindow == 0 || embedded != nullptr)
        return;

    plugWindowId = plugWindow;
    embedded = std::make_unique<juce::XEmbedComponent> (plugWindow, true, false);
    updateEmbeddedView();
}

void WebKitHelperBackend::updateEmbeddedView()
{
    if (embedded == nullptr)
        return;

    // The framework's embedding keeps its window mapped whatever the component's
    // visibility; only taking it out of the window really unmaps it.
    if (shown)
    {
        // Attaches the view on demand, then sizes it to fill the host.
        if (embedded->getParentComponent() != &host)
            host.addAndMakeVisible (*embedded);

        embedded->setBounds (host.getLocalBounds());
        embedded->updateEmbeddedBounds();
    }
    else if (embedded->getParentComponent() == &host)
    {
        host.removeChildComponent (embedded.get());
    }
}

void WebKitHelperBackend::releaseEmbeddedView()
{
    if (embedded == nullptr)
        return;

    // Detaches the view from whatever parent holds it, then releases the client, before the view
    // goes to the retirement list.
    if (embedded->getParentComponent() != nullptr)
        embedded->getParentComponent()->removeChildComponent (embedded.get());

    embedded->removeClient();
    RetiredEmbeds::getInstance()->retire (std::move (embedded));
}

//==============================================================================
static WebViewBackend::Factory& defaultBackendFactorySlot()
{
    // Empty unless a ScopedWebViewBackendOverride is alive; being function-local, it is built on
    // first use.
    static WebViewBackend::Factory factory;
    return factory;
}

WebViewBackend::Factory WebViewBackend::getDefaultFactory()
{
    if (auto& overridden = defaultBackendFactorySlot(); overridden != nullptr)
        return overridden;

    // Without an override, builds the helper backend with the default helper executable.
    return [] (Client& client, juce::Component& host, const Settings& settings) -> std::unique_ptr<WebViewBackend>
    {
        return std::make_unique<WebKitHelperBackend> (client, host, settings);
    };
}

// Installs the given factory and keeps the one it replaces. The destructor restores that one, so
// nested overrides must end in reverse order.
ScopedWebViewBackendOverride::ScopedWebViewBackendOverride (WebViewBackend::Factory factory)
    : previous (std::exchange (defaultBackendFactorySlot(), std::move (factory)))
{
}

ScopedWebViewBackendOverride::~ScopedWebViewBackendOverride()
{
    defaultBackendFactorySlot() = std::move (previous);
}

} // namespace vornask
