#include "engine/core/ReportChannel.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Zarvo;
using VornaskTest::AllocationCounter;
using VornaskTest::ScopedAllocationCount;

namespace
{
/** The two span flags as a handler follows them. */
struct Spans
{
    bool startup = false;
    bool preset = false;

    bool operator== (const Spans& other) const { return startup == other.startup && preset == other.preset; }

    /** True when the event was a span marker. */
    bool follow (const EventVariant& event)
    {
        if (const auto* s = event.getIf<StartupEvent>())
            startup = s->kind == StartupEvent::Begin;
        else if (const auto* p = event.getIf<PresetEvent>(); p != nullptr && (p->kind == PresetEvent::SetBegin || p->kind == PresetEvent::SetEnd))
            preset = p->kind == PresetEvent::SetBegin;
        else
            return false;

        return true;
    }
};

/** A stand-in for the interfaces a report names as its source; only compared, never called. */
ParameterEventInterface* sourceNumber (int k)
{
    static char sources[3];
    return k == 0 ? nullptr : reinterpret_cast<ParameterEventInterface*> (&sources[k]);
}

/** A reproducible mix of span markers (some of them changing nothing), state changes and
    parameter reports. The value of a parameter's report is the number of its earlier reports,
    so each report is known by its value. */
struct ReportScript
{
    struct Made
    {
        ParameterEventInterface* source;
        Spans spans;
    };

    explicit ReportScript (std::size_t parameters) : numParameters (parameters), made (parameters) {}

    EventVariant next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const auto pick = static_cast<int> ((state >> 33) % 16);

        if (pick == 0 || numParameters == 0)
        {
            const bool begin = ((state >> 40) & 1) != 0;
            spans.startup = begin;
            return StartupEvent { 0, begin ? StartupEvent::Begin : StartupEvent::End };
        }

        if (pick == 1)
        {
            const bool begin = ((state >> 40) & 1) != 0;
            spans.preset = begin;
            return PresetEvent (0, begin ? PresetEvent::SetBegin : PresetEvent::SetEnd);
        }

        if (pick == 2)
            return PresetEvent (0, PresetEvent::StateChanged);

        const auto index = static_cast<std::size_t> ((state >> 20) % numParameters);
        auto& reports = made[index];
        auto* source = sourceNumber (static_cast<int> ((state >> 45) % 3));
        reports.push_back ({ source, spans });
        return ParameterEvent { index, 0, static_cast<double> (reports.size() - 1), source, nullptr };
    }

    std::size_t numParameters;
    std::vector<std::vector<Made>> made;
    Spans spans;
    std::uint64_t state = 12345;
};

/** Follows what was taken as a handler would, checking each parameter report against the
    script: in order, with its source and in the spans it was made in. */
struct TakenChecker
{
    explicit TakenChecker (const ReportScript& s) : script (s), newest (s.numParameters, -1) {}

    void check (const std::vector<EventVariant>& taken)
    {
        for (const auto& event : taken)
        {
            if (spans.follow (event))
                continue;

            const auto* p = event.getIf<ParameterEvent>();

            if (p == nullptr)
                continue;

            const auto i = static_cast<std::size_t> (p->index);
            const auto k = static_cast<long> (p->value);
            ASSERT_LT (i, script.numParameters);
            ASSERT_GT (k, newest[i]) << "an older report of p" << i << " after a newer one";
            ASSERT_LT (k, static_cast<long> (script.made[i].size()));
            EXPECT_EQ (p->source, script.made[i][(std::size_t) k].source) << "p" << i << " report " << k;
            EXPECT_TRUE (spans == script.made[i][(std::size_t) k].spans) << "p" << i << " report " << k << " out of its span";
            newest[i] = k;
        }
    }

    /** After the last take: the newest report of each parameter and the spans as they ended. */
    void checkComplete()
    {
        for (std::size_t i = 0; i < script.numParameters; ++i)
            EXPECT_EQ (newest[i] + 1, static_cast<long> (script.made[i].size())) << "p" << i;

        EXPECT_TRUE (spans == script.spans);
    }

    const ReportScript& script;
    std::vector<long> newest;
    Spans spans;
};
} // namespace

TEST (ReportChannel, AFullQueueKeepsEachReportsPlaceSourceAndSpanWithoutAllocating)
{
    struct Case
    {
        std::size_t numParameters;
        int reports;
        int takeEvery;   // 0: only after the last report
    };

    const Case cases[] = { { 9, 600, 0 }, { 9, 20000, 0 }, { 2, 20000, 0 }, { 0, 3000, 0 },
                           { 9, 20000, 300 }, { 9, 20000, 1777 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.numParameters) + " parameters, " + std::to_string (c.reports)
                      + " reports, taken every " + std::to_string (c.takeEvery));
        ReportChannel channel (c.numParameters, 0);
        ReportScript script (c.numParameters);
        TakenChecker checker (script);
        std::vector<EventVariant> taken;
        taken.reserve (1024);
        std::vector<EventVariant> reports;

        for (int k = 0; k < c.reports; ++k)
            reports.push_back (script.next());

        std::size_t allocations = 0;

        for (int k = 0; k < c.reports; ++k)
        {
            {
                ScopedAllocationCount count;
                EXPECT_TRUE (channel.push (reports[(std::size_t) k]));
                allocations += count.allocationsAndFrees();
            }

            if (c.takeEvery != 0 && (k + 1) % c.takeEvery == 0)
            {
                taken.clear();
                channel.takeAll (taken);
                checker.check (taken);
            }
        }

        taken.clear();
        channel.takeAll (taken);
        checker.check (taken);
        checker.checkComplete();

        // Within the queue's room nothing is coalesced.
        if ((std::size_t) c.reports <= ReportChannel::queueRoomFor (c.numParameters))
        {
            EXPECT_EQ (taken.size(), (std::size_t) c.reports);
        }

        if (AllocationCounter::isAvailable())
        {
            EXPECT_EQ (allocations, 0u);
        }
    }
}

TEST (ReportChannel, ATakeBesideThePushesSeesEveryReportInOrder)
{
    constexpr int reports = 40000;
    ReportChannel channel (4, 0);
    ReportScript script (4);
    TakenChecker checker (script);
    std::vector<EventVariant> made;

    for (int k = 0; k < reports; ++k)
        made.push_back (script.next());

    std::atomic<bool> done { false };
    std::thread producer ([&]
    {
        for (int k = 0; k < reports; ++k)
        {
            channel.push (made[(std::size_t) k]);

            // Bursts that fill the queue, and pauses that let the taker empty it.
            if (k % 1000 == 999)
                std::this_thread::yield();
        }

        done = true;
    });

    std::vector<EventVariant> taken;

    while (! done.load())
    {
        taken.clear();
        channel.takeAll (taken);
        checker.check (taken);
    }

    producer.join();
    taken.clear();
    channel.takeAll (taken);
    checker.check (taken);
    checker.checkComplete();
}
