/*
 * Checks the engine's external data references. The tests cover which declared references are
 * offered by id, when setExternalData accepts a host buffer, and that an accepted buffer is
 * installed at the next block, with the patcher told through processDataRefEvent. Every accepted
 * buffer must reach its release callback exactly once: when it is replaced, when a patcher swap
 * drops or retypes its reference, or when the engine is destroyed. Refused buffers are never
 * called back. DataRefPatcher declares references and counts events, DataEngine runs 64-sample
 * blocks, and BufferLender counts releases per buffer. Later tests add allocation counting on the
 * audio thread and threads that offer, swap and process concurrently.
 */
#include "engine/core/CoreObject.h"
#include "engine/core/Engine.h"
#include "engine/events/EventHandler.h"
#include "engine/externals/ExternalDataRef.h"
#include "engine/core/ExternalDataRefs.h"
#include "engine/core/NullPatcher.h"
#include "tests/support/AllocationCounter.h"

#include <concurrentqueue/concurrentqueue.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Zarvo;

namespace
{
    /** A patcher that declares data references. */
    struct DataRefPatcher : NullPatcher
    {
        std::vector<DataRef> refs;
        std::vector<std::string> log;
        int events = 0;
        bool quiet = false;

        // Appends a reference and returns *this so that declarations chain; a reference's index is
        // its position in declaration order.
        DataRefPatcher& declare (const char* name, DataType::Type type, bool internal = false)
        {
            DataRef r;
            r.name = name;
            r.type.type = type;
            r.internal = internal;
            refs.push_back (std::move (r));
            return *this;
        }

        Index getNumDataRefs() const override { return refs.size(); }
        // An out-of-range index yields null rather than throwing.
        DataRef* getDataRef (DataRefIndex i) override { return i < refs.size() ? &refs[i] : nullptr; }

        // events is counted even when quiet. quiet keeps the log from building strings, which the
        // allocation tests need.
        void processDataRefEvent (DataRefIndex i, MillisecondTime t) override
        {
            ++events;
            if (! quiet)
                log.push_back ("dataref " + std::to_string (i) + " @" + std::to_string (t));
        }
    };

    struct DataEngine : Engine
    {
        // Precondition: the installed patcher is a DataRefPatcher, because the static_cast does
        // not check.
        DataRefPatcher& patcher() { return *static_cast<DataRefPatcher*> (getPatcher()); }

        void block()
        {
            // No input and two 64-sample output channels, matching the block size given to
            // prepareToProcess in makeEngine.
            std::vector<double> l (64), r (64);
            double* outs[] = { l.data(), r.data() };
            process (nullptr, 0, outs, 2, 64, nullptr, nullptr);
        }
    };

    /** Hands out malloc'd buffers and counts how often each comes back. */
    struct BufferLender
    {
        // releases counts calls per buffer and releasedIds keeps the id of the last call, both
        // keyed by buffer pointer. all frees every buffer when the lender goes.
        std::map<char*, int> releases;
        std::map<char*, std::string> releasedIds;
        std::vector<char*> all;

        ~BufferLender()
        {
            for (auto* b : all)
                std::free (b);
        }

        char* make (std::size_t size = 16)
        {
            auto* b = static_cast<char*> (std::calloc (size, 1));
            all.push_back (b);
            return b;
        }

        ExternalDataReleaseCallback callback()
        {
            // The callback captures this, so the lender must outlive every engine that may call
            // it.
            return [this] (const char* id, char* data) { ++releases[data]; releasedIds[data] = id; };
        }

        int timesReleased (char* b) const
        {
            auto it = releases.find (b);
            return it == releases.end() ? 0 : it->second;
        }
    };

    // The buffer type every accepted offer below uses; the refusal cases vary it.
    const DataType float32 { DataType::Float32AudioBuffer, 2, 44100 };

    // Takes ownership of the patcher and runs one block so that start-up is done before any offer.
    std::unique_ptr<DataEngine> makeEngine (DataRefPatcher* patcher)
    {
        auto engine = std::make_unique<DataEngine>();
        engine->setPatcher (UniquePatcherInterfacePtr (patcher));
        engine->prepareToProcess (48000, 64);
        engine->block(); // start-up
        return engine;
    }

