#pragma once

#include <atomic>

#include <juce_audio_processors/juce_audio_processors.h>

namespace Zarvo
{

/** One row of the generic editor: a horizontal bar slider over one host parameter.

    The row follows the parameter by polling: the processor's parameter callbacks (from any
    thread) only raise a flag, and the row's timer refreshes on the message thread, every
    20 ms while the parameter keeps changing and backing off to 250 ms when it is idle. */
class ProcessorParameterPropertyComp : public juce::PropertyComponent,
                                       public juce::AudioProcessorListener,
                                       public juce::Timer
{
public:
    ProcessorParameterPropertyComp (const juce::String& name, juce::AudioProcessor& owner, int index);
    ~ProcessorParameterPropertyComp() override;

    void refresh() override;

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override;

    void timerCallback() override;

    /** Makes the next tick refresh the row, whichever parameter changed. */
    void markChanged() noexcept  { paramHasChanged.store (true); }
    bool hasChangePending() const noexcept  { return paramHasChanged.load(); }

    int getParameterIndex() const noexcept  { return index; }

    /** The slider bar, for a host that drives the row without a mouse. */
    juce::Slider& getSlider() noexcept  { return slider; }

    static constexpr int startInterval = 100;
    static constexpr int busyInterval = 20;
    static constexpr int intervalStep = 10;
    static constexpr int idleInterval = 250;

private:
    class ParamSlider : public juce::Slider
    {
    public:
        ParamSlider (juce::AudioProcessor& owner, int index);

        void valueChanged() override;
        juce::String getTextFromValue (double) override;

    private:
        juce::AudioProcessorParameter* getParameter() const;

        juce::AudioProcessor& owner;
        const int index;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParamSlider)
    };

    juce::AudioProcessor& owner;
    const int index;
    std::atomic<bool> paramHasChanged { false };
    ParamSlider slider;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessorParameterPropertyComp)
};

} // namespace Zarvo
