/*
 * Checks EventVariant and its free accessors, the time-ordered list containers, and how
 * deliverToHandler routes events to an EventHandler. The variant tests fix each kind's type
 * number, which kinds keep a time and a target, and how copies and moves treat payloads held by
 * shared_ptr or std::function. They also check what every accessor does once the storage is
 * valueless. The list tests check stable order for equal times, that NaN times go last, and that
 * putting a few early entries in front of many later ones and taking them out moves only a bounded
 * number of entries. A recording handler shows which kinds reach a handler and in what order.
 */
#include "engine/events/EventHandler.h"
#include "engine/events/EventList.h"
#include "engine/events/EventVariant.h"
#include "engine/core/NullPatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Zarvo;

namespace
{
    // A concrete patcher, used here only for its getEventTarget().
    struct Target : NullPatcher {};
}

TEST (EventVariant, DefaultIsEmptyWithNullTarget)
{
    // An Empty event ignores setEventTime (the 12.5 is dropped) but does keep a target.
    EventVariant e;
    EXPECT_EQ (getEventType (e), EventType::Empty);
    EXPECT_EQ (getEventTime (e), 0);
    EXPECT_EQ (getEventTarget (e), nullptr);

    setEventTime (e, 12.5);
    EXPECT_EQ (getEventTime (e), 0);

    Target t;
    setEventTarget (e, t.getEventTarget());
    EXPECT_EQ (getEventTarget (e), t.getEventTarget());
}

TEST (EventVariant, TypeNumbersFollowTheKindTable)
{
    // Each kind has a fixed type number, from 0 for EmptyEvent up to 15 for BBUEvent. Adding or
    // reordering kinds must keep this table true.
    const std::vector<std::pair<EventVariant, int>> cases = {
        { EmptyEvent {}, 0 }, { ClockEvent {}, 1 }, { DataRefEvent {}, 2 }, { MidiEvent {}, 3 },
        { OutletEvent {}, 4 }, { ParameterEvent {}, 5 }, { ReservedEvent {}, 6 }, { MessageEvent {}, 7 },
        { PresetEvent {}, 8 }, { TempoEvent {}, 9 }, { TransportEvent {}, 10 }, { BeatTimeEvent {}, 11 },
        { TimeSignatureEvent {}, 12 }, { StartupEvent {}, 13 }, { ParameterBangEvent {}, 14 }, { BBUEvent {}, 15 },
    };

    for (const auto& [event, type] : cases)
        EXPECT_EQ (getEventType (event), type);
}

TEST (EventVariant, TimeAndTargetPerKind)
{
    Target t;
    auto* target = t.getEventTarget();

    // hasTarget marks the kinds whose target setter takes effect; for the other kinds
    // getEventTarget stays null after setEventTarget.
    struct Case { EventVariant event; bool hasTarget; };
    std::vector<Case> cases;
    // All fifteen non-empty kinds are built with time 3.0, in whatever constructor position each
    // kind keeps it.
    cases.push_back ({ ClockEvent { 1, 3.0, 0, false, nullptr }, true });
    cases.push_back ({ DataRefEvent { 0, 3.0, DataRefEvent::Updated, nullptr }, true });
    cases.push_back ({ MidiEvent { 3.0, 0, 3, { 0x90, 60, 100 }, nullptr }, true });
    cases.push_back ({ OutletEvent { 3.0, nullptr, 0, 1.0, nullptr }, true });
    cases.push_back ({ ParameterEvent { 2, 3.0, 0.5, nullptr, nullptr }, true });
    cases.push_back ({ ReservedEvent { 3.0, 0, 0, nullptr }, true });
    cases.push_back ({ MessageEvent { 1, 2, 3.0, MessageEvent::Bang, 0, nullptr, nullptr }, true });
    cases.push_back ({ PresetEvent { 3.0, PresetEvent::SetBegin }, false });
    cases.push_back ({ TempoEvent { 3.0, 120 }, false });
    cases.push_back ({ TransportEvent { 3.0, 1 }, false });
    cases.push_back ({ BeatTimeEvent { 3.0, 4 }, false });
    cases.push_back ({ TimeSignatureEvent { 3.0, 7, 8 }, false });
    cases.push_back ({ StartupEvent { 3.0, StartupEvent::Begin }, false });
    cases.push_back ({ ParameterBangEvent { 1, 3.0, nullptr }, true });
    cases.push_back ({ BBUEvent { 3.0, 1, 2, 3 }, false });

    for (auto& c : cases)
    {
        const auto type = getEventType (c.event);
        // Streaming type prints the kind number on failure, showing which case broke.
        EXPECT_EQ (getEventTime (c.event), 3.0) << type;
        setEventTime (c.event, 7.0);
        EXPECT_EQ (getEventTime (c.event), 7.0) << type;

        setEventTarget (c.event, target);
        EXPECT_EQ (getEventTarget (c.event), c.hasTarget ? target : nullptr) << type;
    }
}

