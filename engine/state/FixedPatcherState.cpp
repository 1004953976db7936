/*
 * Keeps a patch's state as a tree of keyed values in memory sized once by the constructor, so that
 * filling, reading and clearing it later need no new allocation. Each Node is a sub-state that
 * hands its calls to the owning FixedPatcherState: its entries form a linked list in the shared
 * entries vector, and keys and text values are null-terminated runs in the shared text buffer. A
 * node with few entries is searched along its list; a larger one goes through keyIndex by hash.
 * Any miss, wrong kind or lack of room returns a zero, an empty text or the absent node, and
 * writes a shortfall message naming the path. copyFrom and copyTo move a PatcherState's plain
 * kinds in and out, and takes tells beforehand whether one will fit.
 */
#include "engine/state/FixedPatcherState.h"

#include "engine/state/PatcherState.h"

#include <algorithm>
#include <cstring>

namespace Zarvo
{

namespace
{
    // Id of the single absent node; every method that is given it returns early, so whatever a
    // patch does below a missing sub-state is ignored.
    constexpr std::uint32_t absentId = KeyIndex::none - 1;
}

/** One sub-state of the tree, or the stand-in for one that could not be had. */
class FixedPatcherState::Node final : public PatcherStateInterface
{
public:
    // A node holds only its owner and its id; its entries and its children live in the owner's
    // vectors.
    Node (FixedPatcherState& o, std::uint32_t i) noexcept : owner (&o), id (i) {}

    // first and last are the head and tail of this node's entry list, linked by Entry::next;
    // parentEntry is the entry that holds this node (none for the root); count picks a list scan
    // or the key index in find.
    std::uint32_t first = none, last = none, parentEntry = none, count = 0;

    // The const overloads pass mayCreate false, so reading through a const node never adds
    // entries, and a missing key is reported as missing.
    PatcherStateInterface& getSubState (const char* key) const override               { return owner->subState (id, key, false, 0, false); }
    PatcherStateInterface& getSubState (const char* key) override                     { return owner->subState (id, key, false, 0, true); }
    PatcherStateInterface& getSubStateAt (const char* key, std::uint64_t i) const override { return owner->subState (id, key, true, i, false); }
    PatcherStateInterface& getSubStateAt (const char* key, std::uint64_t i) override  { return owner->subState (id, key, true, i, true); }

    // The absent node has no entries either, so it also reads as empty.
    bool isEmpty() const override { return first == none; }

    // Kinds the tree does not hold: taken over as a PatcherState would, and set aside.
    void add (const char* key, DataBufferRecord&& r) override   { owner->setAside (ValueHolder (std::move (r))); owner->addNotHeld (id, key, "a data buffer"); }
    // The payload is kept only while setAside has a free slot; either way the key gets no entry,
    // and a notHeld shortfall is written.
    void add (const char* key, void* ownedBuffer) override      { owner->setAside (ValueHolder (OwnedBlock (ownedBuffer))); owner->addNotHeld (id, key, "an owned buffer"); }
    void add (const char* key, BlockRecord&& r) override        { owner->setAside (ValueHolder (std::move (r))); owner->addNotHeld (id, key, "a block record"); }
    void add (const char* key, DataRef&& r) override            { owner->setAside (ValueHolder (std::move (r))); owner->addNotHeld (id, key, "a data reference"); }
    void add (const char* key, std::unique_ptr<ProcessInterface> o) override { owner->setAside (ValueHolder (std::move (o))); owner->addNotHeld (id, key, "an owned object"); }
    // A number list is not set aside at all, only reported.
    void add (const char* key, const list&) override            { owner->addNotHeld (id, key, "a number list"); }