    /** How often each buffer came back through a release callback that queued it. */
    std::map<char*, int> countReleases (moodycamel::ConcurrentQueue<char*>& released)
    {
        std::map<char*, int> counts;
        char* b = nullptr;
        while (released.try_dequeue (b))
            ++counts[b];
        return counts;
    }
}

TEST (ExternalData, PatcherWithoutReferencesTakesNothing)
{
    auto engine = makeEngine (new DataRefPatcher());
    BufferLender lender;
    auto* buffer = lender.make();

    // With no references the count is 0, and any index, including -1, gives an empty id.
    EXPECT_EQ (engine->getNumExternalDataRefs(), 0u);
    EXPECT_STREQ (engine->getExternalDataId (0), "");
    EXPECT_STREQ (engine->getExternalDataId (-1), "");
    EXPECT_FALSE (engine->setExternalData ("table", buffer, 16, float32, lender.callback()));
    engine.reset();
    // A refused buffer is never released, not even at destruction.
    EXPECT_EQ (lender.timesReleased (buffer), 0);
}

TEST (ExternalData, OfferedReferencesSkipInternalAndNamelessOnes)
{
    auto* patcher = new DataRefPatcher();
    // Internal and nameless references are not offered. Offered ids are numbered densely ("a" 0,
    // "b" 1), while findDataRef reports the patcher's own index (3 for "b").
    patcher->declare ("a", DataType::Float32AudioBuffer).declare ("hidden", DataType::Float32AudioBuffer, true)
            .declare (nullptr, DataType::Float32AudioBuffer).declare ("b", DataType::TypedArray);
    auto engine = makeEngine (patcher);

    ASSERT_EQ (engine->getNumExternalDataRefs(), 2u);
    EXPECT_STREQ (engine->getExternalDataId (0), "a");
    EXPECT_STREQ (engine->getExternalDataId (1), "b");

    ExternalDataRefs refs;
    refs.rebuild (*patcher);
    EXPECT_EQ (refs.findDataRef ("b")->index, 3u); // position in the patcher
    EXPECT_EQ (refs.findDataRef ("hidden"), nullptr);
}

TEST (ExternalData, BufferIsInstalledAtTheNextBlockAndThePatchIsTold)
{
    auto* patcher = new DataRefPatcher();
    patcher->declare ("x", DataType::Untyped).declare ("table", DataType::Float32AudioBuffer);
    auto engine = makeEngine (patcher);
    BufferLender lender;
    auto* buffer = lender.make (32);

    EXPECT_TRUE (engine->setExternalData ("table", buffer, 32, float32, lender.callback()));
    // The offer is only queued; the patcher's reference changes at the next block.
    EXPECT_EQ (patcher->refs[1].data, nullptr); // not before the block

    // The data-ref event is stamped with the start time of the block that installs the buffer.
    const auto blockStart = engine->getCurrentTime();
    engine->block();

    const auto& ref = patcher->refs[1];
    EXPECT_EQ (ref.data, buffer);
    EXPECT_EQ (ref.sizeInBytes, 32u);
    EXPECT_EQ (ref.allocatedSizeInBytes, 32u);
    // owned is false, so the patcher must not free the host buffer; it goes back once, through the
    // callback, when the engine is destroyed.
    EXPECT_FALSE (ref.owned);
    EXPECT_EQ (ref.type, float32);
    EXPECT_EQ (patcher->log, (std::vector<std::string> { "dataref 1 @" + std::to_string (blockStart) }));
    EXPECT_EQ (lender.timesReleased (buffer), 0);

    engine.reset();
    EXPECT_EQ (lender.timesReleased (buffer), 1);
}