TEST (EventVariant, PatcherTargetsTakeOnlyPatcherEventTargets)
{
    // An EventTarget that is not a patcher's own event target.
    struct ClockOnly : EventTarget
    {
        void processMidiEvent (MillisecondTime, std::int32_t, const std::uint8_t*, std::size_t) override {}
        void processClockEvent (MillisecondTime, ClockId, bool, number) override {}
    } clockOnly;

    // A ParameterEvent refuses a target that is not a patcher's event target and keeps null, while
    // a ClockEvent takes any EventTarget.
    EventVariant parameter = ParameterEvent {};
    setEventTarget (parameter, &clockOnly);
    EXPECT_EQ (getEventTarget (parameter), nullptr);

    EventVariant clock = ClockEvent {};
    setEventTarget (clock, &clockOnly);
    EXPECT_EQ (getEventTarget (clock), &clockOnly);
}

TEST (EventVariant, ListMessageCopiesShareTheList)
{
    auto numbers = std::make_shared<list> (list { 1, 2, 3 });
    std::weak_ptr<list> watch = numbers;

    // Allocated on the heap so that deleting it below can show the copy's list outlives the
    // original.
    auto* original = new EventVariant (MessageEvent { 1, 2, 0, MessageEvent::List, 9, numbers, nullptr });
    // From here on the list is kept alive only by the event and any copies of it.
    numbers.reset();

    EventVariant copy (*original);
    EXPECT_EQ (copy.get<MessageEvent>().list.get(), original->get<MessageEvent>().list.get());
    EXPECT_EQ (copy.get<MessageEvent>().number, 0); // a list message carries no number

    delete original;
    EXPECT_FALSE (watch.expired());
    EXPECT_EQ ((*copy.get<MessageEvent>().list)[2], 3);

    // Overwriting the last copy drops the last reference, so the list is freed.
    copy = EventVariant();
    EXPECT_TRUE (watch.expired());
}

TEST (EventVariant, MovesTakeOverPayloadsAndLeaveNoKind)
{
    auto numbers = std::make_shared<list> (list { 4 });
    MessageEvent message { 1, 2, 0, MessageEvent::List, 0, numbers, nullptr };
    // A move leaves the source with kind -1 and no list.
    MessageEvent moved (std::move (message));
    EXPECT_EQ (message.kind, -1);
    EXPECT_EQ (message.list, nullptr);
    EXPECT_EQ (moved.list, numbers);

    // A Number message drops the list it was given, mirroring how a List message keeps no number.
    MessageEvent number { 1, 2, 0, MessageEvent::Number, 0.25, numbers, nullptr };
    EXPECT_EQ (number.list, nullptr);
    EXPECT_EQ (MessageEvent (number).number, 0.25);

    int calls = 0;
    // Copying duplicates the callback and moving takes it. Both remaining callbacks hit the same
    // counter, so calls reaches 2 while the moved-from callback is empty.
    PresetEvent get { 1.0, PresetEvent::Get, nullptr, [&calls] (std::shared_ptr<PatcherState>) { ++calls; } };
    PresetEvent copied (get);
    PresetEvent taken (std::move (get));
    EXPECT_EQ (get.kind, -1);
    EXPECT_FALSE (static_cast<bool> (get.callback));
    copied.callback (nullptr);
    taken.callback (nullptr);
    EXPECT_EQ (calls, 2);
}