    // Text is copied into the owner's text buffer, so the caller's string need not outlive the
    // call.
    void add (const char* key, const char* value) override      { owner->addText (id, key, value); }
    // A 64-bit word shares the uint64 slot, and its Kind keeps it apart from a plain uint64. Like
    // the lines after it, an add on a key already present, or on the absent node, changes nothing.
    void add (const char* key, Word64 v) override        { if (auto* e = owner->addNew (id, key, Kind::word64)) e->value.uint64 = static_cast<std::uint64_t> (v); }
    void add (const char* key, bool v) override          { if (auto* e = owner->addNew (id, key, Kind::boolean)) e->value.boolean = v; }
    void add (const char* key, std::uint64_t v) override { if (auto* e = owner->addNew (id, key, Kind::uint64)) e->value.uint64 = v; }
    void add (const char* key, std::uint32_t v) override { if (auto* e = owner->addNew (id, key, Kind::uint32)) e->value.uint32 = v; }
    void add (const char* key, std::int64_t v) override  { if (auto* e = owner->addNew (id, key, Kind::integer64)) e->value.integer64 = v; }
    void add (const char* key, double v) override        { if (auto* e = owner->addNew (id, key, Kind::float64)) e->value.float64 = v; }
    void add (const char* key, float v) override         { if (auto* e = owner->addNew (id, key, Kind::float32)) e->value.float32 = v; }

    // Each getter answers only when the key holds exactly the kind asked for; a float32 entry read
    // with getDouble gives 0.0 and records an otherKind shortfall.
    float getFloat (const char* key) override            { auto* e = owner->findValue (id, key, Kind::float32); return e != nullptr ? e->value.float32 : 0.0f; }
    double getDouble (const char* key) override          { auto* e = owner->findValue (id, key, Kind::float64); return e != nullptr ? e->value.float64 : 0.0; }
    std::int64_t getInteger64 (const char* key) override { auto* e = owner->findValue (id, key, Kind::integer64); return e != nullptr ? e->value.integer64 : 0; }
    std::uint32_t getUInt32 (const char* key) override   { auto* e = owner->findValue (id, key, Kind::uint32); return e != nullptr ? e->value.uint32 : 0u; }
    std::uint64_t getUInt64 (const char* key) override   { auto* e = owner->findValue (id, key, Kind::uint64); return e != nullptr ? e->value.uint64 : 0u; }
    bool getBool (const char* key) override              { auto* e = owner->findValue (id, key, Kind::boolean); return e != nullptr && e->value.boolean; }
    Word64 getWord64 (const char* key) override          { auto* e = owner->findValue (id, key, Kind::word64); return Word64 { e != nullptr ? e->value.uint64 : 0u }; }

    const char* getString (const char* key) override
    {
        auto* e = owner->findValue (id, key, Kind::text);
        // The pointer stays where it is while the tree fills, because storeText never lets the
        // text buffer grow past the capacity set in the constructor; after a clear, later text may
        // overwrite it.
        return e != nullptr ? owner->text.data() + e->value.textOffset : "";
    }

    // Kinds the tree never holds: asking for one falls short, and is answered with a stand-in
    // the patch may look at without harm.
    list getList (const char* key) override                      { owner->readNotHeld (id, key, "a number list"); return {}; }
    // These getters always record a shortfall, missing or naming what the key holds, since no
    // entry can be of these kinds.
    std::unique_ptr<ProcessInterface> getOwnedObject (const char* key) override { owner->readNotHeld (id, key, "an owned object"); return nullptr; }
    DataRef& getDataRefRecord (const char* key) override         { owner->readNotHeld (id, key, "a data reference"); return owner->standInDataRef; }
    BlockRecord& getBlockRecord (const char* key) override       { owner->readNotHeld (id, key, "a block record"); return owner->standInBlock; }
    void* getOwnedBuffer (const char* key) override              { owner->readNotHeld (id, key, "an owned buffer"); return nullptr; }
    DataBufferRecord& getDataBuffer (const char* key) override   { owner->readNotHeld (id, key, "a data buffer"); return owner->standInBuffer; }