TEST (ExternalData, RefusedBuffersStayTheCallers)
{
    auto* patcher = new DataRefPatcher();
    patcher->declare ("untyped", DataType::Untyped).declare ("table", DataType::Float32AudioBuffer);
    auto engine = makeEngine (patcher);
    BufferLender lender;
    auto* buffer = lender.make();

    struct Case { const char* id; DataType type; char* data; };
    // Refused offers: an unknown id, an Untyped reference (with either type), a mismatched buffer
    // type, null data and a null id.
    const Case cases[] = {
        { "nothing", float32, buffer },
        { "untyped", DataType {}, buffer },
        { "untyped", float32, buffer },
        { "table", DataType { DataType::Float64AudioBuffer, 2, 44100 }, buffer },
        { "table", float32, nullptr },
        { nullptr, float32, buffer },
    };

    for (const auto& c : cases)
        EXPECT_FALSE (engine->setExternalData (c.id, c.data, 16, c.type, lender.callback())) << (c.id ? c.id : "null");

    engine->block();
    EXPECT_TRUE (patcher->log.empty());
    engine.reset();
    EXPECT_TRUE (lender.releases.empty());
}

TEST (ExternalData, ASecondBufferGivesTheFirstBackOnce)
{
    auto* patcher = new DataRefPatcher();
    patcher->declare ("table", DataType::Float32AudioBuffer);
    auto engine = makeEngine (patcher);
    BufferLender first, second;
    auto* a = first.make();
    auto* b = second.make();

    ASSERT_TRUE (engine->setExternalData ("table", a, 16, float32, first.callback()));
    engine->block();
    // While b is only queued, a stays installed; the block that installs b releases a once, under
    // the id it was set with.
    ASSERT_TRUE (engine->setExternalData ("table", b, 16, float32, second.callback()));
    EXPECT_EQ (first.timesReleased (a), 0);
    engine->block();

    EXPECT_EQ (first.timesReleased (a), 1);
    EXPECT_EQ (first.releasedIds[a], "table");
    EXPECT_EQ (second.timesReleased (b), 0);

    // The same buffer once more: nothing goes back, the newer callback owns it.
    ASSERT_TRUE (engine->setExternalData ("table", b, 16, float32, second.callback()));
    engine->block();
    EXPECT_EQ (second.timesReleased (b), 0);

    engine.reset();
    EXPECT_EQ (first.timesReleased (a), 1);
    // b goes back at destruction through second's callback, and a is not released again.
    EXPECT_EQ (second.timesReleased (b), 1);
}

TEST (ExternalData, SwapWithoutTheReferenceGivesTheBufferBackAtOnce)
{
    auto* patcher = new DataRefPatcher();
    patcher->declare ("table", DataType::Float32AudioBuffer);
    auto engine = makeEngine (patcher);
    BufferLender lender;
    auto* a = lender.make();

    ASSERT_TRUE (engine->setExternalData ("table", a, 16, float32, lender.callback()));
    engine->block();

    // The new patcher has no "table", so a is released inside setPatcher itself, before any block.
    engine->setPatcher (UniquePatcherInterfacePtr (new DataRefPatcher()));
    EXPECT_EQ (lender.timesReleased (a), 1);
    EXPECT_EQ (engine->getNumExternalDataRefs(), 0u);

    engine.reset();
    EXPECT_EQ (lender.timesReleased (a), 1);
}

TEST (ExternalData, BufferQueuedBeforeASwapThatDropsItsReferenceComesBack)
{
    auto* patcher = new DataRefPatcher();
    patcher->declare ("table", DataType::Float32AudioBuffer);
    auto engine = makeEngine (patcher);
    BufferLender lender;
    auto* a = lender.make();

    ASSERT_TRUE (engine->setExternalData ("table", a, 16, float32, lender.callback()));
    // This time a was still queued when the swap dropped its reference, so it comes back at the
    // next block, not during setPatcher.
    engine->setPatcher (UniquePatcherInterfacePtr (new DataRefPatcher()));
    EXPECT_EQ (lender.timesReleased (a), 0);

    engine->block();
    EXPECT_EQ (lender.timesReleased (a), 1);
    engine.reset();
    EXPECT_EQ (lender.timesReleased (a), 1);
}

