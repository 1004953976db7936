#pragma once

#include "webview/WebBrowserComponent.h"
#include "webview/WebSliderParameterAttachment.h"
#include "webview/WebSliderRelay.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstddef>
#include <utility>

namespace Zarvo { class CoreObject; }

/** Where the editor first looks for the control page: a local development server that
    serves the page sources (`npm run dev` in webui/). When nothing answers there, the
    editor shows the pages compiled into the program. Whatever answers here becomes the
    panel, so the port is one that no common tool serves on by default: in the range never
    registered to a service, above the one Linux hands out to port-0 and outgoing sockets. */
inline constexpr const char developmentServerUrl[] = "http://127.0.0.1:62471/";

/** The first of the processor's parameters, in its order, whose name (up to 128 characters)
    is exactly this one. Throws std::runtime_error "Parameter not found: " + name otherwise. */
juce::RangedAudioParameter& findParameterByName (juce::AudioProcessor& processor, const juce::String& name);

/** The control panel: one browser view showing the control page, whose nine controls are
    bound by name to the processor's nine parameters through slider relays. */
class WebBrowserAudioEditor : public juce::AudioProcessorEditor,
                              public juce::AudioProcessorListener
{
public:
    /** Throws std::runtime_error when the processor lacks a parameter of a relay's name. */
    WebBrowserAudioEditor (juce::AudioProcessor& processor, Zarvo::CoreObject& coreObject);
    ~WebBrowserAudioEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The processor's engine; the page reaches the patch only through the parameters. */
    Zarvo::CoreObject& getCoreObject() const noexcept { return coreObject; }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    /** The relays' names: the parameter ids, and the names of the page's slider states. */
    static constexpr std::array<const char*, 9> parameterNames { "Dry", "SubMix", "Range", "Sub-1", "Sub-2",
                                                                 "Wave", "LowPassFilter", "HighPassFilter",
                                                                 "InstrumentRange" };

    /** Shows a page only from the development server or the resource root, and falls back
        once from the first to the second. Hidden while a page loads. */
    class SinglePageBrowser : public vornask::WebBrowserComponent
    {
    public:
        using vornask::WebBrowserComponent::WebBrowserComponent;

        bool pageAboutToLoad (const juce::String& url) override;
        void pageFinishedLoading (const juce::String& url) override;
        bool pageLoadHadNetworkError (const juce::String& errorInfo) override;

        /** Whether the navigation policy lets the browser go to this address. */
        static bool isAllowedAddress (const juce::String& url);

    private:
        bool networkErrorSeen = false;
    };

private:
    using Relays = std::array<vornask::WebSliderRelay, parameterNames.size()>;
    using Attachments = std::array<vornask::WebSliderParameterAttachment, parameterNames.size()>;

    template <std::size_t... I>
    static Relays makeRelays (std::index_sequence<I...>);
    template <std::size_t... I>
    static Attachments makeAttachments (juce::AudioProcessor&, Relays&, std::index_sequence<I...>);
    static vornask::WebBrowserComponent::Options makeBrowserOptions (Relays&);

    // Built in this order and destroyed in reverse: the attachments go before the browser
    // they send through, and the browser before the relays whose listeners it holds.
    juce::AudioProcessor* processor;
    Zarvo::CoreObject& coreObject;
    Relays parameterRelays;
    SinglePageBrowser browser;
    Attachments parameterAttachments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebBrowserAudioEditor)
};