    // Any kind counts, sub-states included; asking here never records a shortfall.
    bool containsValue (const char* key) const override
    {
        return key != nullptr && owner->find (id, key, static_cast<std::uint32_t> (std::strlen (key)), false, 0) != nullptr;
    }

private:
    // A pointer, not a reference, so the node can be moved and assigned inside the owner's
    // vectors.
    FixedPatcherState* owner;
    std::uint32_t id;
};

namespace
{
    // In the order of FixedPatcherState::Kind, as a shortfall names them.
    constexpr const char* kindNames[] = {
        "no value", "a 32-bit number", "a number", "a 32-bit unsigned integer", "a 64-bit unsigned integer",
        "a 64-bit integer", "a boolean", "a 64-bit word", "a text", "a sub-state", "indexed sub-states"
    };
}

//==============================================================================
FixedPatcherState::FixedPatcherState (std::size_t entriesMade, std::size_t textMade)
    : maxEntries (std::min<std::size_t> (entriesMade, KeyIndex::maxEntryId - 1)),
      maxTextBytes (std::min<std::size_t> (textMade, KeyIndex::maxEntryId - 1)),
      entryLimit (maxEntries),
      keyIndex (maxEntries)
{
    // Filled once and emptied: every page is written here, none first on the audio thread.
    nodes.reserve (maxEntries + 1);
    // Constructing every node up front writes all their memory now; nodes.clear() in clear keeps
    // the capacity, so later emplace_back calls only reuse it.
    while (nodes.size() < nodes.capacity())
        nodes.emplace_back (*this, 0);

    // Resized here for the same reason and emptied again by clear, which keeps the capacity.
    entries.resize (maxEntries);
    text.resize (maxTextBytes);

    // The absent node lives in its own vector, which clear never touches, so its address stays the
    // same for the tree's whole life.
    absent.emplace_back (*this, absentId);
    // Also builds the root, so node 0 exists from here on.
    clear (maxEntries);
}

FixedPatcherState::~FixedPatcherState() = default;

// limit lets one fill use fewer entries than were made; a limit larger than maxEntries is cut down
// to it.
void FixedPatcherState::clear (std::size_t limit) noexcept
{
    // Every node id handed out before is stale after this; only the root is rebuilt, as node 0.
    nodes.clear();
    entries.clear();
    text.clear();
    keyIndex.clear();
    shortfall = FixedText();
    // Values set aside stay where they are; only takeSetAside removes them.
    entryLimit = std::min (limit, maxEntries);
    (void) newNode (none);
}

// Always valid, since clear rebuilds node 0 before it returns.
PatcherStateInterface& FixedPatcherState::root() noexcept
{
    return nodes.front();
}

// Returns none only if all maxEntries + 1 nodes are already in use.
std::uint32_t FixedPatcherState::newNode (std::uint32_t parentEntry) noexcept
{
    // Every node but the root belongs to an entry, so the room made for them never runs out.
    if (nodes.size() == nodes.capacity())
        return none;

    // A node's id is its position in nodes, and nodes only grow between clears, so ids stay valid
    // until the next clear.
    const auto id = static_cast<std::uint32_t> (nodes.size());
    nodes.emplace_back (*this, id).parentEntry = parentEntry;
    return id;
}

// Writes length bytes and a terminating zero, and gives back their start in offset; on failure
// nothing is written and offset is left as it was.
bool FixedPatcherState::storeText (const char* t, std::size_t length, std::uint32_t& offset) noexcept
{
    // Written as a subtraction, since text.size() never exceeds maxTextBytes; with 16 bytes in all
    // and 10 used, a 4-byte key needs 5 and fits, leaving 1 free.
    if (maxTextBytes - text.size() < length + 1)
        return false;

    offset = static_cast<std::uint32_t> (text.size());
    text.insert (text.end(), t, t + length);
    text.push_back (0);
    return true;
}

// Adds an entry to the end of node's list without looking for its key; callers check for
// duplicates first where that matters.
FixedPatcherState::Entry* FixedPatcherState::append (std::uint32_t node, const char* key, std::uint32_t length, Kind kind,
                                                     std::uint64_t index, bool firstOfKey) noexcept
{
    // The absent node takes no entries, and the shortfall that made it has been recorded already.
    if (node == absentId)
        return nullptr;

    std::uint32_t keyOffset = 0;

    // The entry limit is checked first, so the key takes no text bytes when there is no entry left
    // for it.
    if (entries.size() >= entryLimit || ! storeText (key, length, keyOffset))
    {
        fallShort (node, key, kind == Kind::indexedSubState, index, Problem::noRoom, nullptr, nullptr);
        return nullptr;
    }

    const auto id = static_cast<std::uint32_t> (entries.size());
    auto& e = entries.emplace_back();
    e.node = node;
    e.keyOffset = keyOffset;
    e.keyLength = length;
    e.hash = KeyIndex::hashOf (key, length);
    e.kind = kind;
    e.index = index;

    // A key's first entry is found by key; indexed sub-states by key and index as well.
    if (firstOfKey)
        keyIndex.insert (id, e.hash, node, false, 0);

    // The first index of a key is thus found both ways: by key alone, which tells find the key
    // holds indexed sub-states, and by key and index.
    if (kind == Kind::indexedSubState)
        keyIndex.insert (id, e.hash, node, true, index);

    // Appending at the tail keeps each node's entries in insertion order, which copyTo follows.
    auto& n = nodes[node];

    if (n.last == none)
        n.first = id;
    else
        entries[n.last].next = id;

    n.last = id;
    ++n.count;
    return &e;
}

// Returns the entry for key in node, or null. Asked with indexed, an indexed sub-state matches
// only at that index, while a key holding anything else matches whatever its kind.
const FixedPatcherState::Entry* FixedPatcherState::find (std::uint32_t node, const char* key, std::uint32_t length,
                                                         bool indexed, std::uint64_t index) const noexcept
{
    if (node == absentId)
        return nullptr;

    const auto& n = nodes[node];
    const auto matches = [&] (const Entry& e)
    {
        return e.keyLength == length && std::memcmp (keyOf (e), key, length) == 0;
    };

    // With few entries a scan is cheaper than hashing. With voice[0] and voice[2] listed, asking
    // for voice at 2 skips voice[0] on its index and returns voice[2].
    if (n.count <= smallNode)
    {
        for (auto i = n.first; i != none; i = entries[i].next)
            if (const auto& e = entries[i]; matches (e) && (! indexed || e.kind != Kind::indexedSubState || e.index == index))
                return &e;

        return nullptr;
    }

    // The node is part of each lookup, so the same key under two nodes does not collide, and the
    // callback's check on e.node and the key rules out hash matches of other keys.
    const auto hash = KeyIndex::hashOf (key, length);
    const auto lookup = [&] (bool byIndex)
    {
        return keyIndex.lookup (hash, node, byIndex, index, [&] (std::uint32_t id)
        {
            const auto& e = entries[id];
            return e.node == node && matches (e) && (! byIndex || e.index == index);
        });
    };

    // The key's first entry, from which its kind is known.
    const auto first = lookup (false);

    if (first == none)
        return nullptr;

    // A key holds one value, one sub-state, or sub-states by index.
    if (! indexed || entries[first].kind != Kind::indexedSubState)
        return &entries[first];

    // Only indexed sub-states are entered by index, so this second lookup happens only when the
    // key holds them.
    const auto at = lookup (true);
    return at == none ? nullptr : &entries[at];
}

//==============================================================================
FixedPatcherState::Entry* FixedPatcherState::addNew (std::uint32_t node, const char* key, Kind kind) noexcept
{
    // Returns null on a null key, on a key already present, and when append finds no room; only
    // the last records a shortfall.
    if (key == nullptr)
        return nullptr;

    const auto length = static_cast<std::uint32_t> (std::strlen (key));

    // As in a PatcherState, an add never replaces what a key already holds.
    if (find (node, key, length, false, 0) != nullptr)
        return nullptr;

    // append handles the absent node by returning null.
    return append (node, key, length, kind, 0, true);
}

// Checks the key before storing the value, so a duplicate key costs no text bytes.
void FixedPatcherState::addText (std::uint32_t node, const char* key, const char* value) noexcept
{
    if (key == nullptr || node == absentId)
        return;

    const auto length = static_cast<std::uint32_t> (std::strlen (key));

    if (find (node, key, length, false, 0) != nullptr)
        return;

    // A null value is stored as an empty text, so getString later gives "" rather than null.
    if (value == nullptr)
        value = "";

    std::uint32_t offset = 0;

    // The value goes in first, then append stores the key after it.
    if (! storeText (value, std::strlen (value), offset))
    {
        fallShort (node, key, false, 0, Problem::noRoom, nullptr, nullptr);
        return;
    }

    // If append fails, the value's bytes stay used until the next clear.
    if (auto* e = append (node, key, length, Kind::text, 0, true))
        e->value.textOffset = offset;
}

// Used for kinds the tree cannot hold; the key gets no entry, so a later read of it reports it as
// missing.
void FixedPatcherState::addNotHeld (std::uint32_t node, const char* key, const char* kindName) noexcept
{
    fallShort (node, key, false, 0, Problem::notHeld, nullptr, kindName);
}

// The slots are filled in order; once all setAsideSlots are taken, the payload is not kept here.
void FixedPatcherState::setAside (ValueHolder&& payload) noexcept
{
    if (numSetAside < setAsideSlots)
        setAsideValues[numSetAside++] = std::move (payload);
}

// Hands back the most recently set aside value first; returns false when none are left.
bool FixedPatcherState::takeSetAside (ValueHolder& out) noexcept
{
    if (numSetAside == 0)
        return false;

    out = std::move (setAsideValues[--numSetAside]);
    // Leaves the slot holding an empty ValueHolder instead of a moved-from one.
    setAsideValues[numSetAside] = ValueHolder();
    return true;
}

const FixedPatcherState::Entry* FixedPatcherState::findValue (std::uint32_t node, const char* key, Kind kind) noexcept
{
    // No shortfall here: the miss that produced the absent node was already recorded.
    if (node == absentId)
        return nullptr;

    const auto* e = key != nullptr ? find (node, key, static_cast<std::uint32_t> (std::strlen (key)), false, 0) : nullptr;

    if (e != nullptr && e->kind == kind)
        return e;

    // A null key is reported as missing, with an empty key in the path.
    fallShort (node, key, false, 0, e == nullptr ? Problem::missing : Problem::otherKind,
               e == nullptr ? nullptr : kindNames[static_cast<int> (e->kind)], kindNames[static_cast<int> (kind)]);
    return nullptr;
}

// Records a shortfall in every case except the absent node, because no entry holds these kinds.
void FixedPatcherState::readNotHeld (std::uint32_t node, const char* key, const char* kindName) noexcept
{
    if (node == absentId)
        return;

    const auto* e = key != nullptr ? find (node, key, static_cast<std::uint32_t> (std::strlen (key)), false, 0) : nullptr;
    fallShort (node, key, false, 0, e == nullptr ? Problem::missing : Problem::otherKind,
               e == nullptr ? nullptr : kindNames[static_cast<int> (e->kind)], kindName);
}

// Returns the child node for key (at index when indexed), making it when mayCreate allows, or the
// absent node after recording why.
PatcherStateInterface& FixedPatcherState::subState (std::uint32_t node, const char* key, bool indexed,
                                                    std::uint64_t index, bool mayCreate) noexcept
{
    // Whatever is asked of the absent node below it is absent as well, with nothing more recorded.
    if (node == absentId)
        return absent.front();

    if (key == nullptr)
    {
        fallShort (node, "", indexed, index, Problem::missing, nullptr, nullptr);
        return absent.front();
    }

    const auto length = static_cast<std::uint32_t> (std::strlen (key));
    const auto wanted = indexed ? Kind::indexedSubState : Kind::subState;

    // For an indexed request, a key holding indexed sub-states but not this index gives null here
    // and goes on to be created.
    if (const auto* e = find (node, key, length, indexed, index))
    {
        if (e->kind == wanted)
            return nodes[e->value.child];

        // A writer asking for a sub-state where a value sits is told the value would be replaced;
        // a reader is told of the kind mismatch. Either way the entry stays as it is.
        fallShort (node, key, indexed, index, mayCreate ? Problem::wouldReplace : Problem::otherKind,
                   kindNames[static_cast<int> (e->kind)], kindNames[static_cast<int> (wanted)]);
        return absent.front();
    }

    if (! mayCreate)
    {
        fallShort (node, key, indexed, index, Problem::missing, nullptr, nullptr);
        return absent.front();
    }

    // Indices after a key's first one are found by key and index only.
    const auto firstOfKey = ! indexed || find (node, key, length, false, 0) == nullptr;
    // Example: getSubStateAt("voice", 3) with voice[0] present makes firstOfKey false, so the new
    // entry is entered in keyIndex by key and index only.
    auto* e = append (node, key, length, wanted, index, firstOfKey);

    if (e == nullptr)
        return absent.front();

    // The new node's parent is this entry, which lets fallShort walk back up to the root.
    const auto child = newNode (static_cast<std::uint32_t> (e - entries.data()));
    e->value.child = child;
    return nodes[child];
}

//==============================================================================
void FixedPatcherState::fallShort (std::uint32_t node, const char* key, bool indexed, std::uint64_t index,
                                   Problem problem, const char* found, const char* wanted) noexcept
{
    // Only the first problem since the last clear is written, so the message names where things
    // first went wrong.
    if (! isWhole())
        return;

    // The path from the root, gathered leaf first; past maxSteps the outer steps are left out.
    struct Step { const char* key; std::size_t length; bool indexed; std::uint64_t index; };
    // The path is gathered in a fixed array, so building the message needs no allocation.
    constexpr std::size_t maxSteps = 32;
    Step steps[maxSteps];
    std::size_t count = 0;
    auto cut = false;

    // The first step is the key asked for; the walk below adds the keys of the entries above it.
    steps[count++] = { key != nullptr ? key : "", key != nullptr ? std::strlen (key) : 0, indexed, index };

    // Stops at the root, whose parentEntry is none. Example: "gain" missing under "osc" gathers
    // gain, then osc.
    for (auto at = node; at != absentId && nodes[at].parentEntry != none;)
    {
        if (count == maxSteps)
        {
            cut = true;
            break;
        }

        const auto& e = entries[nodes[at].parentEntry];
        steps[count++] = { keyOf (e), e.keyLength, e.kind == Kind::indexedSubState, e.index };
        at = e.node;
    }

    auto& out = shortfall;
    out.append ("\"");

    // Marks that steps nearer the root were left out.
    if (cut)
        out.append (".../");

    // Walks the steps backwards so the message reads root first: "osc/gain" is missing.
    for (auto i = count; i-- > 0;)
    {
        out.append (steps[i].key, steps[i].length);

        if (steps[i].indexed)
            out.appendIndex (steps[i].index);

        if (i > 0)
            out.append ("/");
    }

    out.append ("\"");

    switch (problem)
    {
        case Problem::missing:      out.append (" is missing"); break;
        case Problem::otherKind:    out.append (" holds ").append (found).append (", not ").append (wanted); break;
        case Problem::notHeld:      out.append (" is ").append (wanted).append (", a kind this tree does not hold"); break;
        case Problem::noRoom:       out.append (" found no room"); break;
        case Problem::wouldReplace: out.append (" holds ").append (found).append (", which ").append (wanted).append (" would replace"); break;
    }
}

//==============================================================================
bool FixedPatcherState::copyFrom (const PatcherState& source) noexcept
{
    // Starts at the root with depth 1. Entries are appended without lookups, so this expects a
    // root holding none of the source's keys, as after clear; it returns false at the first
    // failure, with its shortfall recorded.
    return copyNodeFrom (source, 0, 1);
}

// Copies source's entries into node, descending into sub-states while depth stays within
// maxCopiedDepth.
bool FixedPatcherState::copyNodeFrom (const PatcherState& source, std::uint32_t node, int depth) noexcept
{
    // The depth limit holds even when entries and text would fit.
    if (depth > maxCopiedDepth)
    {
        fallShort (node, "", false, 0, Problem::notHeld, nullptr, "nested deeper than a tree copies");
        return false;
    }

    // Entries already copied before a failure stay in the tree.
    for (const auto& [key, holder] : source.getEntries())
    {
        // Entries with no value are skipped here, and countPlain skips them as well, so both agree
        // on the size.
        if (! holder.hasValue())
            continue;

        const char* name = key.c_str();
        const auto length = static_cast<std::uint32_t> (std::strlen (name));
        const auto type = holder.getType();

        // Keys are unique within a PatcherState: no lookup is needed before adding.
        const auto plain = [&] (Kind kind) { return append (node, name, length, kind, 0, true); };

        switch (type)
        {
            // A none entry takes an entry and its key's bytes but stores no value.
            case ValueHolder::Type::none:      if (plain (Kind::none) == nullptr) return false; break;
            case ValueHolder::Type::float32:   if (auto* e = plain (Kind::float32)) e->value.float32 = holder.getFloat(); else return false; break;
            case ValueHolder::Type::float64:   if (auto* e = plain (Kind::float64)) e->value.float64 = holder.getDouble(); else return false; break;
            case ValueHolder::Type::uint32:    if (auto* e = plain (Kind::uint32)) e->value.uint32 = holder.getUInt32(); else return false; break;
            case ValueHolder::Type::uint64:    if (auto* e = plain (Kind::uint64)) e->value.uint64 = holder.getUInt64(); else return false; break;
            case ValueHolder::Type::integer64: if (auto* e = plain (Kind::integer64)) e->value.integer64 = holder.getInteger64(); else return false; break;
            case ValueHolder::Type::boolean:   if (auto* e = plain (Kind::boolean)) e->value.boolean = holder.getBool(); else return false; break;
            case ValueHolder::Type::word64:    if (auto* e = plain (Kind::word64)) e->value.uint64 = static_cast<std::uint64_t> (holder.getWord64()); else return false; break;

            // The value is stored before its key, the same as in addText.
            case ValueHolder::Type::text:
            {
                const auto& t = holder.getText();
                std::uint32_t offset = 0;

                if (! storeText (t.c_str(), std::strlen (t.c_str()), offset))
                {
                    fallShort (node, name, false, 0, Problem::noRoom, nullptr, nullptr);
                    return false;
                }

                auto* e = plain (Kind::text);
                if (e == nullptr)
                    return false;

                e->value.textOffset = offset;
                break;
            }

            // The child node is made before the recursion, so entries copied into it have a parent
            // for fallShort to walk.
            case ValueHolder::Type::subState:
            {
                auto* e = plain (Kind::subState);
                if (e == nullptr)
                    return false;

                e->value.child = newNode (static_cast<std::uint32_t> (e - entries.data()));

                if (! copyNodeFrom (holder.getHeldSubState(), e->value.child, depth + 1))
                    return false;

                break;
            }

            case ValueHolder::Type::indexedSubStates:
            {
                // Only the indices there are: a gap stays missing, as it is in the source.
                auto firstOfKey = true;

                // Each index becomes its own entry under the same key; only the first is also
                // entered in keyIndex by key alone.
                for (const auto& [index, held] : holder.getIndexedSubStates())
                {
                    auto* e = append (node, name, length, Kind::indexedSubState, index, firstOfKey);
                    if (e == nullptr)
                        return false;

                    firstOfKey = false;
                    const auto child = newNode (static_cast<std::uint32_t> (e - entries.data()));
                    e->value.child = child;

                    // An index whose holder is no sub-state reads as an empty one.
                    if (held != nullptr && held->hasValue() && held->getType() == ValueHolder::Type::subState
                         && ! copyNodeFrom (held->getHeldSubState(), child, depth + 1))
                        return false;
                }

                break;
            }

            // Kinds the tree cannot hold end the copy, since a partly copied state would not match
            // its source.
            case ValueHolder::Type::numberList:    addNotHeld (node, name, "a number list"); return false;
            case ValueHolder::Type::dataBuffer:    addNotHeld (node, name, "a data buffer"); return false;
            case ValueHolder::Type::ownedObject:   addNotHeld (node, name, "an owned object"); return false;
            case ValueHolder::Type::dataRefRecord: addNotHeld (node, name, "a data reference"); return false;
            case ValueHolder::Type::blockRecord:   addNotHeld (node, name, "a block record"); return false;
            case ValueHolder::Type::ownedBuffer:   addNotHeld (node, name, "an owned buffer"); return false;
        }
    }

    return true;
}

// Copies in insertion order through the destination's adds, so a key the destination already holds
// is handled as its add decides.
void FixedPatcherState::copyTo (PatcherStateInterface& destination) const
{
    copyNodeTo (0, destination);
}

void FixedPatcherState::copyNodeTo (std::uint32_t node, PatcherStateInterface& destination) const
{
    // Follows the node's linked entries, which are in the order they were appended.
    for (auto i = nodes[node].first; i != none; i = entries[i].next)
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
            // The non-const getSubState, so the destination may create the sub-state to copy into.
            case Kind::subState:  copyNodeTo (e.value.child, destination.getSubState (key)); break;
            case Kind::indexedSubState: copyNodeTo (e.value.child, destination.getSubStateAt (key, e.index)); break;

            // Only copied in, from a PatcherState's entry that holds no value: nothing to add.
            case Kind::none:      break;
        }
    }
}

