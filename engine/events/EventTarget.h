#pragma once

#include "engine/vocabulary/Types.h"

#include <cstddef>
#include <cstdint>

namespace Zarvo
{

/** What can receive MIDI and clock events: a patcher or one of its objects. */
class EventTarget
{
public:
    virtual void processMidiEvent (MillisecondTime time, std::int32_t port,
                                   const std::uint8_t* data, std::size_t length) = 0;
    virtual void processClockEvent (MillisecondTime time, ClockId clockIndex,
                                    bool hasValue, number value) = 0;

protected:
    ~EventTarget() = default;
};

} // namespace Zarvo