TEST (ExternalData, BufferQueuedBeforeASwapThatChangesWhatItsReferenceAcceptsComesBack)
{
    // The new "table" is declared as a type the float32 offer does not match. The queued buffer is
    // released at the block instead of installed, and the patcher gets no event.
    for (const auto accepted : { DataType::TypedArray, DataType::Untyped })
    {
        auto* patcher = new DataRefPatcher();
        patcher->declare ("table", DataType::Float32AudioBuffer);
        auto engine = makeEngine (patcher);
        BufferLender lender;
        auto* a = lender.make();

        ASSERT_TRUE (engine->setExternalData ("table", a, 16, float32, lender.callback()));

        auto* next = new DataRefPatcher();
        next->declare ("table", accepted);
        engine->setPatcher (UniquePatcherInterfacePtr (next));
        engine->block();

        EXPECT_EQ (lender.timesReleased (a), 1) << accepted;
        EXPECT_EQ (next->refs[0].data, nullptr) << accepted;
        EXPECT_EQ (next->refs[0].type.type, accepted) << accepted;
        EXPECT_EQ (next->events, 0) << accepted;

        engine.reset();
        EXPECT_EQ (lender.timesReleased (a), 1) << accepted;
    }
}

TEST (ExternalData, ReattachedReferenceForgetsTheBufferItGaveBack)
{
    auto* patcher = new DataRefPatcher();
    patcher->declare ("table", DataType::Float32AudioBuffer);
    auto engine = makeEngine (patcher);
    BufferLender lender;
    auto* a = lender.make();

    ASSERT_TRUE (engine->setExternalData ("table", a, 16, float32, lender.callback()));
    engine->block();

    // The next patcher declares the same reference with data of its own.
    auto* next = new DataRefPatcher();
    next->declare ("table", DataType::Float32AudioBuffer);
    // A block the patcher owns (owned is true); it must never reach a host callback.
    auto* own = static_cast<char*> (std::malloc (8));
    next->refs[0].data = own;
    next->refs[0].owned = true;
    next->refs[0].sizeInBytes = 8;
    engine->setPatcher (UniquePatcherInterfacePtr (next));
    // The new description brings its own data, so the installed host buffer a is released during
    // the swap.
    EXPECT_EQ (lender.timesReleased (a), 1);

    // A later buffer replaces the patcher's own block (freed off the audio thread); the
    // earlier buffer does not come back again, and the patcher's block never reaches a callback.
    auto* b = lender.make();
    ASSERT_TRUE (engine->setExternalData ("table", b, 16, float32, lender.callback()));
    engine->block();
    EXPECT_EQ (next->refs[0].data, b);
    EXPECT_EQ (lender.timesReleased (a), 1);
    EXPECT_EQ (lender.timesReleased (own), 0);

    engine.reset();
    EXPECT_EQ (lender.timesReleased (a), 1);
    EXPECT_EQ (lender.timesReleased (b), 1);
    EXPECT_EQ (lender.timesReleased (own), 0);
}

TEST (ExternalData, ReattachedReferenceWithoutOwnDataReleasesOnlyAtTheEnd)
{
    auto* patcher = new DataRefPatcher();
    patcher->declare ("table", DataType::Float32AudioBuffer);
    auto engine = makeEngine (patcher);
    BufferLender lender;
    auto* a = lender.make();

    ASSERT_TRUE (engine->setExternalData ("table", a, 16, float32, lender.callback()));
    engine->block();

    auto* next = new DataRefPatcher();
    next->declare ("table", DataType::Float32AudioBuffer);
    engine->setPatcher (UniquePatcherInterfacePtr (next));
    EXPECT_EQ (lender.timesReleased (a), 1); // the new description has no data: the buffer went back

    // Neither a later block nor destruction releases a a second time.
    engine->block();
    engine.reset();
    EXPECT_EQ (lender.timesReleased (a), 1);
}

