/*
 * Stands in for the engine in patcher tests. Every scheduling, parameter and dirty-state call is
 * appended to a public vector or counter that a test reads back afterwards. getCurrentTime returns
 * whatever the test last wrote into now.
 */
#pragma once

#include "tests/support/StubEngineInterface.h"

#include <vector>

namespace VornaskTest
{

/** An engine that only records what a patcher asks of it, with a settable time. */
class FakeEngine : public StubEngineInterface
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

    // Returned by getCurrentTime; tests set it directly to move time.
    Zarvo::MillisecondTime now = 0.0;
    std::vector<ScheduledClock> clocks;
    std::vector<ParameterReport> reports;
    std::vector<Zarvo::ParameterIndex> bangs;
    int dirtyMarks = 0;

    void scheduleClockEvent (Zarvo::EventTarget* target, Zarvo::ClockId id, Zarvo::MillisecondTime time) override
    {
        clocks.push_back ({ target, id, time });
    }

    // Recorded exactly like scheduleClockEvent; the value is dropped, so tests cannot tell the two
    // calls apart.
    void scheduleClockEventWithValue (Zarvo::EventTarget* target, Zarvo::ClockId id, Zarvo::MillisecondTime time,
                                      Zarvo::number) override
    {
        clocks.push_back ({ target, id, time });
    }

    void notifyParameterValueChanged (Zarvo::ParameterIndex index, Zarvo::number value, bool ignoreValue) override
    {
        reports.push_back ({ index, value, ignoreValue });
    }

    // Only the parameter index is kept; the bang's time is discarded.
    void scheduleParameterBang (Zarvo::ParameterIndex index, Zarvo::MillisecondTime) override { bangs.push_back (index); }
    Zarvo::MillisecondTime getCurrentTime() override { return now; }
    void markStateDirty() override { ++dirtyMarks; }
};

} // namespace VornaskTest
