/*
 * Holds a patcher state as a tree in storage reserved ahead of time: nodes and entries in vectors,
 * keys and texts in one character buffer and list numbers in another, none of them grown while
 * values are added. Each node chains its entries in the order they were added, and each child
 * points back to the entry that made it. Running out of room, or meeting a kind the tree cannot
 * hold, only sets overflowed or unsupported; sub-states it cannot give are recycled phantoms, and
 * the first failed read is kept as a path. copyFrom measures a PatcherState and copies it in,
 * copyTo writes the tree back out, and demand records the room a state needed.
 */
#include "engine/state/BoundedPatcherState.h"

#include "engine/state/PatcherState.h"
#include "engine/state/TouchPages.h"

#include <algorithm>
#include <cstring>

namespace Zarvo
{

namespace
{
    // In the order of BoundedPatcherState::Kind, as a failed read names them.
    constexpr const char* kindNames[] = {
        "a 32-bit number", "a number", "a 32-bit unsigned integer", "a 64-bit unsigned integer",
        "a 64-bit integer", "a boolean", "a 64-bit word", "a text", "a number list", "a sub-state", "indexed sub-states", "a value"
    };

    // Names the kinds a copy keeps only as opaque entries; the name is stored in the entry so that
    // kindName can put it into a failure text.
    const char* nameOfHeldKind (ValueHolder::Type type) noexcept
    {
        switch (type)
        {
            case ValueHolder::Type::none:          return "no value";
            case ValueHolder::Type::dataBuffer:    return "a data buffer";
            case ValueHolder::Type::ownedObject:   return "an owned object";
            case ValueHolder::Type::dataRefRecord: return "a data reference";
            case ValueHolder::Type::blockRecord:   return "a block record";
            case ValueHolder::Type::ownedBuffer:   return "an owned buffer";
            default:                               return "a value";
        }
    }

    /** Appends to a text of fixed size, cutting what does not fit. */
    struct FixedText
    {
        // The caller's buffer of capacity bytes; capacity must be at least 1, since one byte
        // always stays free for the terminating zero.
        char* out;
        std::size_t capacity;
        std::size_t used = 0;

        void append (const char* t, std::size_t length) noexcept
        {
            // Takes only what fits before the last byte: with capacity 8 and used 5, a
            // 10-character append copies 2 characters.
            const auto n = std::min (length, capacity - 1 - used);
            std::memcpy (out + used, t, n);
            used += n;
            // Terminated after every append, so the text is valid at any point, even once it has
            // been cut.
            out[used] = 0;
        }

        void append (const char* t) noexcept { append (t, std::strlen (t)); }

        void appendIndex (std::uint64_t index) noexcept
        {
            // 24 bytes hold the 20 decimal digits of the largest 64-bit value.
            char digits[24];
            auto n = sizeof (digits);

            // Digits are written from the back, least significant first, so digits + n starts at
            // the most significant one; the do loop writes "0" for index 0. For 305, the digits 5,
            // 0 and 3 are stored right to left, giving "[305]".
            do
            {
                digits[--n] = static_cast<char> ('0' + index % 10);
                index /= 10;
            } while (index > 0);

            append ("[");
            append (digits + n, sizeof (digits) - n);
            append ("]");
        }
    };
}

/** One sub-state of the tree. A phantom stands for a sub-state that is not there: it is
    empty, answers nothing and keeps nothing, but remembers where it was asked for. */
class BoundedPatcherState::Node final : public PatcherStateInterface
{
public:
    // Phantoms get ids from phantomBase upward (see the constructor); for real nodes the id is the
    // index into nodes.
    Node (BoundedPatcherState& o, std::uint32_t i) noexcept : owner (&o), id (i) {}

    // Beside the node, so that a read of it finds its entries in the same cache line.
    NodeLinks links;

    // The const and non-const forms differ only in mayCreate: the const ones never add an entry,
    // and they record a missing or mismatched sub-state as a failed read.
    PatcherStateInterface& getSubState (const char* key) const override               { return owner->subState (id, key, false, 0, false); }
    PatcherStateInterface& getSubState (const char* key) override                     { return owner->subState (id, key, false, 0, true); }
    PatcherStateInterface& getSubStateAt (const char* key, std::uint64_t i) const override { return owner->subState (id, key, true, i, false); }
    PatcherStateInterface& getSubStateAt (const char* key, std::uint64_t i) override  { return owner->subState (id, key, true, i, true); }

    // A phantom is always empty; a real node is empty until its first entry is linked.
    bool isEmpty() const override { return ! isReal (id) || links.first == none; }

    // Kinds the tree cannot hold: taken over as a PatcherState would, and parked.
    void add (const char*, DataBufferRecord&& record) override    { owner->park (ValueHolder (std::move (record))); }
    // The key is dropped, and unsupported is set either way; the payload moves into a parking slot
    // if one is free, otherwise it goes when the call returns.
    void add (const char*, void* ownedBuffer) override            { owner->park (ValueHolder (OwnedBlock (ownedBuffer))); }
    void add (const char*, BlockRecord&& record) override         { owner->park (ValueHolder (std::move (record))); }
    void add (const char*, DataRef&& record) override             { owner->park (ValueHolder (std::move (record))); }
    void add (const char*, std::unique_ptr<ProcessInterface> object) override { owner->park (ValueHolder (std::move (object))); }

