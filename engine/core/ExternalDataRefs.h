#pragma once

#include "engine/vocabulary/DataType.h"
#include "engine/externals/ExternalDataEvent.h"
#include "engine/externals/ExternalDataRef.h"
#include "engine/vocabulary/String.h"

#include <readerwriterqueue/readerwriterqueue.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Zarvo
{

class EngineCore;
class PatcherInterface;

/** The data references of an engine's installed patcher and the hand-over of host buffers.

    A host thread offers a buffer with setExternalData; the audio thread installs it at the
    start of the next block (applyQueuedData) and tells the patch; every buffer goes back
    through its own callback exactly once: when replaced, when the patcher no longer has
    the reference, when it arrives for a reference that a swap dropped, or when the engine
    goes (installed and still queued buffers alike). The audio thread frees nothing: what
    it replaces (callbacks, ids, blocks the patcher had allocated) is passed back to the
    host side and disposed of there.

    Threads: setExternalData on any host thread. applyQueuedData on the thread that runs the
    blocks. detachAll, rebuild and releaseAll only while no block runs. A patcher may be
    swapped while a host thread offers buffers: the references and the host side of the
    queues are guarded by a mutex that setExternalData and the swapping calls take and the
    audio thread never does. An offer that meets a swap is therefore either taken (and then
    installed in the new patcher's reference of that name, or given back at the next block
    when there is none) or, while the references are detached, refused.
*/
class ExternalDataRefs
{
public:
    ExternalDataRefs();
    ~ExternalDataRefs();

    ExternalDataRefs (const ExternalDataRefs&) = delete;
    ExternalDataRefs& operator= (const ExternalDataRefs&) = delete;

    /** Offers a buffer for the reference named id. Returns true when it was taken: it then
        belongs to the engine until it comes back through release. False (nothing queued,
        release not called, the buffer stays the caller's) for an unknown or detached id, a
        reference taking only untyped data, another type, no data, or no room left on the way. */
    bool setExternalData (const char* id, char* data, std::size_t sizeInBytes, DataType type,
                          ExternalDataReleaseCallback release);

    /** Installs the queued buffers, at most budget, and schedules a data-reference event for each
        (audio thread); answers how many it took. */
    std::size_t applyQueuedData (EngineCore& engine, std::size_t budget);

    /** Re-reads the references from a newly installed patcher, giving back buffers that the
        new patcher has no place for. The release callbacks run with the host-side mutex
        held, so they must not offer data themselves. */
    void rebuild (PatcherInterface& patcher);

    /** Detaches every reference from its description (before the patcher that owns the
        descriptions goes); rebuild attaches them again. Offers made in between are refused. */
    void detachAll();

    /** Host thread: destroys what blocks left behind, which makes room for them to install more. */
    void freeSpent();

    /** Gives back every installed and every queued buffer, and forgets all references. */
    void releaseAll();

    std::size_t getNumExternalDataRefs() const noexcept { return dataRefs.size(); }

    /** The id of the index-th offered reference; "" when out of range. Valid until the next rebuild. */
    const char* getExternalDataId (int index) const noexcept;

    /** The reference with this id, or null. */
    ExternalDataRef* findDataRef (const char* id) const;

    /** The same without making a key: safe on the audio thread. */
    ExternalDataRef* findDataRef (const String& id) const;

private:
    using Queue = moodycamel::ReaderWriterQueue<ExternalDataEvent, 512>;

    // What a queue holds without growing; the most buffers a block installs (their events fit
    // the room the event lists are made with).
    static constexpr std::size_t room = 255, maxPerBlock = 64;

    /** Destroys what the audio thread left behind, on the calling (non-audio) thread. */
    void disposeSpent();
    void leaveForDisposal (ExternalDataEvent&& spent);
    void detachEach() noexcept;

    std::unordered_map<String, std::shared_ptr<ExternalDataRef>, StringHash> dataRefMap;
    std::vector<ExternalDataRef*> dataRefs;
    Queue externalDataQueue { room };   // host thread -> audio thread
    Queue spentQueue { room };          // audio thread -> host side

    /** Held by the offering and the swapping threads: guards dataRefMap, dataRefs and the
        references' attachment against each other, and keeps externalDataQueue to one
        producer and spentQueue to one consumer at a time. Never taken on the audio thread,
        which the swap keeps apart by other means. */
    std::mutex hostSideMutex;
};

} // namespace Zarvo
