#include "engine/core/ExternalDataRefs.h"

#include "engine/core/EngineCore.h"
#include "engine/interfaces/PatcherInterface.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace Zarvo
{

ExternalDataRefs::ExternalDataRefs() = default;

ExternalDataRefs::~ExternalDataRefs()
{
    releaseAll();
}

ExternalDataRef* ExternalDataRefs::findDataRef (const char* id) const
{
    if (id == nullptr)
        return nullptr;

    return findDataRef (String (id));
}

ExternalDataRef* ExternalDataRefs::findDataRef (const String& id) const
{
    const auto it = dataRefMap.find (id);
    return it != dataRefMap.end() ? it->second.get() : nullptr;
}

bool ExternalDataRefs::setExternalData (const char* id, char* data, std::size_t sizeInBytes, DataType type,
                                        ExternalDataReleaseCallback release)
{
    const std::lock_guard<std::mutex> lock (hostSideMutex);
    disposeSpent();

    if (id == nullptr || data == nullptr)
        return false;

    auto* ref = findDataRef (id);

    // Taken only while it and all those on their way or spent fit the host side: no block waits for it.
    if (ref == nullptr || ! ref->accepts (type) || externalDataQueue.size_approx() + spentQueue.size_approx() >= room)
        return false;

    ExternalDataEvent event;
    event.id = std::make_shared<String> (id);
    event.data = data;
    event.size = sizeInBytes;
    event.type = type;
    event.kind = ExternalDataEvent::SetData;
    event.release = std::move (release);

    // When even growing the queue fails, the buffer was not taken and stays the caller's.
    return externalDataQueue.enqueue (std::move (event));
}

void ExternalDataRefs::leaveForDisposal (ExternalDataEvent&& spent)
{
    spent.kind = ExternalDataEvent::Spent;

    // A block takes no more than the queue has room for; should it not fit all the same,
    // disposing of it here is still correct.
    if (spentQueue.try_enqueue (std::move (spent)))
        return;

    std::free (std::exchange (spent.data, nullptr));
}

void ExternalDataRefs::disposeSpent()
{
    ExternalDataEvent spent;

    while (spentQueue.try_dequeue (spent))
    {
        std::free (std::exchange (spent.data, nullptr));
        spent = ExternalDataEvent();
    }
}

void ExternalDataRefs::freeSpent()
{
    if (spentQueue.size_approx() == 0)
        return;

    const std::lock_guard<std::mutex> lock (hostSideMutex);
    disposeSpent();
}

std::size_t ExternalDataRefs::applyQueuedData (EngineCore& engine, std::size_t budget)
{
    // At most what was queued when the block began, what the block's intake leaves, and no more
    // than the host side has room to take back: nothing grows here, and the rest waits, in
    // order, for the next blocks.
    const auto count = std::min ({ externalDataQueue.size_approx(), maxPerBlock, budget,
                                   room - std::min (room, spentQueue.size_approx()) });
    std::size_t taken = 0;
    ExternalDataEvent event;

    for (; taken < count && externalDataQueue.try_dequeue (event); ++taken)
    {
        auto* ref = event.id != nullptr ? findDataRef (*event.id) : nullptr;

        if (ref == nullptr || ! ref->accepts (event.type))
        {
            // A swap dropped the reference after the buffer was queued, or gave it to a
            // patcher that takes another kind of data: the buffer goes straight back.
            if (event.release)
                event.release (event.id != nullptr ? event.id->c_str() : "", event.data);

            event.data = nullptr;
            leaveForDisposal (std::move (event));
            continue;
        }

        ExternalDataReleaseCallback replaced;
        auto* ownedBlock = ref->installData (event.data, event.size, std::move (event.release), replaced);
        ref->_dataRef->type = event.type;

        engine.scheduleEvent (DataRefEvent { ref->index, engine.getCurrentTime(), DataRefEvent::Updated, nullptr });

        event.release = std::move (replaced);
        event.data = ownedBlock;
        leaveForDisposal (std::move (event));
    }

    return taken;
}

void ExternalDataRefs::detachEach() noexcept
{
    for (auto& entry : dataRefMap)
        entry.second->detach();
}

void ExternalDataRefs::detachAll()
{
    const std::lock_guard<std::mutex> lock (hostSideMutex);
    detachEach();
}

void ExternalDataRefs::rebuild (PatcherInterface& patcher)
{
    const std::lock_guard<std::mutex> lock (hostSideMutex);
    disposeSpent();
    detachEach();

    dataRefs.clear();
    const auto count = patcher.getNumDataRefs();
    dataRefs.reserve (static_cast<std::size_t> (count));

    for (Index i = 0; i < count; ++i)
    {
        auto* description = patcher.getDataRef (i);

        if (description == nullptr || description->internal || description->name == nullptr)
            continue;

        auto* ref = findDataRef (description->name);

        if (ref != nullptr)
        {
            // The new patcher brings data of its own: the host's buffer goes back, and the
            // reference forgets it together with its callback.
            if (ref->holdsHostData() && ref->data != description->data)
                ref->releaseHostData();

            if (! ref->holdsHostData())
                ref->data = description->data;

            ref->attach (static_cast<std::size_t> (i), description);
        }
        else
        {
            auto created = std::make_shared<ExternalDataRef> (static_cast<std::size_t> (i), description, description->name);
            ref = created.get();
            dataRefMap.emplace (String (description->name), std::move (created));
        }

        dataRefs.push_back (ref);
    }

    for (auto it = dataRefMap.begin(); it != dataRefMap.end();)
    {
        if (! it->second->isAttached())
        {
            it->second->releaseHostData();
            it = dataRefMap.erase (it);
        }
        else
        {
            ++it;
        }
    }
}

void ExternalDataRefs::releaseAll()
{
    const std::lock_guard<std::mutex> lock (hostSideMutex);

    // Buffers still on their way were taken too: they go back through their own callbacks.
    ExternalDataEvent event;

    while (externalDataQueue.try_dequeue (event))
    {
        if (event.release && event.data != nullptr)
            event.release (event.id != nullptr ? event.id->c_str() : "", event.data);

        event = ExternalDataEvent();
    }

    disposeSpent();

    for (auto& entry : dataRefMap)
        entry.second->releaseHostData();

    dataRefMap.clear();
    dataRefs.clear();
}

const char* ExternalDataRefs::getExternalDataId (int index) const noexcept
{
    if (index < 0 || static_cast<std::size_t> (index) >= dataRefs.size())
        return "";

    return dataRefs[static_cast<std::size_t> (index)]->id.c_str();
}

} // namespace Zarvo
