/*
 * Copy and move operations for the two event kinds that hold resources. MessageEvent copies carry
 * only the payload its kind selects, so a Bang or Number copy never holds a list pointer. Moves
 * leave the source with kind -1, which matches no message kind, so PatcherEventSender's message
 * dispatch drops it. PresetEvent's copy assignment copies the callback first, so a throwing
 * std::function copy leaves the target unchanged.
 */
#include "engine/events/Events.h"

#include <utility>

namespace Zarvo
{

MessageEvent::MessageEvent (MessageTag t, MessageTag object, MillisecondTime when, std::int32_t k,
                            double payload, std::shared_ptr<listbase<double, 0>> listPayload,
                            PatcherEventTarget* eventTarget) noexcept
    : tag (t), objectId (object), time (when), kind (k),
      number (k == Number ? payload : 0),
      list (k == List ? std::move (listPayload) : nullptr),
      target (eventTarget)
{
}

// Only the payload that the message kind uses travels with a copy.
MessageEvent::MessageEvent (const MessageEvent& other) noexcept
    : tag (other.tag), objectId (other.objectId), time (other.time), kind (other.kind),
      number (other.kind == Number ? other.number : 0),
      list (other.kind == List ? other.list : nullptr),
      target (other.target)
{
}

MessageEvent::MessageEvent (MessageEvent&& other) noexcept
    : tag (other.tag), objectId (other.objectId), time (other.time), kind (other.kind),
      number (other.kind == Number ? other.number : 0),
      list (other.kind == List ? std::move (other.list) : nullptr),
      target (other.target)
{
    // Marks the source as spent: with kind -1 it matches no message kind, and a later copy of it
    // carries no payload.
    other.kind = -1;
}

MessageEvent& MessageEvent::operator= (const MessageEvent& other) noexcept
{
    if (this != &other)
    {
        tag = other.tag;
        objectId = other.objectId;
        time = other.time;
        kind = other.kind;
        number = other.kind == Number ? other.number : 0;
        list = other.kind == List ? other.list : nullptr;
        target = other.target;
    }

    return *this;
}

MessageEvent& MessageEvent::operator= (MessageEvent&& other) noexcept
{
    // Without this guard a self-move would end with kind -1, discarding the event.
    if (this != &other)
    {
        tag = other.tag;
        objectId = other.objectId;
        time = other.time;
        kind = other.kind;
        number = other.kind == Number ? other.number : 0;
        // Moving a List message hands over the shared pointer without touching its reference
        // count.
        list = other.kind == List ? std::move (other.list) : nullptr;
        target = other.target;
        other.kind = -1;
    }

    return *this;
}

PresetEvent::PresetEvent (MillisecondTime when, std::int32_t k,
                          std::shared_ptr<PatcherState> state, PresetCallback cb)
    : time (when), kind (k), preset (std::move (state)), callback (std::move (cb))
{
}

PresetEvent::PresetEvent (const PresetEvent& other)
    : time (other.time), kind (other.kind), preset (other.preset), callback (other.callback)
{
}

PresetEvent::PresetEvent (PresetEvent&& other) noexcept
    : time (other.time), kind (other.kind),
      preset (std::move (other.preset)), callback (std::move (other.callback))
{
    // The source's kind becomes -1, so it no longer names a preset action, and its preset pointer
    // is null.
    other.kind = -1;
}

PresetEvent& PresetEvent::operator= (const PresetEvent& other)
{
    if (this != &other)
    {
        auto callbackCopy = other.callback; // may throw: nothing changed yet
        time = other.time;
        kind = other.kind;
        preset = other.preset;
        callback = std::move (callbackCopy);
    }

    return *this;
}

PresetEvent& PresetEvent::operator= (PresetEvent&& other) noexcept
{
    if (this != &other)
    {
        time = other.time;
        kind = other.kind;
        preset = std::move (other.preset);
        callback = std::move (other.callback);
        other.kind = -1;
    }

    return *this;
}

} // namespace Zarvo