TEST (ExternalData, DestructionGivesBackInstalledAndQueuedBuffers)
{
    auto* patcher = new DataRefPatcher();
    patcher->declare ("one", DataType::Float32AudioBuffer).declare ("two", DataType::TypedArray);
    auto engine = makeEngine (patcher);
    BufferLender lender;
    auto* installed = lender.make();
    auto* queued = lender.make();

    ASSERT_TRUE (engine->setExternalData ("one", installed, 16, float32, lender.callback()));
    engine->block();
    // This buffer is still queued when reset runs; destruction releases it too, with its id "two".
    ASSERT_TRUE (engine->setExternalData ("two", queued, 16, DataType { DataType::TypedArray, 0, 0 }, lender.callback()));

    engine.reset();
    EXPECT_EQ (lender.timesReleased (installed), 1);
    EXPECT_EQ (lender.timesReleased (queued), 1);
    EXPECT_EQ (lender.releasedIds[queued], "two");
}

TEST (ExternalData, SetDataGivesThePreviousHostBufferBackOnceThroughItsCallback)
{
    BufferLender lender;
    auto* first = lender.make();
    auto* second = lender.make();

    // Drives ExternalDataRef directly, with a local DataRef as the description it writes into.
    DataRef description;
    description.type.type = DataType::Float32AudioBuffer;
    ExternalDataRef ref (0, &description, "t");
    ref.data = first;
    description.data = first;
    ref.release = lender.callback();

    // setData writes the new buffer into the description and releases the previous host buffer
    // through release, with the reference's id.
    ref.setData (second, 16);
    EXPECT_EQ (lender.timesReleased (first), 1);
    EXPECT_EQ (lender.releasedIds[first], "t");
    EXPECT_EQ (description.data, second);

    ref.setData (second, 16);   // the same buffer again stays
    EXPECT_EQ (lender.timesReleased (second), 0);
    // releaseHostData hands back the current buffer, second, and leaves first at one release.
    ref.releaseHostData();
    EXPECT_EQ (lender.timesReleased (first), 1);
    EXPECT_EQ (lender.timesReleased (second), 1);
}

TEST (ExternalData, SetDataOnADetachedReferenceThrows)
{
    DataRef description;
    description.type.type = DataType::Float32AudioBuffer;
    ExternalDataRef ref (0, &description, "t");
    char block[4];
    // While attached, setData writes through to the description even with no release callback set.
    ref.setData (block, 4);
    EXPECT_EQ (description.data, block);

    // After detach, setData throws runtime_error with exactly this message.
    ref.detach();
    try
    {
        ref.setData (block, 4);
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "_dataRef must be non null");
    }
}

TEST (ExternalData, InstallingOnTheAudioThreadDoesNotAllocate)
{
    if (! VornaskTest::AllocationCounter::isAvailable())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    auto* patcher = new DataRefPatcher();
    patcher->declare ("table", DataType::Float32AudioBuffer);
    patcher->quiet = true;
    auto engine = makeEngine (patcher);
    BufferLender lender;
    // Creating the map entries ahead of time lets ++releases[data] find an existing node on the
    // audio thread. The reserved id strings let the assignment in the callback copy without
    // allocating.
    lender.releases[nullptr] = 0; // keep the map's nodes from being made on the audio thread
    std::vector<char*> buffers;
    for (int i = 0; i < 4; ++i)
    {
        buffers.push_back (lender.make());
        lender.releases[buffers.back()] = 0;
        lender.releasedIds[buffers.back()].reserve (16);
    }

    std::vector<double> l (64), r (64);
    double* outs[] = { l.data(), r.data() };

    for (auto* b : buffers)
    {
        ASSERT_TRUE (engine->setExternalData ("table", b, 16, float32, lender.callback()));

        VornaskTest::ScopedAllocationCount counting;
        engine->process (nullptr, 0, outs, 2, 64, nullptr, nullptr);
        // Each block installs the new buffer and releases the previous one, callback included,
        // without allocating or freeing anything.
        EXPECT_EQ (counting.allocationsAndFrees(), 0u);
    }

    // Buffers 0 to 2 were each replaced during the loop; buffer 3 is still installed. There is one
    // data-ref event per install.
    EXPECT_EQ (lender.timesReleased (buffers[0]), 1);
    EXPECT_EQ (patcher->events, 4);
    engine.reset();
}

