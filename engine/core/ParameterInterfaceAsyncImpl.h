#pragma once

#include "engine/core/Engine.h"
#include "engine/core/ReportChannel.h"
#include "engine/events/EventQueue.h"
#include "engine/parameters/ParameterEventInterfaceImpl.h"
#include "engine/parameters/ShadowValue.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace Zarvo
{

class EventHandler;

/** What the handle of an asynchronous interface needs from its implementation beyond the
    engine-facing operations. */
class ParameterInterfaceAsyncImplBase : public ParameterEventInterfaceImpl
{
public:
    /** Stops every later call of the handler from the engine's side and returns once no such
        call is still running (waiting at most the engine's wait limit). */
    virtual void detachHandler() = 0;
};

/** The shared part of an asynchronous parameter interface: shadow values for the host
    threads, a queue of requests to the audio thread, per-parameter coalescing of the
    patch's reports (one flush per 15 ms of engine time), a queue of reports back to the
    handler's thread, and echo suppression when they are drained.

    Echoes: a report caused by this interface's own set is dropped when it carries the
    shadow value. Any report is dropped when a newer set of that parameter from this
    interface is still on its way, or when the echo of such a set follows in the same drain:
    a later report follows, and the older value must not move the host's control back. So
    once the writers stop and the last flush is drained, every shadow value is the patch's.

    Reports go to the handler through a ReportChannel made for the installed patcher. A new
    patcher gets a new channel: what the outgoing one reported and the handler has not
    drained yet is left behind, and spans the handler saw begin there are closed for it.

    Threads: host threads set values and schedule events; the audio thread pulls, coalesces,
    flushes and pushes; a state applied at once pushes from its own thread while the engine
    keeps blocks out; one thread, the handler's, drains.
*/
template <typename ShadowPolicy>
class ParameterInterfaceAsyncImpl final : public ParameterInterfaceAsyncImplBase
{
public:
    ParameterInterfaceAsyncImpl (Engine& engine, EventHandler* handler, EventQueuePtr toEngineQueue);
    ~ParameterInterfaceAsyncImpl() override;

    //==============================================================================
    ParameterIndex getNumParameters() const override                    { return engine.getNumParameters(); }
    const char* getParameterName (ParameterIndex index) const override  { return engine.getParameterName (index); }
    const char* getParameterId (ParameterIndex index) const override    { return engine.getParameterId (index); }
    void getParameterInfo (ParameterIndex index, ParameterInfo* info) const override { engine.getParameterInfo (index, info); }

    /** The shadow value (0 beyond the parameter count). */
    number getParameterValue (ParameterIndex index) const override;

    /** Constrains the value, stores it as the shadow value at once and queues the change. */
    void setParameterValue (ParameterIndex index, number value, MillisecondTime time) override;

    number convertToNormalizedParameterValue (ParameterIndex i, number v) const override    { return engine.convertToNormalizedParameterValue (i, v); }
    number convertFromNormalizedParameterValue (ParameterIndex i, number v) const override  { return engine.convertFromNormalizedParameterValue (i, v); }
    number constrainParameterValue (ParameterIndex i, number v) const override              { return engine.constrainParameterValue (i, v); }

    void scheduleEvent (EventVariant event) override;
    void setScheduleCallback (ScheduleCallback) override {}
    void drainEvents() override;

    //==============================================================================
    void refreshParameterValues() override;
    void queueParameterNotification (const ParameterEvent& cause, ParameterIndex index, number value) override;
    std::size_t pullEvents (EventList& pendingEvents, MillisecondTime now, std::size_t budget) override;
    void flushNotifications (MillisecondTime now) override;
    void pushEvent (EventVariant event) override;
    void notifyEventsPending() override;
    bool isActive() const override { return active.load(); }

    /** What its queue holds for later will never be taken: its room goes back first, since the
        engine may let go of this once it is inactive. */
    void deactivate() override
    {
        engine.eventsQueuedForLater.fetch_sub (queuedForLater.exchange (0));
        (void) active.exchange (false);
    }

    void requestRemoval() override;

    void detachHandler() override;

    static constexpr MillisecondTime notificationInterval = 15.0;

private:
    static constexpr ParameterIndex noParameter = std::numeric_limits<ParameterIndex>::max();
    static constexpr std::size_t noPosition = std::numeric_limits<std::size_t>::max();

    /** Host-side per-parameter data. Replaced (never resized) when the parameter count
        changes; an earlier table stays alive until no host thread can still be reading it. */
    struct HostTable
    {
        explicit HostTable (std::size_t n);

        const std::size_t size;
        std::unique_ptr<ShadowPolicy[]> shadows;

        // Sets of each parameter made here whose effect has not been reported yet.
        std::unique_ptr<std::atomic<int>[]> setsInFlight;

        // Under a flood, the set of each parameter queued that carries the newer ones: 0 when
        // none, else its tag (high half) and how many it carries; and the newest of those.
        std::unique_ptr<std::atomic<std::uint64_t>[]> carriers;
        std::unique_ptr<std::atomic<number>[]> carriedValues;
    };

    /** A channel left behind by a patcher change, kept until no drain can still be using it. */
    struct RetiredChannel
    {
        std::unique_ptr<ReportChannel> channel;
        RetiredChannel* next = nullptr;
    };

    struct PendingNotification
    {
        ParameterIndex index = noParameter;
        MillisecondTime time = 0;
        number value = 0;
        ParameterEventInterface* source = nullptr;

        bool isEmpty() const noexcept { return index == noParameter; }
    };

    /** A host thread's use of the current table: counted, so that a table replaced meanwhile
        is not freed under it. */
    class TableUse
    {
    public:
        explicit TableUse (const ParameterInterfaceAsyncImpl& owner) noexcept
            : table ((owner.tableUsers.fetch_add (1), *owner.hostTable.load())), impl (owner) {}

        ~TableUse() { impl.tableUsers.fetch_sub (1); }

        TableUse (const TableUse&) = delete;
        TableUse& operator= (const TableUse&) = delete;

        HostTable& table;

    private:
        const ParameterInterfaceAsyncImpl& impl;
    };

    HostTable& useTableFor (std::size_t n);
    void freeReplacedTables() noexcept;
    void forgetPulledSets (HostTable& table, std::size_t index) noexcept;
    void useChannelFor (std::size_t numParameters);
    void freeRetiredChannels() noexcept;
    void closeSpansOfEarlierPatcher (EventHandler* h);
    void noteSetMade (HostTable& table, ParameterIndex index, number value);
    bool carriedByQueuedSet (HostTable& table, ParameterIndex& index, number value, MillisecondTime& time);
    number valueCarried (HostTable& table, ParameterIndex& index, number value);
    void processDrainedEvent (HostTable& table, std::size_t position, EventHandler* h);

    /** True, told once for a run, when an event for a later block finds no room left for those.
        Otherwise sets the time it is queued with: negated for one that takes that room. */
    bool refusedForLater (MillisecondTime& time, const char* call);

    //==============================================================================
    std::atomic<bool> eventsPending { false };
    Engine& engine;
    const EventQueuePtr toEngineQueue;
    std::atomic<EventHandler*> handler;
    const bool hasHandler;
    std::atomic<bool> active { true };

    // The current table, and every table a host thread may still be reading. Tables are
    // replaced and freed under the mutex, on the installing thread or the handler's; the audio
    // thread only reads the current one, which never changes while a block runs.
    std::atomic<HostTable*> hostTable { nullptr };
    std::mutex hostTablesMutex;
    std::vector<std::unique_ptr<HostTable>> hostTables;
    mutable std::atomic<int> tableUsers { 0 };

    // The reports to the handler: the channel of the installed patcher, replaced only while no
    // block runs; the handler's thread reads it.
    std::atomic<ReportChannel*> fromEngineQueue { nullptr };
    std::atomic<RetiredChannel*> retiredChannels { nullptr };
    std::atomic<int> drainsRunning { 0 };

    // Audio thread (and whoever holds the engine while blocks are kept out).
    std::vector<PendingNotification> pendingNotifications;
    std::vector<int> setsPulledSinceFlush;
    MillisecondTime lastFlushTime = -1.0;
    std::unique_ptr<ReportChannel> ownedChannel;
    std::uint64_t channelsMade = 0;

    // Handler thread.
    std::vector<EventVariant> drained;
    std::vector<std::size_t> lastEchoPosition;
    bool draining = false;
    std::uint64_t drainedGeneration = 0;
    bool startupSpanOpen = false, presetSpanOpen = false;   // as the handler was told

    std::atomic<int> handlerCallsRunning { 0 };

    // Set as blocks pull: until when an event counts as due now, and as due soon. The events for
    // later queued here (their share of the engine's count); the serial number of the last set that
    // carries others and of the last other event; the queue's length past which sets go together.
    std::atomic<MillisecondTime> dueNowUntil { 0 }, dueSoonUntil { 0 };
    std::atomic<bool> refusing { false };
    MillisecondTime lastPullTime = 0, blockSpan = 0;
    std::atomic<std::size_t> queuedForLater { 0 };
    std::atomic<std::uint64_t> serial { 0 }, lastBarrier { 0 };
    static constexpr std::size_t floodBound = 16384;
    static constexpr std::uint64_t tagOf (std::uint64_t n) noexcept { return (n & 0x7fffffffu) + 1; }
};

extern template class ParameterInterfaceAsyncImpl<ShadowValue>;
extern template class ParameterInterfaceAsyncImpl<AtomicShadowValue>;

} // namespace Zarvo