TEST (EventVariant, ValuelessEventRaisesOnEveryAccessor)
{
    // A callable whose copy constructor throws. Emplacing a PresetEvent from a const lvalue copies
    // it, so the emplace fails partway and leaves the storage valueless.
    struct Throwing
    {
        Throwing() = default;
        Throwing (const Throwing&) { throw std::runtime_error ("copy"); }
        void operator() (std::shared_ptr<PatcherState>) const {}
    };

    EventVariant e;
    const Throwing callback;
    EXPECT_THROW (e.getStorage().emplace<PresetEvent> (0.0, PresetEvent::Get, nullptr, callback), std::runtime_error);
    ASSERT_TRUE (e.isValueless());

    // getEventType raises std::bad_variant_access and the other getters raise BadVariantAccess.
    // The setter's error is caught as std::bad_variant_access with the message
    // "bad_variant_access".
    EXPECT_THROW (getEventType (e), std::bad_variant_access);
    EXPECT_THROW (getEventTime (e), BadVariantAccess);
    EXPECT_THROW (getEventTarget (e), BadVariantAccess);

    try
    {
        setEventTime (e, 1);
        FAIL();
    }
    catch (const std::bad_variant_access& error)
    {
        EXPECT_STREQ (error.what(), "bad_variant_access");
    }

    // Copying a valueless variant does not throw, and the copy is valueless as well.
    const EventVariant copy (e);
    EXPECT_TRUE (copy.isValueless());
}

TEST (EventVariant, WrongKindRaises)
{
    // Asking for the wrong kind throws through get, while getIf returns null instead.
    EventVariant e = TempoEvent { 1, 120 };
    EXPECT_THROW (e.get<ClockEvent>(), BadVariantAccess);
    EXPECT_EQ (e.getIf<ClockEvent>(), nullptr);
    EXPECT_EQ (e.get<TempoEvent>().tempo, 120);
}