    // Lists and texts go through the tree, which counts their room and copies their contents into
    // its own buffers.
    void add (const char* key, const list& numbers) override      { owner->addList (id, key, numbers); }
    // A Word64 is stored in the uint64 slot under its own kind, so reading it with getUInt64 is a
    // kind mismatch.
    void add (const char* key, Word64 v) override                 { if (auto* e = addNew (key, Kind::word64)) e->value.uint64 = static_cast<std::uint64_t> (v); }
    void add (const char* key, const char* value) override        { owner->addText (id, key, value); }

    // Each add stores nothing when the key already exists, when the node is a phantom or when
    // storage is full; unless the tree is read-only, its room is still counted in demand.
    void add (const char* key, bool v) override          { if (auto* e = addNew (key, Kind::boolean)) e->value.boolean = v; }
    void add (const char* key, std::uint64_t v) override { if (auto* e = addNew (key, Kind::uint64)) e->value.uint64 = v; }
    void add (const char* key, std::uint32_t v) override { if (auto* e = addNew (key, Kind::uint32)) e->value.uint32 = v; }
    void add (const char* key, std::int64_t v) override  { if (auto* e = addNew (key, Kind::integer64)) e->value.integer64 = v; }
    void add (const char* key, double v) override        { if (auto* e = addNew (key, Kind::float64)) e->value.float64 = v; }
    void add (const char* key, float v) override         { if (auto* e = addNew (key, Kind::float32)) e->value.float32 = v; }

    // Each getter asks for its own kind; a missing key or a different kind records a failed read
    // and gives zero or false.
    float getFloat (const char* key) override            { auto* e = owner->findValue (id, key, Kind::float32); return e != nullptr ? e->value.float32 : 0.0f; }
    double getDouble (const char* key) override          { auto* e = owner->findValue (id, key, Kind::float64); return e != nullptr ? e->value.float64 : 0.0; }
    std::int64_t getInteger64 (const char* key) override { auto* e = owner->findValue (id, key, Kind::integer64); return e != nullptr ? e->value.integer64 : 0; }
    std::uint32_t getUInt32 (const char* key) override   { auto* e = owner->findValue (id, key, Kind::uint32); return e != nullptr ? e->value.uint32 : 0u; }
    std::uint64_t getUInt64 (const char* key) override   { auto* e = owner->findValue (id, key, Kind::uint64); return e != nullptr ? e->value.uint64 : 0u; }
    bool getBool (const char* key) override              { auto* e = owner->findValue (id, key, Kind::boolean); return e != nullptr && e->value.boolean; }

    const char* getString (const char* key) override
    {
        auto* e = owner->findValue (id, key, Kind::text);
        // The offset points into the text buffer, where storeText copied the value with its zero;
        // the pointer holds until the tree is cleared or reserved again.
        return e != nullptr ? owner->text.data() + e->value.textOffset : "";
    }

    // Kinds the tree never holds: asking for one is a failed read, answered with a stand-in
    // that the patch may look at without harm.
    std::unique_ptr<ProcessInterface> getOwnedObject (const char* key) override { owner->failUnreadable (id, key, "an owned object"); return nullptr; }
    Word64 getWord64 (const char* key) override          { auto* e = owner->findValue (id, key, Kind::word64); return Word64 { e != nullptr ? e->value.uint64 : 0u }; }
    // readList fills a prepared list from the ready lists rather than building a new one.
    list getList (const char* key) override                      { return owner->readList (id, key); }
    DataRef& getDataRefRecord (const char* key) override         { owner->failUnreadable (id, key, "a data reference"); return owner->standInDataRef; }
    BlockRecord& getBlockRecord (const char* key) override       { owner->failUnreadable (id, key, "a block record"); return owner->standInBlock; }
    void* getOwnedBuffer (const char* key) override              { owner->failUnreadable (id, key, "an owned buffer"); return nullptr; }
    DataBufferRecord& getDataBuffer (const char* key) override   { owner->failUnreadable (id, key, "a data buffer"); return owner->standInBuffer; }

    // Finds a key of any kind, opaque entries included, and records no failure; on a phantom it
    // always answers false.
    bool containsValue (const char* key) const override { return owner->find (id, key, false, 0) != none; }

private:
    // noteAdd refuses a null or existing key and counts demand; append then refuses phantoms and
    // full storage.
    Entry* addNew (const char* key, Kind kind) noexcept
    {
        // As in a PatcherState, an add never replaces what a key already holds.
        return owner->noteAdd (id, key, 0) ? owner->append (id, key, kind) : nullptr;
    }

