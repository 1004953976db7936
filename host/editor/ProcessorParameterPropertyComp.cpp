#include "host/editor/ProcessorParameterPropertyComp.h"

#include <limits>

namespace Zarvo
{

ProcessorParameterPropertyComp::ParamSlider::ParamSlider (juce::AudioProcessor& p, int parameterIndex)
    : owner (p), index (parameterIndex)
{
    const auto* parameter = getParameter();
    const auto steps = parameter != nullptr ? parameter->getNumSteps()
                                            : juce::AudioProcessor::getDefaultNumParameterSteps();

    // A parameter without steps reports the largest int; anything in between moves in steps
    // of the normalised range.
    if (steps > 1 && steps < std::numeric_limits<int>::max())
        setRange (0.0, 1.0, 1.0 / (steps - 1.0));
    else
        setRange (0.0, 1.0);

    setSliderStyle (juce::Slider::LinearBar);
    setTextBoxIsEditable (false);
    setScrollWheelEnabled (true);
}

juce::AudioProcessorParameter* ProcessorParameterPropertyComp::ParamSlider::getParameter() const
{
    return owner.getParameters()[index];
}

void ProcessorParameterPropertyComp::ParamSlider::valueChanged()
{
    auto* parameter = getParameter();
    if (parameter == nullptr)
        return;

    const auto newValue = (float) getValue();

    // Written as "not equal" so that a NaN on either side counts as a change.
    if (! (parameter->getValue() == newValue))
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (newValue);
        parameter->endChangeGesture();

        updateText();
    }
}

juce::String ProcessorParameterPropertyComp::ParamSlider::getTextFromValue (double)
{
    // The bar always shows the parameter's own text for its current value, whatever value
    // the slider asks about.
    const auto* parameter = getParameter();
    if (parameter == nullptr)
        return {};

    return parameter->getCurrentValueAsText() + " " + parameter->getLabel().trimEnd();
}

//==============================================================================
ProcessorParameterPropertyComp::ProcessorParameterPropertyComp (const juce::String& name,
                                                                juce::AudioProcessor& p, int parameterIndex)
    : juce::PropertyComponent (name, 25),
      owner (p),
      index (parameterIndex),
      slider (p, parameterIndex)
{
    startTimer (startInterval);
    addAndMakeVisible (slider);
    owner.addListener (this);
}

ProcessorParameterPropertyComp::~ProcessorParameterPropertyComp()
{
    stopTimer();
    owner.removeListener (this);
}

void ProcessorParameterPropertyComp::refresh()
{
    paramHasChanged.store (false);

    // A thumb the user holds stays where it is; only the text follows the parameter.
    if (slider.getThumbBeingDragged() < 0)
        if (const auto* parameter = owner.getParameters()[index])
            slider.setValue (parameter->getValue(), juce::dontSendNotification);

    slider.updateText();
}

void ProcessorParameterPropertyComp::audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float)
{
    // Any thread may get here: only the flag, the timer does the rest.
    if (parameterIndex == index)
        paramHasChanged.store (true);
}

void ProcessorParameterPropertyComp::timerCallback()
{
    if (paramHasChanged.load())
    {
        refresh();
        startTimer (busyInterval);
    }
    else
    {
        startTimer (juce::jmin (getTimerInterval() + intervalStep, idleInterval));
    }
}

} // namespace Zarvo
