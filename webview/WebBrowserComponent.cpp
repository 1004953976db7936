/*
 * Implements the browser component on top of a WebViewBackend that it creates through the default
 * factory and acts as client for. Options is an immutable builder whose with-methods each return a
 * changed copy; the constructor turns it into backend settings: the bridge script with its
 * initialisation data, the trusted URL prefixes, user agent, data folder and colour. Pages reach
 * the application by posting JSON messages that backendMessageReceived routes to native functions
 * or event listeners. The application answers through emitToPage, which calls the bridge's
 * emitByBackend inside the page. Navigation, load and window events from the backend are forwarded
 * to the overridable page callbacks.
 */
#include "webview/WebBrowserComponent.h"

#include "webview/WebViewChannel.h"

#include <algorithm>

namespace vornask
{

namespace
{
    // Trusted by every browser from construction on, so pages served by the resource provider get
    // the bridge.
    const char* const resourceProviderRoot = "juce://juce.backend/";
    // Event ids the bridge reserves: invoke carries a page call to a native function, and complete
    // carries its result back with the caller's promise id.
    const char* const invokeEventId = "__juce__invoke";
    const char* const completeEventId = "__juce__complete";

    // The lists JUCE's frontend library reads at start-up; each must be present.
    const char* const standardInitialisationKeys[] = { "__juce__platform", "__juce__functions",
                                                       "__juce__registeredGlobalEventIds", "__juce__sliders",
                                                       "__juce__toggles", "__juce__comboBoxes" };

    // JSON-encodes the text as a quoted string with escapes, so that arbitrary text can be spliced
    // into a script as a string literal.
    juce::String quotedForScript (const juce::String& text)
    {
        return juce::JSON::toString (juce::var (text), true);
    }

    juce::String originPrefix (const juce::String& url)
    {
        return juce::String (webview::originPrefixOf (url.toStdString()));
    }

