/*
 * Shared helpers for the web view tests: a message-loop pump with a time limit, an audio processor
 * that exists only to own parameters and give them indexes, and a listener that counts a
 * parameter's gestures and value reports. runMessageLoopFor is runMessageLoopUntil with a
 * condition that never holds, so it always runs for its whole time.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
    // The Linux message loop's single step (JUCE builds without modal loops here).
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace VornaskTest
{

// Runs the message loop until the condition holds or the time is up.
inline bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMilliseconds = 20000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

    // The condition is checked before every dispatch, so one that already holds returns true
    // without dispatching anything.
    while (! done())
    {
        // Returns false only when the deadline has passed and the condition still fails.
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        // With nothing pending, the dispatch returns false, and the loop sleeps 2 ms instead of
        // spinning.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    }

    return true;
}

inline void runMessageLoopFor (int milliseconds)
{
    runMessageLoopUntil ([] { return false; }, milliseconds);
}

// A processor that only holds parameters, so that they have an index and a home.
class ParameterHolder : public juce::AudioProcessor
{
public:
    ParameterHolder() : juce::AudioProcessor (BusesProperties()) {}

    template <typename Parameter>
    Parameter& add (std::unique_ptr<Parameter> p)
    {
        // The reference is taken before release, because addParameter takes ownership. It stays
        // valid as long as the holder lives.
        auto& ref = *p;
        addParameter (p.release());
        return ref;
    }

    const juce::String getName() const override                     { return "holder"; }
    void prepareToPlay (double, int) override                        {}
    void releaseResources() override                                 {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override                     { return 0.0; }
    bool acceptsMidi() const override                                { return false; }
    bool producesMidi() const override                               { return false; }
    juce::AudioProcessorEditor* createEditor() override              { return nullptr; }
    bool hasEditor() const override                                  { return false; }
    int getNumPrograms() override                                    { return 1; }
    int getCurrentProgram() override                                 { return 0; }
    void setCurrentProgram (int) override                            {}
    const juce::String getProgramName (int) override                 { return {}; }
    void changeProgramName (int, const juce::String&) override       {}
    void getStateInformation (juce::MemoryBlock&) override           {}
    void setStateInformation (const void*, int) override             {}
};

// Counts a parameter's change gestures and value reports.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    // Registers in the constructor and unregisters in the destructor, so the counter must not
    // outlive its parameter.
    explicit GestureCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureCounter() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override { ++valueChanges; }
    // The starting flag chooses which count to bump: begins for a gesture's start, ends for its
    // end.
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0, valueChanges = 0;
};

} // namespace VornaskTest