TEST (ExternalData, AFloodOfOffersBetweenTwoBlocksIsTakenOrRefusedAndWhatIsTakenReachesThePatchWithoutAHostCall)
{
    auto* patcher = new DataRefPatcher();
    patcher->declare ("a", DataType::Float32AudioBuffer).declare ("b", DataType::Float32AudioBuffer);
    patcher->quiet = true;
    auto engine = makeEngine (patcher);

    // Every offer made between two blocks, and no host call after them; the buffers that come
    // back are kept in room made ahead, so the callback allocates nothing where it is called.
    constexpr int numOffers = 20000;
    std::vector<char*> offered, released;
    std::map<std::string, char*> lastTaken;
    int taken = 0;
    offered.reserve (numOffers);
    released.reserve (numOffers);

    for (int i = 0; i < numOffers; ++i)
    {
        // Offers alternate between "a" and "b", so each id gets half of them.
        const char* id = i % 2 == 0 ? "a" : "b";
        offered.push_back (static_cast<char*> (std::malloc (16)));

        // With no block in between, some offers may be refused; the test only needs at least one
        // taken for each id.
        if (engine->setExternalData (id, offered.back(), 16, float32,
                                     [&released] (const char*, char* data) { released.push_back (data); }))
        {
            lastTaken[id] = offered.back();
            ++taken;
        }
    }

    ASSERT_GT (taken, 0);
    ASSERT_EQ (lastTaken.size(), 2u);
    const auto refused = static_cast<std::size_t> (numOffers - taken);

    std::vector<double> l (64), r (64);
    double* outs[] = { l.data(), r.data() };
    int blocks = 0;

    // Blocks run until every taken offer has produced a data-ref event, capped at 100. Where
    // counting works, no block may allocate or free.
    for (; patcher->events < taken && blocks < 100; ++blocks)
    {
        std::size_t allocations = 0, frees = 0;

        {
            VornaskTest::ScopedAllocationCount counting;
            engine->process (nullptr, 0, outs, 2, 64, nullptr, nullptr);
            allocations = counting.count();
            frees = counting.frees();
        }

        if (VornaskTest::AllocationCounter::isAvailable())
        {
            ASSERT_EQ (allocations, 0u) << "in block " << blocks;
            ASSERT_EQ (frees, 0u) << "in block " << blocks;
        }
    }

    EXPECT_EQ (patcher->events, taken) << "after " << blocks << " blocks";
    // Everything taken must land within 8 blocks, with no further host call.
    EXPECT_LE (blocks, 8) << "what was taken waits for no host call";

    for (const auto& [id, buffer] : lastTaken)
        EXPECT_EQ (patcher->refs[id == "a" ? 0 : 1].data, buffer) << "the patch holds the last offer taken for " << id;

    engine.reset();

    // What was refused was never called back and stays the caller's; each buffer taken came
    // back once: replaced on the audio thread, or, the two installed last, when the engine went.
    std::map<char*, int> counts;
    for (auto* b : released)
        ++counts[b];

    // Each taken buffer is released exactly once, and the offers left over are exactly the refused
    // ones.
    EXPECT_EQ (counts.size(), static_cast<std::size_t> (taken));
    EXPECT_EQ (offered.size() - counts.size(), refused);
    for (auto& [buffer, n] : counts)
        EXPECT_EQ (n, 1);

    // The test owns every buffer, released or refused, and frees them after the engine is gone.
    for (auto* b : offered)
        std::free (b);
}

