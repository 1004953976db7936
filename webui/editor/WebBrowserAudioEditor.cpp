#include "webui/editor/WebBrowserAudioEditor.h"

#include "webui/editor/PageResources.h"

#include <stdexcept>

juce::RangedAudioParameter& findParameterByName (juce::AudioProcessor& processor, const juce::String& name)
{
    // Relays and attachments work on ranges; a parameter of the right name without one
    // cannot be bound and is passed over rather than mistaken for a ranged one.
    for (auto* parameter : processor.getParameters())
        if (parameter->getName (128) == name)
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                return *ranged;

    throw std::runtime_error ("Parameter not found: " + name.toStdString());
}

//==============================================================================
WebBrowserAudioEditor::WebBrowserAudioEditor (juce::AudioProcessor& processorIn, Zarvo::CoreObject& coreObjectIn)
    : juce::AudioProcessorEditor (processorIn),
      processor (&processorIn),
      coreObject (coreObjectIn),
      parameterRelays (makeRelays (std::make_index_sequence<parameterNames.size()>())),
      browser (makeBrowserOptions (parameterRelays)),
      parameterAttachments (makeAttachments (processorIn, parameterRelays, std::make_index_sequence<parameterNames.size()>()))
{
    // Shown once a page has loaded: until then the editor's own background.
    addChildComponent (browser);
    browser.goToURL (developmentServerUrl);
    setSize (600, 600);
}

WebBrowserAudioEditor::~WebBrowserAudioEditor() = default;

template <std::size_t... I>
WebBrowserAudioEditor::Relays WebBrowserAudioEditor::makeRelays (std::index_sequence<I...>)
{
    return { { vornask::WebSliderRelay { parameterNames[I] }... } };
}

template <std::size_t... I>
WebBrowserAudioEditor::Attachments WebBrowserAudioEditor::makeAttachments (juce::AudioProcessor& p, Relays& relays,
                                                                           std::index_sequence<I...>)
{
    // A braced list runs left to right, so the first missing name in relay order is the one
    // reported, and the attachments made before it are destroyed in reverse.
    return { { vornask::WebSliderParameterAttachment { findParameterByName (p, relays[I].getName()), relays[I], nullptr }... } };
}

vornask::WebBrowserComponent::Options WebBrowserAudioEditor::makeBrowserOptions (Relays& relays)
{
    using Options = vornask::WebBrowserComponent::Options;

    auto options = Options {}
        .withBackend (Options::Backend::webview2)
        .withWinWebView2Options (Options::WinWebView2 {}
                                     .withUserDataFolder (juce::File::getSpecialLocation (juce::File::tempDirectory)))
        .withNativeIntegrationEnabled();

    for (auto& relay : relays)
        options = options.withOptionsFrom (relay);

    return options
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withResourceProvider (resolvePageResource);
}

void WebBrowserAudioEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff16161e));
}

void WebBrowserAudioEditor::resized()
{
    browser.setBounds (0, 0, getWidth(), getHeight());
}

//==============================================================================
bool WebBrowserAudioEditor::SinglePageBrowser::isAllowedAddress (const juce::String& url)
{
    return url.startsWith (developmentServerUrl) || url == getResourceProviderRoot();
}

bool WebBrowserAudioEditor::SinglePageBrowser::pageAboutToLoad (const juce::String& url)
{
    // Nothing half-loaded is shown, and no event reaches a page that is going.
    setVisible (false);
    return isAllowedAddress (url);
}

void WebBrowserAudioEditor::SinglePageBrowser::pageFinishedLoading (const juce::String&)
{
    setVisible (true);
}

bool WebBrowserAudioEditor::SinglePageBrowser::pageLoadHadNetworkError (const juce::String&)
{
    if (networkErrorSeen)
        return true;

    // No development server: the pages compiled into the program, once.
    networkErrorSeen = true;
    goToURL (getResourceProviderRoot());
    return false;
}
