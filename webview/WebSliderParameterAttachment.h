#pragma once

#include "webview/WebSliderRelay.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vornask
{

// Keeps a parameter and a page slider in step, both ways.
//
// To the page: the parameter's properties ("propertiesChanged": start, end, skew,
// name, label, numSteps, interval, parameterIndex) and then its value, at
// construction and whenever the page asks ("requestInitialUpdate"); after that
// every change of the parameter as its plain value ("valueChanged").
// From the page: a value is normalised with the parameter's range and set with
// notification, inside a change gesture (the page's drag when one is running,
// else a gesture of its own); a value equal to the parameter's sets nothing and
// sends nothing back.
class WebSliderParameterAttachment : private WebSliderRelay::Listener
{
public:
    WebSliderParameterAttachment (juce::RangedAudioParameter& parameter,
                                  WebSliderRelay& relay,
                                  juce::UndoManager* undoManager = nullptr);
    ~WebSliderParameterAttachment() override;

    // Sends the properties, then the current value.
    void sendInitialUpdate();

private:
    void sliderValueChanged (WebSliderRelay*) override;
    void sliderDragStarted (WebSliderRelay*) override;
    void sliderDragEnded (WebSliderRelay*) override;
    void initialUpdateRequested (WebSliderRelay*) override;

    juce::RangedAudioParameter& parameter;
    WebSliderRelay& relay;
    juce::ParameterAttachment attachment;
    bool dragging = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebSliderParameterAttachment)
};

} // namespace vornask