    // Copy-then-set helper behind the single-value with-methods: the original Options stays
    // untouched, and a later call on the same member overrides an earlier one.
    template <typename OptionsType, typename Member, typename Value>
    OptionsType withMember (const OptionsType& o, Member member, Value&& value)
    {
        auto copy = o;
        copy.*member = std::forward<Value> (value);
        return copy;
    }
}

//==============================================================================
using Options = WebBrowserComponent::Options;

Options Options::withBackend (Backend b) const                         { return withMember (*this, &Options::backend, b); }
Options Options::withKeepPageLoadedWhenBrowserIsHidden() const         { return withMember (*this, &Options::keepPageLoadedWhenHidden, true); }
Options Options::withUserAgent (juce::String ua) const                 { return withMember (*this, &Options::userAgent, std::move (ua)); }
Options Options::withWinWebView2Options (const WinWebView2& o) const   { return withMember (*this, &Options::winWebView2, o); }
Options Options::withNativeIntegrationEnabled (bool enabled) const     { return withMember (*this, &Options::nativeIntegration, enabled); }

// Appends without checking names: for a repeated name only the first entry is ever invoked, while
// repeated event listeners are all called.
Options Options::withNativeFunction (const juce::Identifier& name, NativeFunction f) const
{
    auto copy = *this;
    copy.nativeFunctions.emplace_back (name, std::move (f));
    return copy;
}

Options Options::withEventListener (const juce::Identifier& eventId, NativeEventListener l) const
{
    auto copy = *this;
    copy.eventListeners.emplace_back (eventId, std::move (l));
    return copy;
}

// User scripts are appended after the bridge script, so they run once window.__JUCE__ exists; they
// are dropped when native integration is off.
Options Options::withUserScript (juce::StringRef script) const
{
    auto copy = *this;
    copy.userScripts.add (script);
    return copy;
}

Options Options::withInitialisationData (juce::StringRef name, const juce::var& value) const
{
    auto copy = *this;
    copy.initialisationData.emplace_back (juce::String (name), value);
    return copy;
}

Options Options::withResourceProvider (ResourceProvider provider, std::optional<juce::String> origin) const
{
    auto copy = *this;
    copy.resourceProvider = std::move (provider);
    copy.allowedOrigin = std::move (origin);
    return copy;
}

// A null listener is ignored rather than stored.
Options Options::withWebViewLifetimeListener (WebViewLifetimeListener* l) const
{
    auto copy = *this;
    if (l != nullptr)
        copy.lifetimeListeners.push_back (l);
    return copy;
}

//==============================================================================
juce::var WebBrowserComponent::makeInitialisationData (const Options& options)
{
    // The var takes shared ownership of the object, so data stays valid for as long as result
    // lives.
    auto* data = new juce::DynamicObject();
    juce::var result (data);

    for (auto* key : standardInitialisationKeys)
        data->setProperty (key, juce::Array<juce::var>());

    // Adds to the list under key, creating the list first if the key is new or holds a non-array.
    // For example, initialisation data "x" = 1 and then "x" = 2 yields "x": [1, 2], and a name
    // equal to a standard key extends that list.
    const auto append = [data] (const juce::Identifier& key, const juce::var& value)
    {
        if (! data->getProperty (key).isArray())
            data->setProperty (key, juce::Array<juce::var>());

        data->getProperty (key).getArray()->add (value);
    };

    append ("__juce__platform", "linux");

    for (const auto& [name, function] : options.getNativeFunctions())
        append ("__juce__functions", name.toString());

    for (const auto& [eventId, listener] : options.getEventListeners())
        append ("__juce__registeredGlobalEventIds", eventId.toString());

    for (const auto& [name, value] : options.getInitialisationData())
        append (name, value);

    return result;
}

juce::String WebBrowserComponent::makeBridgeScript (const Options& options)
{
    // With integration disabled the page gets no script at all, user scripts included.
    if (! options.getNativeIntegrationsEnabled())
        return {};

    // The page side of the bridge: window.__JUCE__ with the initialisation data, a
    // postMessage that reaches the application, and the event backend that JUCE's
    // frontend library uses when it finds one already present.
    juce::String script;
    // Listeners are kept per event id in a Map keyed by a running number, and the returned
    // [eventId, id] pair is the token that removeEventListener takes. emitEvent posts {eventId,
    // payload} as JSON text, the shape backendMessageReceived parses. emitByBackend receives its
    // payload as JSON text and iterates a copy of the listener list, so listeners may remove
    // themselves.
    script << "const vornaskHandler = window.webkit.messageHandlers.__JUCE__;\n"
              "const vornaskListeners = new Map();\n"
              "let vornaskNextListenerId = 0;\n"
              "window.__JUCE__ = {\n"
              "  initialisationData: " << juce::JSON::toString (makeInitialisationData (options), true) << ",\n"
              "  postMessage: function (message) { vornaskHandler.postMessage (String (message)); },\n"
              "  backend: {\n"
              "    addEventListener: function (eventId, fn) {\n"
              "      if (! vornaskListeners.has (eventId)) vornaskListeners.set (eventId, new Map());\n"
              "      const id = vornaskNextListenerId++;\n"
              "      vornaskListeners.get (eventId).set (id, fn);\n"
              "      return [eventId, id];\n"
              "    },\n"
              "    removeEventListener: function (token) {\n"
              "      if (! Array.isArray (token)) return;\n"
              "      const listeners = vornaskListeners.get (token[0]);\n"
              "      if (listeners !== undefined) listeners.delete (token[1]);\n"
              "    },\n"
              "    emitEvent: function (eventId, object) {\n"
              "      window.__JUCE__.postMessage (JSON.stringify ({ eventId: eventId, payload: object }));\n"
              "    },\n"
              "    emitByBackend: function (eventId, text) {\n"
              "      const listeners = vornaskListeners.get (eventId);\n"
              "      if (listeners === undefined) return;\n"
              "      const payload = JSON.parse (text);\n"
              "      for (const fn of Array.from (listeners.values())) fn (payload);\n"
              "    }\n"
              "  }\n"
              "};\n";

    for (const auto& userScript : options.getUserScripts())
        script << userScript << "\n";

    return script;
}

//==============================================================================
WebBrowserComponent::WebBrowserComponent()
    : WebBrowserComponent (Options {})
{
}

// Trusted prefixes start with the resource root and, when an allowed origin was given and yields a
// non-empty origin prefix, that origin too.
WebBrowserComponent::WebBrowserComponent (const Options& optionsIn)
    : options (optionsIn),
      lifetimeListeners (optionsIn.getLifetimeListeners())
{
    JUCE_ASSERT_MESSAGE_THREAD

    trustedPrefixes.add (resourceProviderRoot);

    if (const auto& origin = options.getAllowedOrigin(); origin.has_value())
        if (const auto prefix = originPrefix (*origin); prefix.isNotEmpty())
            trustedPrefixes.addIfNotAlreadyThere (prefix);

    WebViewBackend::Settings settings;
    settings.dataFolder = options.getWinWebView2BackendOptions().getUserDataFolder();
    settings.userAgent = options.getUserAgent();
    settings.backgroundColour = options.getWinWebView2BackendOptions().getBackgroundColour();
    settings.bridgeScript = makeBridgeScript (options);
    settings.trustedPrefixes = trustedPrefixes;
    settings.allowedOrigin = options.getAllowedOrigin().value_or (juce::String());

    // Without a factory, or if the factory returns null, backend stays null and every backend call
    // below is skipped; evaluateJavascript then reports an error instead.
    if (auto factory = WebViewBackend::getDefaultFactory())
        backend = factory (*this, *this, settings);

    if (backend != nullptr)
        backend->setShown (isVisible());

    // Iterates a copy so that a listener may call removeWebViewLifetimeListener during its
    // callback without invalidating the loop.
    for (auto* l : std::vector<WebViewLifetimeListener*> (lifetimeListeners))
        l->webViewConstructed (this);
}

WebBrowserComponent::~WebBrowserComponent()
{
    // Listeners hear of destruction while the backend still exists; the backend is released only
    // afterwards.
    for (auto* l : std::vector<WebViewLifetimeListener*> (lifetimeListeners))
        l->webViewDestructed (this);

    lifetimeListeners.clear();
    backend.reset();
}

void WebBrowserComponent::removeWebViewLifetimeListener (WebViewLifetimeListener* listener)
{
    // Removes every occurrence of the listener; an unknown listener leaves the list unchanged.
    lifetimeListeners.erase (std::remove (lifetimeListeners.begin(), lifetimeListeners.end(), listener),
                             lifetimeListeners.end());
}

juce::String WebBrowserComponent::getResourceProviderRoot()
{
    return resourceProviderRoot;
}

//==============================================================================
void WebBrowserComponent::trustOriginOf (const juce::String& url)
{
    const auto prefix = originPrefix (url);

    // Each origin is added once, and the backend receives the whole list again after every
    // addition.
    if (prefix.isEmpty() || trustedPrefixes.contains (prefix))
        return;

    trustedPrefixes.add (prefix);

    if (backend != nullptr)
        backend->setTrustedPrefixes (trustedPrefixes);
}

void WebBrowserComponent::goToURL (const juce::String& url, const juce::StringArray* headers, const juce::MemoryBlock*)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // An address the application chose itself is one whose pages may use the bridge.
    trustOriginOf (url);
    // An explicit navigation replaces any page that visibilityChanged parked, so showing the view
    // again will not reload the old address.
    pageUnloadedWhileHidden = false;