    BoundedPatcherState* owner;
    std::uint32_t id;
};

//==============================================================================
BoundedPatcherState::BoundedPatcherState()
{
    // parked and phantoms are sized once here and never grow: park keeps nothing past that
    // capacity, and phantom slots are reused in turn.
    parked.reserve (parkingSlots);
    phantoms.reserve (phantomCount);

    // Phantom ids start at phantomBase, which is above every id a real node can get.
    for (std::size_t i = 0; i < phantomCount; ++i)
        phantoms.emplace_back (*this, phantomBase + static_cast<std::uint32_t> (i));

    // Even an empty Room reserves at least one node, for the root that clear then adds.
    reserve (Room {});
}

BoundedPatcherState::~BoundedPatcherState() = default;

//==============================================================================
// The room: entries, text, list numbers and the lists ready in each class. Only the owning
// thread changes it. Each part grows to what was asked for, which the owner takes from what
// a state was measured to need (getDemand, getRoomToReadBack), never by a factor; what is
// made is written here, so that no block takes its page faults; and room far beyond what is
// wanted is given back (fitRoom). A writer or reader that finds no room only says so.

void BoundedPatcherState::reserve (Room room)
{
    // Parked payloads are released first, as a reserve starts an empty tree.
    releaseParked();

    // Never shrinks: each part keeps at least its present capacity, so only fitRoom gives storage
    // back.
    room = room.united (getRoom());

    // The indices are 32-bit, the key index marks indexed entries with their top bit, and the
    // top half of node ids stands for phantoms; a state of that size is far beyond any patch.
    static_assert (phantomBase == KeyIndex::maxEntryId + 1u);
    // A larger request is cut to this limit, and a state beyond it then overflows like any other.
    constexpr std::size_t limit = KeyIndex::maxEntryId - 1;
    room.entries = std::min (room.entries, limit);
    room.textBytes = std::min (room.textBytes, limit);

    // One node more than there are entries: the root, and at most one sub-state an entry.
    const auto nodesBefore = nodes.capacity(), entriesBefore = entries.capacity();
    const auto textBefore = text.capacity(), numbersBefore = listNumbers.capacity();
    nodes.clear();
    nodes.reserve (room.entries + 1);
    entries.reserve (room.entries);
    text.reserve (room.textBytes);
    listNumbers.reserve (room.listElements);
    // touchStorage needs the capacities from before so that it writes only storage that is new.
    touchStorage (nodesBefore, entriesBefore, textBefore, numbersBefore);

    readyLists.makeReady (room.listReads);
    keyIndex.reserve (room.entries);

    // Whatever was held is dropped: a reserve always leaves an empty tree holding just the root.
    clear();
}

void BoundedPatcherState::touchStorage (std::size_t nodesBefore, std::size_t entriesBefore, std::size_t textBefore,
                                        std::size_t numbersBefore)
{
    // Reserved pages are only mapped: writing each once here keeps their first-touch faults
    // off the audio thread. Storage that was there before has been written already.
    if (nodes.capacity() != nodesBefore)
    {
        // Node has no default constructor, so the new slots are written by constructing throwaway
        // nodes with id 0 up to capacity.
        while (nodes.size() < nodes.capacity())
            nodes.emplace_back (*this, 0);

        nodes.clear();
    }

    // Resizing to capacity constructs every element, touchPages writes the same bytes, and clear
    // then keeps the capacity.
    auto touch = [] (auto& v, std::size_t before)
    {
        if (v.capacity() != before)
        {
            v.resize (v.capacity());
            touchPages (v.data(), v.size() * sizeof (v[0]));
            v.clear();
        }
    };

    touch (entries, entriesBefore);
    touch (text, textBefore);
    touch (listNumbers, numbersBefore);
}

void BoundedPatcherState::fitRoom (const Room& wanted)
{
    // Far more than wanted in any part: what needed it has gone, and the storage goes back.
    const auto target = wanted.united (Room {});

    // Storage is freed only on a far excess; otherwise the reserve below keeps what exists, since
    // it never shrinks.
    if (getRoom().farExceeds (target))
    {
        releaseParked();
        // Swapping with an empty vector is what frees the capacity; clear alone would keep it.
        std::vector<Node>().swap (nodes);
        std::vector<Entry>().swap (entries);
        std::vector<char>().swap (text);
        std::vector<number>().swap (listNumbers);
        keyIndex.release();
        // keepAtMost trims the prepared lists down to what the target asks for.
        readyLists.keepAtMost (target.listReads);
    }

    // reserve then grows every part back to the target and writes its new pages.
    reserve (target);
}

void BoundedPatcherState::releaseParked() noexcept
{
    parked.clear();
}

void BoundedPatcherState::park (ValueHolder&& payload) noexcept
{
    // Set even when the payload can be kept, because the tree can neither read parked values nor
    // copy them out.
    unsupported = true;

    if (parked.size() < parked.capacity())
        parked.push_back (std::move (payload));
}

BoundedPatcherState::Room BoundedPatcherState::getRoom() const noexcept
{
    return Room { entries.capacity(), text.capacity(), listNumbers.capacity(), readyLists.getCounts() };
}

BoundedPatcherState::Room BoundedPatcherState::Room::scaled (std::size_t factor) const noexcept
{
    Room room { entries * factor, textBytes * factor, listElements * factor };

    for (std::size_t c = 0; c < ReadyLists::classes; ++c)
        room.listReads[c] = listReads[c] * factor;

    return room;
}

BoundedPatcherState::Room BoundedPatcherState::Room::united (const Room& other) const noexcept
{
    Room room { std::max (entries, other.entries), std::max (textBytes, other.textBytes),
                std::max (listElements, other.listElements) };

    for (std::size_t c = 0; c < ReadyLists::classes; ++c)
        room.listReads[c] = std::max (listReads[c], other.listReads[c]);

    return room;
}

// Compares only entries, text and list numbers; unlike covers, it leaves list reads out.
bool BoundedPatcherState::Room::fitsWithin (const Room& limit) const noexcept
{
    return entries <= limit.entries && textBytes <= limit.textBytes && listElements <= limit.listElements;
}

bool BoundedPatcherState::Room::covers (const Room& other) const noexcept
{
    if (entries < other.entries || textBytes < other.textBytes || listElements < other.listElements)
        return false;

    for (std::size_t c = 0; c < ReadyLists::classes; ++c)
        if (listReads[c] < other.listReads[c])
            return false;

    return true;
}

bool BoundedPatcherState::Room::farExceeds (const Room& wanted) const noexcept
{
    const auto target = wanted.united (Room {});
    // More than four times the target counts as far: with a target of 100 entries, 401 entries are
    // far and 400 are not.
    auto far = entries > 4 * target.entries || textBytes > 4 * target.textBytes || listElements > 4 * target.listElements;

    for (std::size_t c = 0; c < ReadyLists::classes; ++c)
        far = far || listReads[c] > 4 * target.listReads[c] + 4;

    return far;
}

// Starts from the measured demand and raises each class to the lists added there times
// readsPerList: 3 lists added in a class with 2 reads each need 6 ready lists, even if readers
// asked for fewer.
BoundedPatcherState::Room BoundedPatcherState::getRoomToReadBack (std::size_t readsPerList) const noexcept
{
    auto room = demand;

    for (std::size_t c = 0; c < ReadyLists::classes; ++c)
        room.listReads[c] = std::max (room.listReads[c], listsAdded[c] * readsPerList);

    return room;
}

// Needs isComplete and, in each class, ready lists for every list added there times readsPerList.
bool BoundedPatcherState::canBeReadBackWhole (std::size_t readsPerList) const noexcept
{
    if (! isComplete())
        return false;

    for (std::size_t c = 0; c < ReadyLists::classes; ++c)
        if (readyLists.getReadyCount (c) < listsAdded[c] * readsPerList)
            return false;

    return true;
}

//==============================================================================
void BoundedPatcherState::clear() noexcept
{
    nodes.clear();
    entries.clear();
    text.clear();
    listNumbers.clear();
    keyIndex.clear();
    // Flags and the failure text are reset along with the contents; readOnly is reset too, so a
    // cleared tree counts demand and makes sub-states again.
    overflowed = unsupported = readFailed = false;
    readOnly = false;
    failure[0] = 0;
    nextPhantom = 0;
    // demand and listsAdded count from zero for the next state.
    demand = Room { 0, 0 };
    listsAdded = {};
    mostReadsOfOneList = 0;
    (void) newNode (none);
}

PatcherStateInterface& BoundedPatcherState::root() noexcept
{
    // The root is always nodes[0], made by clear; its parentEntry is none, which is where
    // failRead's walk stops.
    return nodes.front();
}

std::uint32_t BoundedPatcherState::newNode (std::uint32_t parentEntry) noexcept
{
    // A full node vector sets overflowed and answers none; callers then fall back to a phantom or
    // stop copying.
    if (nodes.size() == nodes.capacity())
    {
        overflowed = true;
        return none;
    }

    const auto id = static_cast<std::uint32_t> (nodes.size());
    // parentEntry lets failRead climb from a node to the entry that made it.
    nodes.emplace_back (*this, id).links.parentEntry = parentEntry;
    return id;
}

PatcherStateInterface& BoundedPatcherState::phantom (std::uint32_t parent, const char* key, bool indexed,
                                                      std::uint64_t index) noexcept
{
    // Slots are reused in turn: after the last slot comes slot 0, and a phantom handed out earlier
    // then reports the newer origin in a failure path.
    const auto slot = nextPhantom;
    nextPhantom = (nextPhantom + 1) % phantomCount;

    auto& origin = phantomOrigins[slot];
    origin.parent = parent;
    origin.indexed = indexed;
    origin.index = index;
    origin.keyLength = 0;

    if (key != nullptr)
    {
        // The key is copied, cut at phantomKeyBytes, so the caller's string is not kept.
        origin.keyLength = static_cast<std::uint32_t> (std::min (std::strlen (key), phantomKeyBytes));
        std::memcpy (origin.key, key, origin.keyLength);
    }

    return phantoms[slot];
}

bool BoundedPatcherState::noteAdd (std::uint32_t node, const char* key, std::size_t valueBytes) noexcept
{
    // Refuses a null key and any key the node already has, so a second add of the same key leaves
    // the first value in place.
    if (key == nullptr || find (node, key, false, 0) != none)
        return false;

    // Also for what goes into a sub-state that found no room (a phantom), so that the room
    // counted is the whole state's.
    if (! readOnly)
    {
        ++demand.entries;
        // Key bytes plus the key's terminating zero; a text passes its own zero as part of
        // valueBytes.
        demand.textBytes += std::strlen (key) + 1 + valueBytes;
    }

    return true;
}

void BoundedPatcherState::addText (std::uint32_t node, const char* key, const char* value) noexcept
{
    if (value == nullptr)
        value = "";

    std::uint32_t offset = 0;

    // noteAdd comes first, so demand counts the text even when the node is a phantom or storage is
    // full.
    if (noteAdd (node, key, std::strlen (value) + 1) && isReal (node) && storeText (value, offset))
        if (auto* e = append (node, key, Kind::text))
            e->value.textOffset = offset;
}

bool BoundedPatcherState::storeText (const char* t, std::uint32_t& offset) noexcept
{
    const auto length = std::strlen (t);

    // Needs room for the text and its zero: with capacity 100 and size 95, a 4-character text fits
    // and a 5-character one overflows.
    if (text.capacity() - text.size() < length + 1)
    {
        overflowed = true;
        return false;
    }

    offset = static_cast<std::uint32_t> (text.size());
    // An insert within capacity does not reallocate, so earlier offsets and pointers into text
    // stay valid.
    text.insert (text.end(), t, t + length + 1);
    return true;
}

BoundedPatcherState::Entry* BoundedPatcherState::append (std::uint32_t node, const char* key, Kind kind,
                                                         std::uint64_t index) noexcept
{
    if (! isReal (node) || key == nullptr)
        return nullptr;

    std::uint32_t keyOffset = 0;

    // A full entry vector sets overflowed here; a full text buffer sets it in storeText as well.
    if (entries.size() == entries.capacity() || ! storeText (key, keyOffset))
    {
        overflowed = true;
        return nullptr;
    }

    const auto id = static_cast<std::uint32_t> (entries.size());
    auto& e = entries.emplace_back();
    e.node = node;
    e.keyOffset = keyOffset;
    e.keyLength = static_cast<std::uint32_t> (std::strlen (key));
    e.hash = KeyIndex::hashOf (key, e.keyLength);
    // The first bytes of the key are kept inline, so comparing a short key never reads the text
    // buffer.
    std::memcpy (e.keyStart, key, std::min<std::size_t> (e.keyLength, inlineKeyBytes));
    e.kind = kind;
    e.index = index;

    // A key's first entry is found by key; indexed sub-states by key and index as well.
    if (kind != Kind::indexedSubState || lookup (node, key, e.keyLength, e.hash, false, 0) == none)
        keyIndex.insert (id, e.hash, node, false, 0);

    if (kind == Kind::indexedSubState)
        keyIndex.insert (id, e.hash, node, true, index);

    // Entries are appended to the node's singly linked list, which keeps the order of adds that
    // copyTo later replays.
    auto& l = nodes[node].links;

    if (l.last == none)
        l.first = id;
    else
        entries[l.last].next = id;

    l.last = id;
    // count decides in find whether the list is scanned or the key index is used.
    ++l.count;
    return &e;
}

std::uint32_t BoundedPatcherState::lookup (std::uint32_t node, const char* key, std::uint32_t length, std::uint32_t hash,
                                           bool indexed, std::uint64_t index) const noexcept
{
    // The key index narrows the search by hash and node; the callback confirms node, length, index
    // and bytes, since hashes can collide, and reads keys longer than inlineKeyBytes from the text
    // buffer.
    return keyIndex.lookup (hash, node, indexed, index, [&] (std::uint32_t id)
    {
        const auto& e = entries[id];
        return e.node == node && e.keyLength == length && (! indexed || e.index == index)
                && std::memcmp (length <= inlineKeyBytes ? e.keyStart : keyOf (e), key, length) == 0;
    });
}

std::uint32_t BoundedPatcherState::find (std::uint32_t node, const char* key, bool indexed, std::uint64_t index) const noexcept
{
    if (! isReal (node) || key == nullptr)
        return none;

    const auto length = static_cast<std::uint32_t> (std::strlen (key));
    const auto& links = nodes[node].links;

    // Nodes with at most smallNode entries are scanned in order, without hashing, and the first
    // match wins; a plain entry under the key also matches an indexed search, so subState can
    // report it as another kind.
    if (links.count <= smallNode)
    {
        for (auto i = links.first; i != none; i = entries[i].next)
        {
            const auto& e = entries[i];

            if (e.keyLength == length && std::memcmp (length <= inlineKeyBytes ? e.keyStart : keyOf (e), key, length) == 0
                 && (! indexed || e.kind != Kind::indexedSubState || e.index == index))
                return i;
        }

        return none;
    }

    const auto hash = KeyIndex::hashOf (key, length);
    // A key's first entry is always indexed as non-indexed, so this finds it whatever its kind.
    const auto first = lookup (node, key, length, hash, false, 0);

    // A key holds either one value, one sub-state, or sub-states by index.
    if (first == none || ! indexed || entries[first].kind != Kind::indexedSubState)
        return first;

    return lookup (node, key, length, hash, true, index);
}

const BoundedPatcherState::Entry* BoundedPatcherState::findValue (std::uint32_t node, const char* key, Kind kind) noexcept
{
    const auto i = find (node, key, false, 0);

    // Any kind mismatch, opaque entries included, is a failed read that names the kind that was
    // wanted.
    if (i != none && entries[i].kind == kind)
        return &entries[i];

    failRead (node, key, false, 0, i == none ? Problem::missing : Problem::otherKind,
              i == none ? nullptr : &entries[i], kindNames[static_cast<int> (kind)]);
    return nullptr;
}

void BoundedPatcherState::failUnreadable (std::uint32_t node, const char* key, const char* wanted) noexcept
{
    const auto i = find (node, key, false, 0);
    // An opaque entry gets a problem of its own, so the failure says the value exists but cannot
    // be handed out.
    const auto problem = i == none ? Problem::missing
                                   : entries[i].kind == Kind::opaque ? Problem::unreadable : Problem::otherKind;

    failRead (node, key, false, 0, problem, i == none ? nullptr : &entries[i], wanted);
}

void BoundedPatcherState::addList (std::uint32_t node, const char* key, const list& numbers) noexcept
{
    // noteAdd counts the entry and its key; the numbers are counted separately, in listElements.
    if (! noteAdd (node, key, 0))
        return;

    const auto n = numbers.size();
    // classFor picks the ready-list class for n numbers; a result equal to classes means no class
    // holds lists that long, and such a list is not counted in listsAdded.
    const auto c = ReadyLists::classFor (n);

    if (! readOnly)
    {
        demand.listElements += n;

        if (n > 0 && c < ReadyLists::classes)
            ++listsAdded[c];
    }

    // A phantom counts the demand but stores nothing.
    if (! isReal (node))
        return;

    if (listNumbers.capacity() - listNumbers.size() < n)
    {
        // A tree made with no room for lists at all was not meant to hold one: growing its
        // other parts would never make it fit, so it is left out as a kind, not for room.
        if (listNumbers.capacity() == 0)
            unsupported = true;
        else
            overflowed = true;

        return;
    }

    auto* e = append (node, key, Kind::numberList);

    if (e == nullptr)
        return;

    // For a list, index holds the length, and the value holds where its numbers start.
    e->index = n;
    e->value.listOffset = listNumbers.size();

    // The capacity check above means these push_backs never reallocate.
    for (std::uint64_t i = 0; i < n; ++i)
        listNumbers.push_back (numbers[i]);
}

list BoundedPatcherState::readList (std::uint32_t node, const char* key) noexcept
{
    auto* e = const_cast<Entry*> (findValue (node, key, Kind::numberList));

    // An empty list is returned directly, with no ready list used or counted.
    if (e == nullptr || e->index == 0)
        return {};

    // Reads are counted per entry and per class, so getRoomToReadBack and the next reserve know
    // how many ready lists a reader took.
    if (e->reads < 255)
        ++e->reads;

    mostReadsOfOneList = std::max<std::size_t> (mostReadsOfOneList, e->reads);
    ++demand.listReads[ReadyLists::classFor (e->index)];

    // With no prepared list left in the class, the read fails and overflowed is set, and the
    // demand counted above lets the next reserve make more.
    if (auto handed = readyLists.handOut (listNumbers.data() + e->value.listOffset, e->index))
        return std::move (*handed);

    overflowed = true;
    failRead (node, key, false, 0, Problem::noListReady, e, nullptr);
    return {};
}

const char* BoundedPatcherState::kindName (const Entry& e) const noexcept
{
    // Opaque entries carry the name of what they stand for; every other kind indexes kindNames by
    // its Kind value, so that table must keep the order of Kind.
    return e.kind == Kind::opaque ? e.value.heldKind : kindNames[static_cast<int> (e.kind)];
}

void BoundedPatcherState::failRead (std::uint32_t node, const char* key, bool indexed, std::uint64_t index,
                                    Problem problem, const Entry* found, const char* wanted) noexcept
{
    // Only the first failure is kept; later ones leave the text as it is until clear.
    if (readFailed)
        return;

    readFailed = true;

    // The path from the root, gathered leaf first. Past maxSteps the outer steps are left
    // out; the bound also ends the walk should recycled phantoms ever point in a circle.
    struct Step { const char* key; std::size_t length; bool indexed; std::uint64_t index; };
    constexpr std::size_t maxSteps = 32;
    Step steps[maxSteps];
    std::size_t count = 0;
    auto cut = false;

    // The failing key itself is the leaf step, and the steps of its node's chain follow it.
    steps[count++] = { key != nullptr ? key : "", key != nullptr ? std::strlen (key) : 0, indexed, index };

    // The walk stops at the root, the only real node without a parent entry; phantoms are followed
    // through the parent they remember.
    for (auto at = node; ! (isReal (at) && nodes[at].links.parentEntry == none); )
    {
        if (count == maxSteps)
        {
            cut = true;
            break;
        }

        if (isReal (at))
        {
            const auto& e = entries[nodes[at].links.parentEntry];
            steps[count++] = { keyOf (e), e.keyLength, e.kind == Kind::indexedSubState, e.index };
            at = e.node;
        }
        else
        {
            // An id that is neither a real node nor a phantom slot ends the walk.
            if (at - phantomBase >= phantomCount)
                break;

            const auto& origin = phantomOrigins[at - phantomBase];
            steps[count++] = { origin.key, origin.keyLength, origin.indexed, origin.index };
            at = origin.parent;
        }
    }

    // failure is a fixed array, so FixedText cuts a long path instead of allocating.
    FixedText out { failure.data(), failure.size() };
    out.append ("\"");

    if (cut)
        out.append (".../");

    // Steps were gathered leaf first, so they are written back to front: a root key "a", an
    // indexed sub-state "b" at 2 and a leaf "c" give "a/b[2]/c".
    for (auto i = count; i-- > 0;)
    {
        out.append (steps[i].key, steps[i].length);

        if (steps[i].indexed)
            out.appendIndex (steps[i].index);

        if (i > 0)
            out.append ("/");
    }

    out.append ("\"");

    // found must be non-null for otherKind and unreadable; every caller passes the entry it found
    // in those cases.
    switch (problem)
    {
        case Problem::missing:
            out.append (" is missing");
            break;

        case Problem::otherKind:
            out.append (" holds ");
            out.append (kindName (*found));
            out.append (", not ");
            out.append (wanted);
            break;

        case Problem::noListReady:
            out.append (" holds a number list, and no list was made ready to hand it out");
            break;

        case Problem::unreadable:
            out.append (" holds ");
            out.append (kindName (*found));
            out.append (", which this state cannot hand out");
            break;
    }
}

PatcherStateInterface& BoundedPatcherState::subState (std::uint32_t node, const char* key, bool indexed,
                                                      std::uint64_t index, bool mayCreate)
{
    const auto wanted = indexed ? Kind::indexedSubState : Kind::subState;
    // For an indexed request, find also returns a plain entry under the key, so a key that holds a
    // value or a single sub-state is caught here as another kind.
    const auto i = find (node, key, indexed, index);

    if (i != none)
    {
        // A stored sub-state is answered with its real node, so nested adds land in the tree.
        if (entries[i].kind == wanted && (! indexed || entries[i].index == index))
            return nodes[entries[i].value.child];

        // A PatcherState would turn the entry into a sub-state; this tree does not. Its
        // read-only forms raise instead.
        if (! mayCreate)
            failRead (node, key, indexed, index, Problem::otherKind, &entries[i], kindNames[static_cast<int> (wanted)]);
        else if (! readOnly)
            unsupported = true;

        // Either way the caller gets a phantom, so it can go on adding or reading without a null
        // check; adds to it are counted but not stored.
        return phantom (node, key, indexed, index);
    }

    if (! mayCreate)
        failRead (node, key, indexed, index, Problem::missing, nullptr, nullptr);

    // Demand counts the new entry and key even when they cannot be made, so the next reserve has
    // room for them.
    if (mayCreate && ! readOnly && key != nullptr)
    {
        ++demand.entries;
        demand.textBytes += std::strlen (key) + 1;
    }

    // A read-only tree or a phantom parent never grows the tree; the child of a phantom is another
    // phantom, whose parent link still leads back for failure paths.
    if (! mayCreate || readOnly || ! isReal (node))
        return phantom (node, key, indexed, index);

    // The entry first: it is the one that can run out of room.
    auto* e = append (node, key, wanted, index);
    if (e == nullptr)
        return phantom (node, key, indexed, index);

    // The entry's index is taken from its address; entries has not reallocated since append.
    const auto entry = static_cast<std::uint32_t> (e - entries.data());
    const auto child = newNode (entry);
    if (child == none)
    {
        // The entry stays, standing for nothing; the tree is incomplete anyway.
        e->kind = Kind::opaque;
        // Marked opaque, so a reader sees an entry that holds nothing readable; heldKind must be
        // set because kindName reads it for opaque entries.
        e->value.heldKind = kindNames[static_cast<int> (Kind::opaque)];
        return phantom (node, key, indexed, index);
    }

    e->value.child = child;
    return nodes[child];
}

//==============================================================================
namespace
{
    // Mirrors what copyNodeFrom stores: an entry and the key's bytes for each value, the text with
    // its zero, each list's numbers and its expected reads, and for indexed sub-states an entry
    // and a key copy per index.
    void countRoom (const PatcherState& source, BoundedPatcherState::Room& room, std::size_t readsPerList, int depth)
    {
        // Nesting deeper than maxStateDepth throws instead of recursing further.
        if (depth > maxStateDepth)
            throw StateDepthError();

        for (const auto& [key, holder] : source.getEntries())
        {
            // Counted once for the key here, and again for each index below, because append stores
            // a copy of the key with every indexed entry.
            room.textBytes += key.size() + 1;

            switch (holder.getType())
            {
                case ValueHolder::Type::text:
                    room.textBytes += holder.getText().size() + 1;
                    ++room.entries;
                    break;

                case ValueHolder::Type::numberList:
                {
                    const auto n = holder.getList().size();
                    ++room.entries;
                    room.listElements += n;

                    // Read e.g. once for its length and once for its numbers.
                    if (const auto c = ReadyLists::classFor (n); n > 0 && c < ReadyLists::classes)
                        room.listReads[c] += readsPerList;

                    break;
                }

                case ValueHolder::Type::subState:
                    ++room.entries;
                    countRoom (holder.getHeldSubState(), room, readsPerList, depth + 1);
                    break;

                case ValueHolder::Type::indexedSubStates:
                {
                    // Every index below the count gets an entry, even one with no sub-state behind
                    // it, as copyNodeFrom makes them all.
                    const auto count = holder.getIndexedSubStateCount();

                    for (std::uint64_t i = 0; i < count; ++i)
                    {
                        ++room.entries;
                        room.textBytes += key.size() + 1;

                        if (const auto* sub = holder.findSubStateAt (i))
                            countRoom (*sub, room, readsPerList, depth + 1);
                    }

                    break;
                }

                // Scalars, words and every kind that is later kept as opaque take one entry each.
                default:
                    ++room.entries;
                    break;
            }
        }
    }
}

namespace
{
    // Answers whether a copy would keep every value readable: false for kinds stored only as
    // opaque, for lists longer than any ready-list class, and for nesting deeper than
    // maxStateDepth.
    bool holdsOnlyHoldableKinds (const PatcherState& source, int depth) noexcept
    {
        if (depth > maxStateDepth)
            return false;

        for (const auto& [key, holder] : source.getEntries())
        {
            // An entry with no value copies as opaque but does not stop the copy being whole.
            if (! holder.hasValue())
                continue;

            switch (holder.getType())
            {
                case ValueHolder::Type::dataBuffer:
                case ValueHolder::Type::ownedObject:
                case ValueHolder::Type::dataRefRecord:
                case ValueHolder::Type::blockRecord:
                case ValueHolder::Type::ownedBuffer:
                    return false;

                case ValueHolder::Type::numberList:
                    if (ReadyLists::classFor (holder.getList().size()) == ReadyLists::classes)
                        return false;
                    break;

                case ValueHolder::Type::subState:
                    if (! holdsOnlyHoldableKinds (holder.getHeldSubState(), depth + 1))
                        return false;
                    break;

                case ValueHolder::Type::indexedSubStates:
                    // Only slots holding a sub-state are searched further.
                    for (const auto& [index, held] : holder.getIndexedSubStates())
                        if (held != nullptr && held->hasValue() && held->getType() == ValueHolder::Type::subState
                             && ! holdsOnlyHoldableKinds (held->getHeldSubState(), depth + 1))
                            return false;
                    break;

                default:
                    break;
            }
        }

        return true;
    }
}

bool BoundedPatcherState::canHold (const PatcherState& source) noexcept
{
    // Starts at depth 1, as roomFor and copyFrom do, so all three apply the same depth limit.
    return holdsOnlyHoldableKinds (source, 1);
}

BoundedPatcherState::Room BoundedPatcherState::roomFor (const PatcherState& source, std::size_t readsPerList)
{
    Room room { 0, 0 };
    countRoom (source, room, readsPerList, 1);
    return room;
}

void BoundedPatcherState::copyFrom (const PatcherState& source, std::size_t readsPerList)
{
    // fitRoom gives back storage far beyond this state's need and grows what is short, before
    // anything is copied.
    fitRoom (roomFor (source, readsPerList));
    // The copy goes through the ordinary adds while readOnly is still false.
    copyNodeFrom (source, 0, 1);
    // From here on, adds no longer count toward demand, and sub-states are no longer created.
    readOnly = true;

    // From here on the demand counts what a reader asks of the copy.
    demand = Room { 0, 0 };
    listsAdded = {};
}

void BoundedPatcherState::copyNodeFrom (const PatcherState& source, std::uint32_t node, int depth)
{
    if (depth > maxStateDepth)
        throw StateDepthError();

    for (const auto& [key, holder] : source.getEntries())
    {
        const char* name = key.c_str();

        // Values go through the node's own adds, so they follow the same key, room and list rules
        // as any other writer.
        switch (holder.getType())
        {
            case ValueHolder::Type::float32:   nodes[node].add (name, holder.getFloat()); break;
            case ValueHolder::Type::float64:   nodes[node].add (name, holder.getDouble()); break;
            case ValueHolder::Type::uint32:    nodes[node].add (name, holder.getUInt32()); break;
            case ValueHolder::Type::uint64:    nodes[node].add (name, holder.getUInt64()); break;
            case ValueHolder::Type::integer64: nodes[node].add (name, holder.getInteger64()); break;
            case ValueHolder::Type::boolean:   nodes[node].add (name, holder.getBool()); break;
            case ValueHolder::Type::text:      nodes[node].add (name, holder.getText().c_str()); break;
            case ValueHolder::Type::numberList: nodes[node].add (name, holder.getList()); break;

            case ValueHolder::Type::subState:
            {
                // Sub-states are appended directly, not through subState, so no phantom is made;
                // if entries or nodes run out, the copy of this node ends there, with overflowed
                // set.
                auto* e = append (node, name, Kind::subState);
                if (e == nullptr)
                    return;

                const auto child = newNode (static_cast<std::uint32_t> (e - entries.data()));
                if (child == none)
                    return;

                e->value.child = child;
                copyNodeFrom (holder.getHeldSubState(), child, depth + 1);
                break;
            }

            case ValueHolder::Type::indexedSubStates:
            {
                const auto count = holder.getIndexedSubStateCount();

                for (std::uint64_t i = 0; i < count; ++i)
                {
                    // Each index is appended with its number; indices with no sub-state behind
                    // them become empty nodes.
                    auto* e = append (node, name, Kind::indexedSubState, i);
                    if (e == nullptr)
                        return;

                    const auto child = newNode (static_cast<std::uint32_t> (e - entries.data()));
                    if (child == none)
                        return;

                    e->value.child = child;

                    if (const auto* sub = holder.findSubStateAt (i))
                        copyNodeFrom (*sub, child, depth + 1);
                }

                break;
            }

            case ValueHolder::Type::word64:    nodes[node].add (name, holder.getWord64()); break;

            // Seen by containsValue, never read: a patch that asks for one has a failed read,
            // as it has from a PatcherState for an entry that holds no value.
            case ValueHolder::Type::none:
            case ValueHolder::Type::dataBuffer:
            case ValueHolder::Type::ownedObject:
            case ValueHolder::Type::dataRefRecord:
            case ValueHolder::Type::blockRecord:
            case ValueHolder::Type::ownedBuffer:
                // A slot with no value is not counted as unsupported.
                if (holder.getType() != ValueHolder::Type::none)
                    unsupported = true;

                // The opaque entry keeps only the name of what was there, for the text of a failed
                // read.
                if (auto* e = append (node, name, Kind::opaque))
                    e->value.heldKind = nameOfHeldKind (holder.getType());
                break;
        }
    }
}

void BoundedPatcherState::copyTo (PatcherStateInterface& destination) const
{
    // Replays the tree from the root in the order its entries were added; opaque entries are
    // skipped, so the destination receives only readable values.
    copyNodeTo (0, destination);
}

void BoundedPatcherState::copyNodeTo (std::uint32_t node, PatcherStateInterface& destination) const
{
    for (auto i = nodes[node].links.first; i != none; i = entries[i].next)
    {
        const auto& e = entries[i];
        const char* key = keyOf (e);

        switch (e.kind)
        {
            case Kind::float32:   destination.add (key, e.value.float32); break;
            case Kind::float64:   destination.add (key, e.value.float64); break;
            case Kind::uint32:    destination.add (key, e.value.uint32); break;
            case Kind::uint64:    destination.add (key, e.value.uint64); break;
            case Kind::integer64: destination.add (key, e.value.integer64); break;
            case Kind::boolean:   destination.add (key, e.value.boolean); break;
            case Kind::word64:    destination.add (key, Word64 { e.value.uint64 }); break;
            case Kind::text:      destination.add (key, text.data() + e.value.textOffset); break;

            case Kind::numberList:
            {
                list numbers;
                // For a list entry, index holds the length, and the numbers start at listOffset.
                numbers.length = e.index;

                for (std::uint64_t n = 0; n < e.index; ++n)
                    numbers[n] = listNumbers[e.value.listOffset + n];

                destination.add (key, numbers);
                break;
            }

            // The destination's sub-state for the key, or for the key and index, receives the
            // child node's entries.
            case Kind::subState:  copyNodeTo (e.value.child, destination.getSubState (key)); break;
            case Kind::indexedSubState: copyNodeTo (e.value.child, destination.getSubStateAt (key, e.index)); break;
            // An opaque entry stands for a value this tree never held, so nothing is written for
            // it.
            case Kind::opaque:    break;
        }
    }
}

} // namespace Zarvo
