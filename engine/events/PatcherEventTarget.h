/*
 * Declares the patcher-side interface that PatcherEventSender calls into, with one pure virtual
 * per event kind it delivers, on top of EventTarget's MIDI and clock entry points. The protected
 * non-virtual destructor rules out deleting a patcher through this interface.
 */
#pragma once

#include "engine/events/EventTarget.h"
#include "engine/vocabulary/List.h"
#include "engine/vocabulary/Types.h"

#include <memory>

namespace Zarvo
{

class EngineLink;

/** The patcher's event entry points; the engine delivers each event kind to one of them. */
class PatcherEventTarget : public EventTarget
{
public:
    // PatcherEventSender never calls this; it takes a normalized value rather than the plain one
    // processParameterEvent gets.
    virtual void processNormalizedParameterEvent (ParameterIndex index, number normalized, MillisecondTime time) = 0;
    virtual void processParameterEvent (ParameterIndex index, number value, MillisecondTime time) = 0;
    virtual void processOutletEvent (EngineLink* sender, OutletIndex index, number value, MillisecondTime time) = 0;
    // Unlike processOutletEvent it takes no time, and PatcherEventSender never calls it.
    virtual void processOutletAtCurrentTime (EngineLink* sender, OutletIndex index, number value) = 0;
    virtual void processDataRefEvent (DataRefIndex index, MillisecondTime time) = 0;
    virtual void processNumberMessage (MessageTag tag, MessageTag objectId, MillisecondTime time, number payload) = 0;
    // The list arrives as the shared pointer the MessageEvent held, so the payload is shared on
    // delivery rather than copied.
    virtual void processListMessage (MessageTag tag, MessageTag objectId, MillisecondTime time,
                                     const std::shared_ptr<list>& payload) = 0;
    virtual void processBangMessage (MessageTag tag, MessageTag objectId, MillisecondTime time) = 0;
    virtual void processTempoEvent (MillisecondTime time, number tempo) = 0;
    virtual void processTransportEvent (MillisecondTime time, std::int32_t state) = 0;
    virtual void processBeatTimeEvent (MillisecondTime time, number beatTime) = 0;
    virtual void processTimeSignatureEvent (MillisecondTime time, std::int64_t numerator, std::int64_t denominator) = 0;
    virtual void processBBUEvent (MillisecondTime time, number bars, number beats, number units) = 0;
    virtual void processParameterBangEvent (ParameterIndex index, MillisecondTime time) = 0;

protected:
    ~PatcherEventTarget() = default;
};

} // namespace Zarvo
