/*
 * Carries one page slider's events between the browser and native listeners. buildOptions
 * registers an event listener under this relay's identifier, adds its name to the initialisation
 * data, and watches the browser's lifetime, so the relay keeps a browser pointer only while that
 * browser exists. Incoming events are dispatched to listeners by eventType, and outgoing events
 * are sent through the held browser.
 */
#include "webview/WebSliderRelay.h"

#include <cmath>

namespace vornask
{

WebSliderRelay::WebSliderRelay (juce::StringRef nameIn)
    : name (nameIn),
      identifier ("__juce__slider" + name)
{
}

// Clearing the shared cell disables the event lambda, which can outlive this relay inside the
// browser's options.
WebSliderRelay::~WebSliderRelay()
{
    *self = nullptr;

    if (browser != nullptr)
        browser->removeWebViewLifetimeListener (this);
}

WebBrowserComponent::Options WebSliderRelay::buildOptions (const WebBrowserComponent::Options& initialOptions)
{
    // The lambda holds a weak pointer to the cell rather than this, so an event that arrives after
    // destruction is dropped.
    std::weak_ptr<WebSliderRelay*> relay = self;

    return initialOptions
        .withEventListener (identifier, [relay] (const juce::var& event)
        {
            if (auto r = relay.lock(); r != nullptr && *r != nullptr)
                (*r)->handleEvent (event);
        })
        .withInitialisationData ("__juce__sliders", name)
        .withWebViewLifetimeListener (this);
}

void WebSliderRelay::setValue (float newValue)
{
    // The value is kept even with no browser attached; in that case emitEvent sends nothing.
    value = newValue;

    auto* object = new juce::DynamicObject();
    object->setProperty ("eventType", "valueChanged");
    object->setProperty ("value", newValue);
    emitEvent (juce::var (object));
}

void WebSliderRelay::emitEvent (const juce::var& object)
{
    if (browser != nullptr)
        browser->emitEventIfBrowserIsVisible (identifier, object);
}

void WebSliderRelay::handleEvent (const juce::var& event)
{
    // Event types not handled below are ignored.
    const auto type = event["eventType"].toString();

    if (type == "valueChanged")
    {
        const auto& received = event["value"];

        // A page may send anything; only a finite number is a value.
        if (! (received.isDouble() || received.isInt() || received.isInt64()))
            return;

        const auto newValue = static_cast<double> (received);
        // A NaN or infinite double passes the type check above but is rejected here.
        if (! std::isfinite (newValue))
            return;

        // Stored before the listeners are called, because they read it back through getValue.
        value = static_cast<float> (newValue);
        listeners.call ([this] (Listener& l) { l.sliderValueChanged (this); });
    }
    else if (type == "sliderDragStarted")
    {
        listeners.call ([this] (Listener& l) { l.sliderDragStarted (this); });
    }
    else if (type == "sliderDragEnded")
    {
        listeners.call ([this] (Listener& l) { l.sliderDragEnded (this); });
    }
    else if (type == "requestInitialUpdate")
    {
        listeners.call ([this] (Listener& l) { l.initialUpdateRequested (this); });
    }
}

void WebSliderRelay::webViewConstructed (WebBrowserComponent* b)
{
    browser = b;
}

void WebSliderRelay::webViewDestructed (WebBrowserComponent* b)
{
    // Clears the pointer only for the browser this relay holds; the destruction of any other
    // browser leaves it in place.
    if (browser == b)
        browser = nullptr;
}

} // namespace vornask
