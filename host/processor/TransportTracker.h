#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/events/EventVariant.h"

namespace Zarvo
{

/** Follows what a play head reports and turns each change into an engine event: tempo, time
    signature, beat time and the playing state, each only when it differs from the last value
    sent (a NaN always differs). The last values persist across blocks and are never reset. */
class TransportTracker
{
public:
    /** Calls send (EventVariant) for every change, in the order tempo, time signature, beat time, transport. */
    template <typename Send>
    void update (const juce::AudioPlayHead::PositionInfo& position, double now, Send&& send)
    {
        if (const auto bpm = position.getBpm())
        {
            if (! (*bpm == lastTempo))
            {
                lastTempo = *bpm;
                send (EventVariant (TempoEvent { now, *bpm }));
            }
        }

        if (const auto signature = position.getTimeSignature())
        {
            if (signature->numerator != lastTimeSignatureNumerator
                || signature->denominator != lastTimeSignatureDenominator)
            {
                lastTimeSignatureNumerator = signature->numerator;
                lastTimeSignatureDenominator = signature->denominator;
                send (EventVariant (TimeSignatureEvent { now, signature->numerator, signature->denominator }));
            }
        }

        if (const auto ppq = position.getPpqPosition())
        {
            if (! (*ppq == lastBeatTime))
            {
                lastBeatTime = *ppq;
                send (EventVariant (BeatTimeEvent { now, *ppq }));
            }
        }

        const auto playing = position.getIsPlaying();
        if (playing != lastPlaying)
        {
            lastPlaying = playing;
            send (EventVariant (TransportEvent { now, playing ? 1 : 0 }));
        }
    }

    double lastTempo = -1.0;
    int lastTimeSignatureNumerator = 0;
    int lastTimeSignatureDenominator = 0;
    double lastBeatTime = -1.0;
    bool lastPlaying = false;
};

} // namespace Zarvo