    if (backend != nullptr)
        backend->navigate (url, headers != nullptr ? *headers : juce::StringArray(), false);
}

void WebBrowserComponent::evaluateJavascript (const juce::String& script, EvaluationCallback callback)
{
    if (backend == nullptr)
    {
        if (callback != nullptr)
            callback ({ std::nullopt, "the web view is not available" });
        return;
    }

    WebViewBackend::EvaluationCallback done;

    if (callback != nullptr)
    {
        // On success the text is parsed as JSON into the result; on failure the text becomes the
        // error message.
        done = [callback = std::move (callback)] (bool succeeded, const juce::String& text)
        {
            if (succeeded)
                callback ({ juce::JSON::fromString (text), {} });
            else
                callback ({ std::nullopt, text });
        };
    }

    backend->evaluate (script, std::move (done));
}

void WebBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object)
{
    if (! isVisible())
        return;

    emitToPage (eventId, object);
}

void WebBrowserComponent::emitToPage (const juce::Identifier& eventId, const juce::var& object)
{
    if (backend == nullptr)
        return;

    // The payload is JSON-encoded and then quoted again, because emitByBackend calls JSON.parse on
    // a string: an object with v = 1 becomes the text {"v":1}, which is passed as a quoted string
    // literal.
    const auto payload = juce::JSON::toString (object, true);
    // The guard makes pages without the bridge ignore the event instead of raising a script error.
    backend->emit ("if (window.__JUCE__ !== undefined && window.__JUCE__.backend !== undefined) "
                   "window.__JUCE__.backend.emitByBackend ("
                   + quotedForScript (eventId.toString()) + ", " + quotedForScript (payload) + ");");
}

//==============================================================================
bool WebBrowserComponent::pageAboutToLoad (const juce::String&)          { return true; }
void WebBrowserComponent::pageFinishedLoading (const juce::String&)       {}
// By default a failed load shows the plain-text error page built in backendLoadFailed.
bool WebBrowserComponent::pageLoadHadNetworkError (const juce::String&)   { return true; }
void WebBrowserComponent::windowCloseRequest()                            {}
void WebBrowserComponent::newWindowAttemptingToLoad (const juce::String&) {}