//==============================================================================
namespace
{
    // Tallies what copyNodeFrom would use: one entry per value or sub-state, and text bytes
    // counted as copyNodeFrom stores them.
    struct Count
    {
        std::size_t entries = 0, textBytes = 0;
    };

    // Returns false for the same cases that make copyNodeFrom refuse: a held kind the tree cannot
    // hold, or nesting beyond maxCopiedDepth.
    bool countPlain (const PatcherState& source, Count& count, int depth) noexcept
    {
        if (depth > FixedPatcherState::maxCopiedDepth)
            return false;

        for (const auto& [key, holder] : source.getEntries())
        {
            if (! holder.hasValue())
                continue;

            // Each stored key takes its length plus a terminating zero, as in storeText.
            const auto keyBytes = std::strlen (key.c_str()) + 1;

            switch (holder.getType())
            {
                // Each refused kind stops the count at once.
                case ValueHolder::Type::numberList:
                case ValueHolder::Type::dataBuffer:
                case ValueHolder::Type::ownedObject:
                case ValueHolder::Type::dataRefRecord:
                case ValueHolder::Type::blockRecord:
                case ValueHolder::Type::ownedBuffer:
                    return false;

                // Key and value are both stored. Example: a float "gain" and a text "name" holding
                // "lead" count 2 entries and 5 + 5 + 5 = 15 bytes.
                case ValueHolder::Type::text:
                    ++count.entries;
                    count.textBytes += keyBytes + std::strlen (holder.getText().c_str()) + 1;
                    break;

                case ValueHolder::Type::subState:
                    ++count.entries;
                    count.textBytes += keyBytes;

                    if (! countPlain (holder.getHeldSubState(), count, depth + 1))
                        return false;

                    break;

                // One entry and one copy of the key for each index, matching the appends in
                // copyNodeFrom.
                case ValueHolder::Type::indexedSubStates:
                    for (const auto& [index, held] : holder.getIndexedSubStates())
                    {
                        ++count.entries;
                        count.textBytes += keyBytes;

                        if (held != nullptr && held->hasValue() && held->getType() == ValueHolder::Type::subState
                             && ! countPlain (held->getHeldSubState(), count, depth + 1))
                            return false;
                    }

                    break;

                // Every other kind, none included, takes one entry and its key only.
                default:
                    ++count.entries;
                    count.textBytes += keyBytes;
                    break;
            }
        }

        return true;
    }
}

// A true result means copyFrom into a freshly cleared tree with at least limit entries and
// textBytes text bytes will take the whole source.
bool FixedPatcherState::takes (const PatcherState& source, std::size_t limit, std::size_t textBytes) noexcept
{
    Count count;
    return countPlain (source, count, 1) && count.entries <= limit && count.textBytes <= textBytes;
}

std::size_t FixedPatcherState::countEntries (const PatcherState& source) noexcept
{
    Count count;
    // The result is ignored: on a refused kind or too deep a nesting, only the entries counted
    // before the stop are returned.
    countPlain (source, count, 1);
    return count.entries;
}

} // namespace Zarvo
