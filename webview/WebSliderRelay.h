#pragma once

#include "webview/WebBrowserComponent.h"

namespace vornask
{

// The native side of one slider state of the page (the frontend library's
// getSliderState with the same name). Add it to the browser's options with
// Options::withOptionsFrom; it then hears the page's events for
// "__juce__slider" + name and sends its own through that browser.
//
// Build it before the browser and let it go after the browser.
class WebSliderRelay : public OptionsBuilder<WebBrowserComponent::Options>,
                       private WebViewLifetimeListener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void sliderValueChanged (WebSliderRelay*) = 0;
        virtual void sliderDragStarted (WebSliderRelay*) = 0;
        virtual void sliderDragEnded (WebSliderRelay*) = 0;
        virtual void initialUpdateRequested (WebSliderRelay*) = 0;
    };

    explicit WebSliderRelay (juce::StringRef name);
    ~WebSliderRelay() override;

    // Stores the value and sends it to the page as "valueChanged".
    void setValue (float newValue);
    // The last value set here or received from the page.
    float getValue() const noexcept { return value; }

    const juce::String& getName() const noexcept { return name; }
    const juce::Identifier& getIdentifier() const noexcept { return identifier; }

    // Sends an event object to the page's slider state (while the browser is visible).
    void emitEvent (const juce::var& object);

    void addListener (Listener* l)    { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    // Adds this relay's event listener and its name in "__juce__sliders".
    WebBrowserComponent::Options buildOptions (const WebBrowserComponent::Options& initialOptions) override;

private:
    void handleEvent (const juce::var& event);
    void webViewConstructed (WebBrowserComponent*) override;
    void webViewDestructed (WebBrowserComponent*) override;

    juce::String name;
    juce::Identifier identifier;
    float value = 0.0f;
    WebBrowserComponent* browser = nullptr;
    juce::ListenerList<Listener> listeners;
    std::shared_ptr<WebSliderRelay*> self = std::make_shared<WebSliderRelay*> (this);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebSliderRelay)
};

} // namespace vornask
