#pragma once

// Shared helpers of the sub-octave patch's tests: an engine stand-in that records
// what the patch asks of it, and a way to replay the recorded start-up events.

#include "tests/support/StubEngineInterface.h"
#include "engine/events/EventTarget.h"
#include "patch/zarvomatic.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace VornaskTest
{

using Patch = Zarvo::zarvomatic<Zarvo::EXTERNALENGINE>;

/** Records every call the patch makes; reports nothing to anyone. */
class RecordingEngine : public StubEngineInterface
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
    void notifyParameterValueChanged (Zarvo::ParameterIndex i, double v, bool ignore) override { reports.push_back ({ i, v, ignore }); }
    void scheduleParameterBang (Zarvo::ParameterIndex i, double offset) override { bangs.push_back ({ i, offset }); }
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
