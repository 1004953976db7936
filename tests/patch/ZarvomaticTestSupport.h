#pragma once

// Shared helpers of the sub-octave patch's tests: an engine stand-in that records
// what the patch asks of it, and a way to replay the recorded start-up events.

#include "engine/interfaces/EngineInterface.h"
#include "engine/events/EventTarget.h"
#include "patch/zarvomatic.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace VornaskTest
{

using Patch = Zarvo::zarvomatic<Zarvo::EXTERNALENGINE>;

/** Records every call the patch makes; reports nothing to anyone. */
class RecordingEngine : public Zarvo::EngineInterface
{
public:
    struct Clock { Zarvo::EventTarget* target; Zarvo::ClockId id; double time; };
    struct Bang { Zarvo::ParameterIndex index; double offset; };
    struct Report { Zarvo::ParameterIndex index; double value; bool ignoreValue; };

    std::vector<Clock> clocks;
    std::vector<Bang> bangs;
    std::vector<Report> reports;
    int dirtyMarks = 0;
    double now = 0;

    void clear() { clocks.clear(); bangs.clear(); reports.clear(); dirtyMarks = 0; }

    void scheduleClockEvent (Zarvo::EventTarget* t, Zarvo::ClockId id, double time) override { clocks.push_back ({ t, id, time }); }
    void scheduleClockEventWithValue (Zarvo::EventTarget* t, Zarvo::ClockId id, double time, double) override { clocks.push_back ({ t, id, time }); }
    void flushClockEvents (Zarvo::EventTarget*, Zarvo::ClockId, bool) override {}
    void flushClockEventsWithValue (Zarvo::EventTarget*, Zarvo::ClockId, double, bool) override {}
    void sendMidiEvent (std::int32_t, std::int32_t, std::int32_t, std::int32_t, double) override {}
    void sendMidiEventList (std::int32_t, const Zarvo::list&, double) override {}
    void sendOutlet (Zarvo::EngineLink*, Zarvo::OutletIndex, double, Zarvo::SampleOffset) override {}
    void sendDataRefUpdated (Zarvo::DataRefIndex) override {}
    void sendTempoEvent (double) override {}
    void sendTransportEvent (std::int32_t) override {}
    void sendBeatTimeEvent (double) override {}
    void sendTimeSignatureEvent (std::int64_t, std::int64_t) override {}
    void sendNumberMessage (Zarvo::MessageTag, Zarvo::MessageTag, double, double) override {}
    void sendListMessage (Zarvo::MessageTag, Zarvo::MessageTag, const Zarvo::list&, double) override {}
    void sendBangMessage (Zarvo::MessageTag, Zarvo::MessageTag, double) override {}
    void notifyParameterValueChanged (Zarvo::ParameterIndex i, double v, bool ignore) override { reports.push_back ({ i, v, ignore }); }
    void scheduleParameterChange (Zarvo::ParameterIndex, double, double) override {}
    void scheduleParameterBang (Zarvo::ParameterIndex i, double offset) override { bangs.push_back ({ i, offset }); }
    void rescheduleEventsForTarget (Zarvo::EventTarget*, Zarvo::EventTarget*) override {}
    void rescheduleEventsForTarget (Zarvo::EventTarget*) override {}
    double getCurrentTime() override { return now; }
    void markStateDirty() override { ++dirtyMarks; }

    /** Delivers the recorded clock events to their targets, then the parameter
        bangs to the patch, in the order they were scheduled, as the engine does in
        the first block; then forgets them and everything they reported. */
    void deliverStartup (Patch& patch)
    {
        for (const auto& c : clocks)
            c.target->processClockEvent (c.time, c.id, false, 0);

        for (const auto& b : bangs)
            patch.processParameterBangEvent (b.index, now + b.offset);

        clear();
    }
};

/** A patch linked to a recording engine and initialised, its start-up events not
    yet delivered. */
struct LinkedPatch
{
    RecordingEngine engine;
    std::unique_ptr<Patch> patch { new Patch() };

    explicit LinkedPatch (double now = 0)
    {
        engine.now = now;
        patch->setEngineAndParent (&engine, nullptr);
        patch->initialize();
    }

    /** Initialised and started up, with nothing recorded yet. */
    static std::unique_ptr<LinkedPatch> started (double now = 0)
    {
        auto p = std::make_unique<LinkedPatch> (now);
        p->engine.deliverStartup (*p->patch);
        return p;
    }
};

} // namespace VornaskTest
