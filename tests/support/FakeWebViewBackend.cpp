#include "tests/support/FakeWebViewBackend.h"

#include <algorithm>

namespace vornask
{

namespace
{
    ScopedFakeWebViewBackends*& currentScope()
    {
        // Only one scope may be live at a time; while this is null, fakes are still made but
        // nobody tracks them.
        static ScopedFakeWebViewBackends* scope = nullptr;
        return scope;
    }
}

FakeWebViewBackend::FakeWebViewBackend (Client& c, const Settings& s)
    : client (c), settings (s), trustedPrefixes (s.trustedPrefixes)
{
    if (auto* scope = currentScope())
        scope->backends.push_back (this);
}

FakeWebViewBackend::~FakeWebViewBackend()
{
    if (auto* scope = currentScope())
        scope->backends.erase (std::remove (scope->backends.begin(), scope->backends.end(), this), scope->backends.end());
}

void FakeWebViewBackend::navigate (const juce::String& url, const juce::StringArray& headers, bool internal)
{
    navigations.push_back ({ url, headers, internal });
}

void FakeWebViewBackend::evaluate (const juce::String&, EvaluationCallback callback)
{
    if (callback != nullptr)
        callback (false, "no page in a fake web view");
}

void FakeWebViewBackend::emit (const juce::String& script)
{
    emittedScripts.add (script);
}

void FakeWebViewBackend::setTrustedPrefixes (const juce::StringArray& prefixes)
{
    trustedPrefixes = prefixes;
}

void FakeWebViewBackend::setShown (bool shouldBeShown)
{
    shown = shouldBeShown;
}

void FakeWebViewBackend::postEventFromPage (const juce::String& eventId, const juce::var& payload)
{
    auto* message = new juce::DynamicObject();
    message->setProperty ("eventId", eventId);
    message->setProperty ("payload", payload);
    // Wraps the id and payload in one JSON object and hands its text to the client as if the page
    // had posted it.
    client.backendMessageReceived (juce::JSON::toString (juce::var (message), true));
}

std::optional<FakeWebViewBackend::Event> FakeWebViewBackend::decodeEmittedScript (const juce::String& script)
{
    const juce::String call ("emitByBackend (");
    const auto start = script.indexOf (call);
    const auto end = script.lastIndexOf (");");

    if (start < 0 || end < start)
        return std::nullopt;

    // Wrapping the argument text in brackets lets one parse read both arguments. For example,
    // emitByBackend ("x", "{\"a\":1}"); gives the array ["x", "{\"a\":1}"], and its second element
    // is parsed again into the payload {a: 1}.
    const auto arguments = juce::JSON::parse ("[" + script.substring (start + call.length(), end) + "]");

    if (! arguments.isArray() || arguments.size() != 2)
        return std::nullopt;

    return Event { arguments[0].toString(), juce::JSON::parse (arguments[1].toString()) };
}

std::vector<FakeWebViewBackend::Event> FakeWebViewBackend::getEmittedEvents() const
{
    std::vector<Event> events;

    for (const auto& script : emittedScripts)
        if (auto event = decodeEmittedScript (script))
            events.push_back (std::move (*event));

    return events;
}

//==============================================================================
ScopedFakeWebViewBackends::ScopedFakeWebViewBackends()
{
    jassert (currentScope() == nullptr);
    currentScope() = this;

    override = std::make_unique<ScopedWebViewBackendOverride> (
        [] (WebViewBackend::Client& client, juce::Component&, const WebViewBackend::Settings& settings)
            -> std::unique_ptr<WebViewBackend>
        {
            return std::make_unique<FakeWebViewBackend> (client, settings);
        });
}

ScopedFakeWebViewBackends::~ScopedFakeWebViewBackends()
{
    // The override is removed first, so no new fake can register with a scope that is being torn
    // down.
    override.reset();
    currentScope() = nullptr;
}

FakeWebViewBackend* ScopedFakeWebViewBackends::latest() const
{
    return backends.empty() ? nullptr : backends.back();
}

} // namespace vornask