TEST (EventList, EqualTimesKeepInsertionOrder)
{
    // The argument is a reserved capacity of at least 256.
    EventList list (256);
    EXPECT_GE (list.capacity(), 256u);

    // Times 5, 3, 5, 3 sort to 3, 3, 5, 5, and equal times keep their insertion order, so the
    // indexes come out 1, 3, 0, 2.
    const double times[] = { 5, 3, 5, 3 };

    for (std::size_t i = 0; i < 4; ++i)
        list.insert (ParameterEvent { i, times[i], 0, nullptr, nullptr });

    const std::size_t expectedOrder[] = { 1, 3, 0, 2 };

    ASSERT_EQ (list.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ (list[i].get<ParameterEvent>().index, expectedOrder[i]);

    // MidiEventList follows the same rule: data 2 (time 1) comes first, then 1 and 3 (both at time
    // 2) in insertion order.
    MidiEventList midi;
    midi.insert (MidiEvent { 2, 0, 1, { 1 }, nullptr });
    midi.insert (MidiEvent { 1, 0, 1, { 2 }, nullptr });
    midi.insert (MidiEvent { 2, 0, 1, { 3 }, nullptr });
    EXPECT_EQ (midi[0].data[0], 2);
    EXPECT_EQ (midi[1].data[0], 1);
    EXPECT_EQ (midi[2].data[0], 3);
}

TEST (EventList, NotANumberGoesLast)
{
    EventList list;
    // The NaN time was inserted between 1 and 2 but ends up after 2: a NaN sorts after every
    // number.
    list.insert (TempoEvent { 1, 0 });
    list.insert (TempoEvent { std::nan (""), 0 });
    list.insert (TempoEvent { 2, 0 });
    EXPECT_EQ (getEventTime (list[0]), 1);
    EXPECT_EQ (getEventTime (list[1]), 2);
    EXPECT_TRUE (std::isnan (getEventTime (list[2])));
}

namespace
{
    // Records one string per handler call, so both the kinds that reach the handler and their
    // order can be compared.
    struct RecordingHandler : EventHandler
    {
        std::vector<std::string> calls;
        void eventsAvailable() override { calls.push_back ("available"); }
        void handleParameterEvent (const ParameterEvent&) override { calls.push_back ("parameter"); }
        void handleMidiEvent (const MidiEvent&) override { calls.push_back ("midi"); }
        void handleMessageEvent (const MessageEvent&) override { calls.push_back ("message"); }
        void handlePresetEvent (const PresetEvent&) override { calls.push_back ("preset"); }
        void handleTempoEvent (const TempoEvent&) override { calls.push_back ("tempo"); }
        void handleTransportEvent (const TransportEvent&) override { calls.push_back ("transport"); }
        void handleBeatTimeEvent (const BeatTimeEvent&) override { calls.push_back ("beatTime"); }
        void handleTimeSignatureEvent (const TimeSignatureEvent& e) override
        {
            calls.push_back ("timeSignature " + std::to_string (e.numerator) + "/" + std::to_string (e.denominator));
        }
        void handleStartupEvent (const StartupEvent&) override { calls.push_back ("startup"); }
        void handleBBUEvent (const BBUEvent&) override { calls.push_back ("bbu"); }
    };
}

TEST (EventHandler, DeliveryRuleDropsEngineOnlyKinds)
{
    RecordingHandler handler;
    // One event of each of the sixteen kinds, in type-number order.
    const EventVariant events[] = {
        EmptyEvent {}, ClockEvent {}, DataRefEvent {}, MidiEvent {}, OutletEvent {}, ParameterEvent {},
        ReservedEvent {}, MessageEvent {}, PresetEvent {}, TempoEvent {}, TransportEvent {}, BeatTimeEvent {},
        TimeSignatureEvent { 0, 7, 8 }, StartupEvent {}, ParameterBangEvent {}, BBUEvent {},
    };

    for (const auto& e : events)
        deliverToHandler (handler, e);

    // Empty, Clock, DataRef, Outlet, Reserved and ParameterBang events produce no call, and
    // eventsAvailable is never called. The remaining ten arrive in input order.
    const std::vector<std::string> expected = { "midi", "parameter", "message", "preset", "tempo", "transport",
                                                "beatTime", "timeSignature 7/8", "startup", "bbu" };
    EXPECT_EQ (handler.calls, expected);
}

namespace
{
    /** An entry that counts how often entries are moved. */
    struct Counted
    {
        // Only moves are counted, never copies, so the test sees how many entries the list
        // shifted.
        static inline std::size_t moves = 0;

        double time = 0;
        int id = 0;

        Counted() = default;
        Counted (double t, int i) : time (t), id (i) {}
        Counted (const Counted&) = default;
        Counted& operator= (const Counted&) = default;
        Counted (Counted&& other) noexcept : time (other.time), id (other.id) { ++moves; }
        Counted& operator= (Counted&& other) noexcept { time = other.time; id = other.id; ++moves; return *this; }
    };

    double timeOfEntry (const Counted& entry) { return entry.time; }
}

TEST (EventList, EntriesDueFirstGoInAndOutWithoutMovingTheManyThatWait)
{
    // The waiting entries have times near 1.7e12, far past any block time used here (35 at most),
    // so every due entry sorts in front of them. Because of i / 16, groups of 16 share a time and
    // insertion order decides within each group.
    constexpr int waiting = 200000;
    TimeOrderedList<Counted> list;
    // Reserved up front so the final capacity check can show the storage never grew.
    list.reserve (2 * waiting + 64);

    for (int i = 0; i < waiting; ++i)
        list.insert ({ 1.7e12 + i / 16, i });

    // Blocks: 17 entries due now go in before all that wait, then the due ones come out.
    for (int block = 0; block < 4; ++block)
    {
        SCOPED_TRACE (block);
        const double now = block * 10.0;
        Counted::moves = 0;

        // (k * 7) % 17 visits each of 0 to 16 once because 7 and 17 are coprime, so the 17 entries
        // arrive out of order between now and now + 4 in quarter steps. For example, k = 1 gives
        // now + 1.75.
        for (int k = 0; k < 17; ++k)
            list.insert ({ now + (k * 7) % 17 / 4.0, k });

        // The upper bound at now + 5 counts all 17 entries due this block and none of the waiting
        // ones.
        const auto due = list.upperBound (now + 5);
        std::vector<Counted> taken;
        taken.reserve (due);

        for (std::size_t i = 0; i < due; ++i)
            taken.push_back (std::move (list[i]));

        list.erase (0, due);

        ASSERT_EQ (taken.size(), 17u);
        EXPECT_TRUE (std::is_sorted (taken.begin(), taken.end(), [] (auto& a, auto& b) { return a.time < b.time; }));
        // The bound, 17 * 17 + 2 * 17 = 323, leaves room for the due entries to shift among
        // themselves and be moved out. Shifting the 200000 waiting entries even once would far
        // exceed it.
        EXPECT_LT (Counted::moves, 17u * 17u + 2u * 17u) << "entries moved for 17 that went in and out";
    }

    ASSERT_EQ (list.size(), static_cast<std::size_t> (waiting));
    EXPECT_EQ (list.front().id, 0);
    EXPECT_EQ (list.back().id, waiting - 1);
    EXPECT_LE (list.capacity(), static_cast<std::size_t> (2 * waiting + 64)) << "the storage never grew";

    // Sampling every 997th entry shows the waiting entries kept insertion order through all the
    // inserts and erases in front of them.
    for (std::size_t i = 1; i < list.size(); i += 997)
        EXPECT_EQ (list[i].id, static_cast<int> (i));
}
