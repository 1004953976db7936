#pragma once

#include "engine/interfaces/EngineInterface.h"

#include <vector>

namespace VornaskTest
{

/** An engine that only records what a patcher asks of it, with a settable time. */
class FakeEngine : public Zarvo::EngineInterface
{
public:
    struct ScheduledClock
    {
        Zarvo::EventTarget* target;
        Zarvo::ClockId clockIndex;
        Zarvo::MillisecondTime time;
    };

    struct ParameterReport
    {
        Zarvo::ParameterIndex index;
        Zarvo::number value;
        bool ignoreValue;
    };

    Zarvo::MillisecondTime now = 0.0;
    std::vector<ScheduledClock> clocks;
    std::vector<ParameterReport> reports;
    std::vector<Zarvo::ParameterIndex> bangs;
    int dirtyMarks = 0;

    void scheduleClockEvent (Zarvo::EventTarget* target, Zarvo::ClockId id, Zarvo::MillisecondTime time) override
    {
        clocks.push_back ({ target, id, time });
    }

    void scheduleClockEventWithValue (Zarvo::EventTarget* target, Zarvo::ClockId id, Zarvo::MillisecondTime time,
                                      Zarvo::number) override
    {
        clocks.push_back ({ target, id, time });
    }

    void flushClockEvents (Zarvo::EventTarget*, Zarvo::ClockId, bool) override {}
    void flushClockEventsWithValue (Zarvo::EventTarget*, Zarvo::ClockId, Zarvo::number, bool) override {}
    void sendMidiEvent (std::int32_t, std::int32_t, std::int32_t, std::int32_t, Zarvo::MillisecondTime) override {}
    void sendMidiEventList (std::int32_t, const Zarvo::list&, Zarvo::MillisecondTime) override {}
    void sendOutlet (Zarvo::EngineLink*, Zarvo::OutletIndex, Zarvo::number, Zarvo::SampleOffset) override {}
    void sendDataRefUpdated (Zarvo::DataRefIndex) override {}
    void sendTempoEvent (Zarvo::number) override {}
    void sendTransportEvent (std::int32_t) override {}
    void sendBeatTimeEvent (Zarvo::number) override {}
    void sendTimeSignatureEvent (std::int64_t, std::int64_t) override {}
    void sendNumberMessage (Zarvo::MessageTag, Zarvo::MessageTag, Zarvo::number, Zarvo::MillisecondTime) override {}
    void sendListMessage (Zarvo::MessageTag, Zarvo::MessageTag, const Zarvo::list&, Zarvo::MillisecondTime) override {}
    void sendBangMessage (Zarvo::MessageTag, Zarvo::MessageTag, Zarvo::MillisecondTime) override {}

    void notifyParameterValueChanged (Zarvo::ParameterIndex index, Zarvo::number value, bool ignoreValue) override
    {
        reports.push_back ({ index, value, ignoreValue });
    }

    void scheduleParameterChange (Zarvo::ParameterIndex, Zarvo::number, Zarvo::MillisecondTime) override {}
    void scheduleParameterBang (Zarvo::ParameterIndex index, Zarvo::MillisecondTime) override { bangs.push_back (index); }
    void rescheduleEventsForTarget (Zarvo::EventTarget*, Zarvo::EventTarget*) override {}
    void rescheduleEventsForTarget (Zarvo::EventTarget*) override {}
    Zarvo::MillisecondTime getCurrentTime() override { return now; }
    void markStateDirty() override { ++dirtyMarks; }
};

} // namespace VornaskTest