void WebBrowserComponent::resized()
{
    if (backend != nullptr)
        backend->hostResized();
}

void WebBrowserComponent::visibilityChanged()
{
    if (backend == nullptr)
        return;

    const auto shown = isVisible();
    backend->setShown (shown);

    // With the keep-loaded option the backend is only told to show or hide the view.
    if (options.keepsPageLoadedWhenBrowserIsHidden())
        return;

    // Without the option a hidden browser lets its page go and loads it again when shown.
    if (! shown && ! pageUnloadedWhileHidden && lastFinishedURL.isNotEmpty())
    {
        // Only a page that finished loading is parked. The flag stops repeated hides from
        // navigating again and marks that showing the view must return to lastFinishedURL.
        pageUnloadedWhileHidden = true;
        backend->navigate ("about:blank", {}, true);
    }
    else if (shown && pageUnloadedWhileHidden)
    {
        pageUnloadedWhileHidden = false;
        backend->navigate (lastFinishedURL, {}, true);
    }
}

//==============================================================================
bool WebBrowserComponent::backendNavigationRequested (const juce::String& url)
{
    return pageAboutToLoad (url);
}

void WebBrowserComponent::backendLoadFinished (const juce::String& url)
{
    // An empty report keeps the remembered address, which visibilityChanged uses to restore the
    // page.
    if (url.isNotEmpty())
        lastFinishedURL = url;

    pageFinishedLoading (url);
}

void WebBrowserComponent::backendLoadFailed (const juce::String&, const juce::String& errorText)
{
    // The error text is URL-escaped into a data: URL, and going through goToURL also clears the
    // parked-page state.
    if (pageLoadHadNetworkError (errorText))
        goToURL ("data:text/plain;charset=utf-8," + juce::URL::addEscapeChars (errorText, false));
}

void WebBrowserComponent::backendNewWindowRequested (const juce::String& url)
{
    newWindowAttemptingToLoad (url);
}

void WebBrowserComponent::backendCloseRequested()
{
    windowCloseRequest();
}

void WebBrowserComponent::backendMessageReceived (const juce::String& text)
{
    const auto message = juce::JSON::parse (text);

    // Messages that are not JSON objects with a non-empty eventId are ignored.
    if (! message.isObject() || ! message.hasProperty ("eventId"))
        return;

    const auto eventId = message["eventId"].toString();

    if (eventId.isEmpty())
        return;

    const auto payload = message["payload"];

    if (eventId == invokeEventId)
    {
        invokeNativeFunction (payload);
        return;
    }

    // Listeners may add or remove browsers and relays; take the list as it is now.
    const auto listeners = options.getEventListeners();

    // Every listener registered under the id is called, in registration order.
    for (const auto& [id, listener] : listeners)
        if (id.toString() == eventId && listener != nullptr)
            listener (payload);
}

void WebBrowserComponent::invokeNativeFunction (const juce::var& payload)
{
    // The payload from the page's invoke call carries the function name, a resultId and an
    // optional params array.
    const auto name = payload["name"].toString();
    const auto resultId = payload["resultId"];

    // Only the first function with a matching name runs; if none matches, no completion event is
    // sent.
    for (const auto& [functionName, function] : options.getNativeFunctions())
    {
        if (functionName.toString() != name || function == nullptr)
            continue;

        juce::Array<juce::var> arguments;
        if (const auto* params = payload["params"].getArray())
            arguments = *params;

        // The completion may run later, and the SafePointer turns it into a no-op if the browser
        // has been deleted by then.
        juce::Component::SafePointer<WebBrowserComponent> self (this);
        function (arguments, [self, resultId] (juce::var result)
        {
            if (self == nullptr)
                return;

            auto* object = new juce::DynamicObject();
            object->setProperty ("promiseId", resultId);
            object->setProperty ("result", result);
            // Sent through emitToPage rather than the visibility-checked path, so a result reaches
            // the page even while the view is hidden.
            self->emitToPage (completeEventId, juce::var (object));
        });
        return;
    }
}

std::optional<WebViewResource> WebBrowserComponent::backendResourceRequested (const juce::String& path)
{
    // Returns nullopt when no provider was set.
    if (const auto& provider = options.getResourceProvider())
        return provider (path);

    return std::nullopt;
}

void WebBrowserComponent::backendFailed (const juce::String& reason)
{
    // DBG prints only in debug builds; ignoreUnused keeps release builds free of unused-parameter
    // warnings.
    DBG ("web view: " << reason);
    juce::ignoreUnused (reason);
}

} // namespace vornask
