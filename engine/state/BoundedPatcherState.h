#pragma once

#include "engine/state/KeyIndex.h"
#include "engine/state/PatcherStateInterface.h"
#include "engine/state/ReadyLists.h"
#include "engine/state/ValueHolder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zarvo
{

class PatcherState;

/** A state tree in storage reserved ahead, so that the audio thread can write a patch's
    preset into it, or let a patch read one from it, without allocating or freeing.

    It holds numbers, booleans, 64-bit words, texts, number lists, sub-states and indexed
    sub-states: what a patch writes as its preset. Anything it cannot hold (owned objects
    and buffers, data buffers, block records, data references), and anything that does not
    fit, is left out and the tree says so (isComplete() false), so its owner can take another
    way; canHold tells ahead whether a state holds such kinds. What a patch hands over of
    those kinds is parked, not freed, for the owning thread to free (releaseParked, reserve,
    copyFrom), so that a writer on the audio thread frees nothing either. A tree reserved
    without room for list numbers takes a list as a kind it does not hold (incomplete, not
    out of room), since growing the rest of its room would never help.

    A read that a PatcherState would raise on (a missing key, a value of another kind, the
    read-only sub-state forms on a missing key or index) answers 0, an empty list or an
    empty sub-state and marks the read as failed; the first failure is described, in storage
    of the tree's own, for the owner to report. Keys are found through an index made with
    the room, so reading or writing a state costs time in proportion to its size.

    A list read hands out a list made ready on the owning thread (reserve, copyFrom; see
    ReadyLists) and filled with the numbers the tree holds: roomFor makes some ready for each
    list (two by default, so that each can be read twice). A read that finds none ready answers an empty
    list and counts as running out of room as well as a failed read. The list handed out
    belongs to the reader: a reader on the audio thread keeps it or moves it into storage of
    its own, as destroying it there would free its storage there.

    Whatever the adds and reads since the last clear asked for is counted, also where they
    found no room (getDemand): the room a tree that ran out needs to take them all, measured
    rather than guessed.

    Reserving, copying in from a PatcherState and copying out into one belong to the
    owning thread, which also touches the storage it makes, so that its pages are not first
    written on the audio thread; clearing keeps the storage. The entries keep their order,
    so copying out repeats the adds a patch made, with a PatcherState's own rules.
*/
class BoundedPatcherState
{
public:
    struct Room
    {
        std::size_t entries = 256;
        std::size_t textBytes = 8192;
        std::size_t listElements = 0;
        ReadyLists::Counts listReads {};   // lists ready to hand out, by class

        /** The same room times factor, every part of it. */
        Room scaled (std::size_t factor) const noexcept;

        /** Each part the larger of the two. */
        Room united (const Room& other) const noexcept;

        /** True when no part holds more than limit's: entries, text and list numbers (the
            lists made ready follow from the lists). */
        bool fitsWithin (const Room& limit) const noexcept;

        /** True when every part holds at least other's. */
        bool covers (const Room& other) const noexcept;

        /** True when some part holds far more than wanted (or the default room) needs: room
            worth giving back. */
        bool farExceeds (const Room& wanted) const noexcept;
    };

    BoundedPatcherState();
    ~BoundedPatcherState();

    BoundedPatcherState (const BoundedPatcherState&) = delete;
    BoundedPatcherState& operator= (const BoundedPatcherState&) = delete;

    /** Frees what was parked, grows each part of the room that is short of room to exactly
        that (never less than it has) and clears. Owning thread. */
    void reserve (Room room);

    /** As reserve, but a tree that holds far more room than wanted (the states that needed it
        are gone) is made anew with just that: its storage is given back. Owning thread. */
    void fitRoom (const Room& wanted);

    Room getRoom() const noexcept;

    /** What the adds and reads since the last clear asked for, taken or not. */
    Room getDemand() const noexcept { return demand; }

    /** The room it takes to hold what was added since the last clear and to hand each list
        out readsPerList times. */
    Room getRoomToReadBack (std::size_t readsPerList) const noexcept;

    /** True when the tree holds everything added since the last clear and has lists ready to
        hand each of them out readsPerList times. */
    bool canBeReadBackWhole (std::size_t readsPerList) const noexcept;

    /** The most times one list was read since the last clear. */
    std::size_t getMostReadsOfOneList() const noexcept { return mostReadsOfOneList; }

    /** Empties the tree, keeping its storage; it accepts adds again. */
    void clear() noexcept;

    /** The room the whole of source needs, with readsPerList lists ready for each list. */
    static Room roomFor (const PatcherState& source, std::size_t readsPerList = 2);

    /** True when the tree can hold every kind source holds, sub-states included. */
    static bool canHold (const PatcherState& source) noexcept;

    /** Frees what was parked and clears, fits the room to source (fitRoom) and copies it in.
        Kinds the tree cannot hold are kept as entries a patch can see but not read, and make
        the tree incomplete. Owning thread. */
    void copyFrom (const PatcherState& source, std::size_t readsPerList = 2);

    /** Frees what writers handed over that the tree could not keep. reserve and copyFrom
        do so too. Owning thread. */
    void releaseParked() noexcept;

    /** True while something writers handed over waits to be freed by the owning thread. */
    bool hasParked() const noexcept { return ! parked.empty(); }

    /** Repeats the tree's adds into destination. Owning thread. */
    void copyTo (PatcherStateInterface& destination) const;

    /** The top of the tree, the state a patch writes into or reads from. */
    PatcherStateInterface& root() noexcept;

    /** False once something was left out for want of room or because of its kind. */
    bool isComplete() const noexcept { return ! overflowed && ! unsupported; }
    bool ranOutOfRoom() const noexcept { return overflowed; }

    /** True once a read found nothing it could answer. */
    bool hadFailedRead() const noexcept { return readFailed; }

    /** What the first failed read asked for and why it failed, e.g. "Dry/value" holds a
        text, not a number; empty while no read failed. Valid until the tree changes. */
    const char* describeFailedRead() const noexcept { return failure.data(); }

    /** Read-only trees never grow, even when a patch asks for a sub-state they lack. */
    void setReadOnly (bool shouldBeReadOnly) noexcept { readOnly = shouldBeReadOnly; }

private:
    class Node;

    enum class Kind : std::uint8_t
    {
        float32, float64, uint32, uint64, integer64, boolean, word64, text, numberList, subState, indexedSubState, opaque
    };

    static constexpr std::uint32_t none = KeyIndex::none;

    // Node ids from here on stand for sub-states that are not there (see phantom()).
    static constexpr std::uint32_t phantomBase = 0x80000000u;
    static constexpr std::size_t phantomCount = 16;
    static constexpr std::size_t phantomKeyBytes = 64;
    static constexpr std::size_t inlineKeyBytes = 10;

    struct Entry
    {
        std::uint32_t node = none;
        std::uint32_t next = none;
        std::uint32_t keyOffset = 0;
        std::uint32_t keyLength = 0;
        std::uint32_t hash = 0;             // of the key alone
        Kind kind = Kind::opaque;
        std::uint8_t reads = 0;             // of a number list, since the last clear (at most 255)
        char keyStart[inlineKeyBytes] {};   // a short key whole, so a lookup need not visit the text
        std::uint64_t index = 0;            // of an indexed sub-state; the length of a number list

        union
        {
            double float64;
            float float32;
            std::uint32_t uint32;
            std::uint64_t uint64;
            std::int64_t integer64;
            bool boolean;
            std::uint32_t child;
            std::uint32_t textOffset;
            std::uint64_t listOffset;
            const char* heldKind;   // what an opaque entry stands for, in words
        } value { 0.0 };
    };

    struct NodeLinks
    {
        std::uint32_t first = none;
        std::uint32_t last = none;
        std::uint32_t parentEntry = none;   // the entry that holds this node; none for the root
        std::uint32_t count = 0;
    };

    // A node of up to this many entries is searched along its entries, which lie together,
    // rather than through the index, whose slots lie anywhere.
    static constexpr std::uint32_t smallNode = 8;

    /** Where a missing sub-state was asked for, so that a read from it can say where. */
    struct PhantomOrigin
    {
        std::uint32_t parent = 0;
        bool indexed = false;
        std::uint64_t index = 0;
        std::uint32_t keyLength = 0;
        char key[phantomKeyBytes] {};
    };

    enum class Problem : std::uint8_t { missing, otherKind, unreadable, noListReady };

    void park (ValueHolder&& payload) noexcept;

    /** Counts what adding key (an entry, its key and valueBytes of text more) asks for, unless
        the key is there already: true when it is new. */
    bool noteAdd (std::uint32_t node, const char* key, std::size_t valueBytes) noexcept;
    void addText (std::uint32_t node, const char* key, const char* value) noexcept;
    void touchStorage (std::size_t nodesBefore, std::size_t entriesBefore, std::size_t textBefore,
                       std::size_t numbersBefore);

    std::uint32_t find (std::uint32_t node, const char* key, bool indexed, std::uint64_t index) const noexcept;
    const Entry* findValue (std::uint32_t node, const char* key, Kind kind) noexcept;
    void failUnreadable (std::uint32_t node, const char* key, const char* wanted) noexcept;
    void addList (std::uint32_t node, const char* key, const list& numbers) noexcept;
    list readList (std::uint32_t node, const char* key) noexcept;
    Entry* append (std::uint32_t node, const char* key, Kind kind, std::uint64_t index = 0) noexcept;
    std::uint32_t lookup (std::uint32_t node, const char* key, std::uint32_t length, std::uint32_t hash,
                          bool indexed, std::uint64_t index) const noexcept;
    bool storeText (const char* text, std::uint32_t& offset) noexcept;
    PatcherStateInterface& subState (std::uint32_t node, const char* key, bool indexed, std::uint64_t index, bool mayCreate);
    std::uint32_t newNode (std::uint32_t parentEntry) noexcept;
    PatcherStateInterface& phantom (std::uint32_t parent, const char* key, bool indexed, std::uint64_t index) noexcept;
    void failRead (std::uint32_t node, const char* key, bool indexed, std::uint64_t index,
                   Problem problem, const Entry* found, const char* wanted) noexcept;
    const char* kindName (const Entry& e) const noexcept;
    static bool isReal (std::uint32_t node) noexcept { return node < phantomBase; }
    const char* keyOf (const Entry& e) const noexcept { return text.data() + e.keyOffset; }

    void copyNodeFrom (const PatcherState& source, std::uint32_t node, int depth);
    void copyNodeTo (std::uint32_t node, PatcherStateInterface& destination) const;

    std::vector<Node> nodes;
    std::vector<Entry> entries;
    std::vector<char> text;
    std::vector<number> listNumbers;

    ReadyLists readyLists;

    // A key's first entry under its node, and each indexed sub-state under its node, key and
    // index.
    KeyIndex keyIndex;

    // Missing sub-states, handed out in turn; a patch that holds more than phantomCount of
    // them at once and reads from the oldest gets a path that names a newer one.
    std::vector<Node> phantoms;
    std::array<PhantomOrigin, phantomCount> phantomOrigins;
    std::size_t nextPhantom = 0;

    std::array<char, 256> failure {};

    // What the adds and reads since the last clear asked for, and the lists they added by
    // class (taken or not).
    Room demand;
    ReadyLists::Counts listsAdded {};
    std::size_t mostReadsOfOneList = 0;

    // What writers handed over that the tree cannot keep, to be freed on the owning thread.
    // Past these slots the tree has no room left to park in and frees on the spot.
    static constexpr std::size_t parkingSlots = 16;
    std::vector<ValueHolder> parked;

    // What a read of a kind the tree never holds gets to look at.
    DataRef standInDataRef;
    BlockRecord standInBlock;
    DataBufferRecord standInBuffer;

    bool overflowed = false;
    bool unsupported = false;
    bool readFailed = false;
    bool readOnly = false;
};

} // namespace Zarvo