TEST (ExternalData, LoaderThreadAndAudioThreadHandEveryBufferBackOnce)
{
    auto* patcher = new DataRefPatcher();
    patcher->declare ("table", DataType::Float32AudioBuffer);
    auto engine = makeEngine (patcher);

    constexpr int numBuffers = 2000;
    moodycamel::ConcurrentQueue<char*> released;
    std::atomic<bool> loaderDone { false };
    std::vector<char*> offered;
    std::atomic<int> taken { 0 };

    std::thread loader ([&]
    {
        for (int i = 0; i < numBuffers; ++i)
        {
            auto* b = static_cast<char*> (std::malloc (16));
            offered.push_back (b);

            // A loader that offers faster than blocks take is refused now and then: it offers again.
            while (! engine->setExternalData ("table", b, 16, float32,
                                              [&released] (const char*, char* data) { released.enqueue (data); }))
                std::this_thread::yield();

            ++taken;
        }

        loaderDone = true;
    });

    std::thread audio ([&]
    {
        std::vector<double> l (64), r (64);
        double* outs[] = { l.data(), r.data() };

        // Keeps processing while the loader runs, and for at least 10 blocks in all, so the last
        // queued buffer gets installed.
        for (int blocks = 0; ! loaderDone.load() || blocks < 10; ++blocks)
            engine->process (nullptr, 0, outs, 2, 64, nullptr, nullptr);
    });

    loader.join();
    audio.join();
    engine.reset();

    const auto counts = countReleases (released);

    EXPECT_EQ (taken.load(), numBuffers);
    EXPECT_EQ (counts.size(), static_cast<std::size_t> (numBuffers));
    for (auto& [buffer, n] : counts)
        EXPECT_EQ (n, 1);

    // Every buffer was taken and released, so each appears in counts and is freed from there.
    for (const auto& entry : counts)
        std::free (entry.first);
}

TEST (ExternalData, OffersMeetingPatcherSwapsAreTakenOrRefusedAndEveryTakenBufferComesBackOnce)
{
    // The patchers the swapping thread cycles through: the reference kept, dropped, and
    // declared again at another index.
    const auto makePatcher = [] (int which) -> UniquePatcherInterfacePtr
    {
        auto* p = new DataRefPatcher();
        p->quiet = true;

        if (which == 0)
            p->declare ("table", DataType::Float32AudioBuffer);
        else if (which == 2)
            p->declare ("other", DataType::Float32AudioBuffer).declare ("table", DataType::Float32AudioBuffer);

        return UniquePatcherInterfacePtr (p);
    };

    // makeEngine takes a raw DataRefPatcher, so the unique pointer is released and cast back.
    auto engine = makeEngine (static_cast<DataRefPatcher*> (makePatcher (0).release()));

    constexpr std::size_t minBuffers = 2000;
    constexpr int numSwaps = 200;
    moodycamel::ConcurrentQueue<char*> released;
    std::vector<char*> offered;
    // taken[i] records whether offer i was accepted. Only the loader writes offered and taken; the
    // main thread reads them after the joins.
    std::vector<bool> taken;
    std::atomic<bool> loaderDone { false }, swapperDone { false };
    std::atomic<int> blocksRun { 0 };
    std::atomic<std::size_t> numOffered { 0 };

    // Offers and swaps go on until there were enough of both, however the threads are
    // scheduled; offers come no faster than blocks run: a block installs all that is queued.
    // Where an offer falls in a swap is up to the scheduler (a swapping thread held off
    // between detaching and rebuilding sees every offer refused), so the first swaps each wait
    // for an offer begun after them: one meets every patcher of the cycle installed.
    std::thread loader ([&]
    {
        while (numOffered.load() < minBuffers || ! swapperDone.load())
        {
            offered.push_back (static_cast<char*> (std::malloc (16)));
            taken.push_back (engine->setExternalData ("table", offered.back(), 16, float32,
                                                      [&released] (const char*, char* data) { released.enqueue (data); }));
            ++numOffered;

            // Waits for at least one more block before the next offer, so offers never outpace
            // blocks.
            for (const auto seen = blocksRun.load(); blocksRun.load() == seen;)
                std::this_thread::yield();
        }

        loaderDone = true;
    });

    std::thread swapper ([&]
    {
        for (int i = 0; i < numSwaps || numOffered.load() < minBuffers; ++i)
        {
            EXPECT_TRUE (engine->setPatcher (makePatcher (i % 3)));

            // The offer counted next may have begun before the swap ended; the one after it did not.
            for (const auto seen = numOffered.load(); i < 3 && numOffered.load() < seen + 2;)
                std::this_thread::yield();
        }

        swapperDone = true;
    });

    std::thread audio ([&]
    {
        std::vector<double> l (64), r (64);
        double* outs[] = { l.data(), r.data() };

        // Runs until both other threads are done, and for at least 10 blocks, so queued offers are
        // installed or handed back.
        for (int blocks = 0; ! (loaderDone.load() && swapperDone.load()) || blocks < 10; ++blocks)
        {
            engine->process (nullptr, 0, outs, 2, 64, nullptr, nullptr);
            ++blocksRun;
        }
    });

    loader.join();
    swapper.join();
    audio.join();
    engine.reset();

    const auto counts = countReleases (released);

    int numTaken = 0;

    for (std::size_t i = 0; i < offered.size(); ++i)
    {
        const auto it = counts.find (offered[i]);
        // An offer must come back once if it was taken and never if it was refused.
        EXPECT_EQ (it != counts.end() ? it->second : 0, taken[i] ? 1 : 0) << "buffer " << i;
        numTaken += taken[i] ? 1 : 0;
    }

    // Both outcomes must occur, showing that the swaps really met offers.
    EXPECT_GT (numTaken, 0);
    EXPECT_LT (static_cast<std::size_t> (numTaken), offered.size());
    EXPECT_EQ (counts.size(), static_cast<std::size_t> (numTaken));

    for (auto* buffer : offered)
        std::free (buffer);
}

TEST (ExternalData, FailedInstallationLeavesNoReferenceToTheGonePatcher)
{
    auto* patcher = new DataRefPatcher();
    patcher->declare ("table", DataType::Float32AudioBuffer);
    auto engine = makeEngine (patcher);
    BufferLender lender;
    auto* queued = lender.make();
    ASSERT_TRUE (engine->setExternalData ("table", queued, 16, float32, lender.callback()));

    struct FailingPatcher : DataRefPatcher
    {
        // initialize throws, so setPatcher fails with the new patcher never installed.
        void initialize() override { throw std::runtime_error ("cannot start"); }
    };

    auto* failing = new FailingPatcher();
    failing->declare ("table", DataType::Float32AudioBuffer);
    EXPECT_THROW (engine->setPatcher (UniquePatcherInterfacePtr (failing)), std::runtime_error);

    auto* later = lender.make();
    // After the failed swap no reference is offered: the new offer is refused, and later is never
    // released.
    EXPECT_FALSE (engine->setExternalData ("table", later, 16, float32, lender.callback()));

    engine->prepareToProcess (48000, 64);
    engine->block(); // the queued buffer has nowhere to go: it comes back
    EXPECT_EQ (lender.timesReleased (queued), 1);
    EXPECT_EQ (failing->refs[0].data, nullptr);
    engine.reset();
    EXPECT_EQ (lender.timesReleased (queued), 1);
    EXPECT_EQ (lender.timesReleased (later), 0);
}

TEST (ExternalData, CoreObjectOffersThePatchersReferences)
{
    struct Handler : EventHandler { void eventsAvailable() override {} } handler;

    {
        // The factory's patcher declares nothing, so nothing is offered. A refused buffer's
        // callback must never run, which the FAIL inside it enforces.
        CoreObject core (&handler, [] { return UniquePatcherInterfacePtr (new DataRefPatcher()); });
        char block[16];
        EXPECT_EQ (core.getNumExternalDataRefs(), 0u);
        EXPECT_STREQ (core.getExternalDataId (0), "");
        EXPECT_STREQ (core.getExternalDataId (-1), "");
        EXPECT_FALSE (core.setExternalData ("table", block, 16, float32, [] (const char*, char*) { FAIL(); }));
    }

    BufferLender lender;
    auto* buffer = lender.make();
    {
        CoreObject core (&handler, []
        {
            auto* p = new DataRefPatcher();
            p->declare ("table", DataType::Float32AudioBuffer);
            return UniquePatcherInterfacePtr (p);
        });

        ASSERT_EQ (core.getNumExternalDataRefs(), 1u);
        EXPECT_STREQ (core.getExternalDataId (0), "table");
        EXPECT_STREQ (core.getExternalDataId (1), "");
        // Accepted but never processed; destroying core still releases the buffer once.
        EXPECT_TRUE (core.setExternalData ("table", buffer, 16, float32, lender.callback()));
    }

    EXPECT_EQ (lender.timesReleased (buffer), 1); // still queued when the engine went
}
