#pragma once

#include "engine/state/KeyIndex.h"
#include "engine/state/PatcherStateInterface.h"
#include "engine/state/ValueHolder.h"
#include "engine/vocabulary/FixedText.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zarvo
{

class PatcherState;

/** A state tree of fixed capacity, made once, in which whoever holds the patcher (the audio
    thread among them) lets a patch write its preset or read one without allocating or
    freeing.

    It holds plain states: numbers, booleans, 64-bit words, texts, sub-states and indexed
    sub-states. It answers each write and read as a PatcherState would, or says that it could
    not (isWhole() false; describeShortfall() says what and where):
    - a kind it does not hold (number lists, data and owned buffers, block records, data
      references, owned objects), written or read;
    - more than it takes: entries beyond the limit the last clear gave, text beyond its room;
    - a read a PatcherState raises on: a missing key, a value of another kind, the read-only
      sub-state forms on a missing key or index;
    - a sub-state asked for under a key that holds another kind, which a PatcherState would
      replace.
    Whoever asked then takes the request another way, with PatcherStates.

    What a writer hands over that the tree does not hold (a buffer, a record, an object) is
    set aside, never freed here, for the owner to take to a thread that may free it.

    Keys are found through an index, so writing, reading or copying in a state costs time in
    proportion to its size.
*/
class FixedPatcherState
{
public:
    static constexpr std::size_t defaultEntries = 4096;
    static constexpr std::size_t defaultTextBytes = 64 * 1024;

    /** How deep copyFrom follows sub-states. */
    static constexpr int maxCopiedDepth = 32;

    /** Makes all the storage it will ever use, and writes it once, so that its pages are
        mapped on the constructing thread. It starts empty, taking maxEntries entries. */
    explicit FixedPatcherState (std::size_t maxEntries = defaultEntries, std::size_t maxTextBytes = defaultTextBytes);
    ~FixedPatcherState();

    FixedPatcherState (const FixedPatcherState&) = delete;
    FixedPatcherState& operator= (const FixedPatcherState&) = delete;

    std::size_t getMaxEntries() const noexcept   { return maxEntries; }
    std::size_t getMaxTextBytes() const noexcept { return maxTextBytes; }

    /** Empties the tree; until the next clear it takes at most entryLimit entries (never more
        than it was made for). What was set aside stays so. */
    void clear (std::size_t entryLimit) noexcept;

    /** The top of the tree, the state a patch writes into or reads from. */
    PatcherStateInterface& root() noexcept;

    /** Copies source into the root; false when it does not go in whole (then isWhole() is
        false too). */
    bool copyFrom (const PatcherState& source) noexcept;

    /** Repeats the tree's adds, in their order, into destination. */
    void copyTo (PatcherStateInterface& destination) const;

    /** True while everything asked of the tree since the last clear was answered as a
        PatcherState would answer it. */
    bool isWhole() const noexcept { return shortfall.empty(); }

    /** What first fell short and where, e.g. "Dry/value" holds a text, not a number; empty
        while the tree is whole. */
    const char* describeShortfall() const noexcept { return shortfall.c_str(); }

    /** Moves one payload set aside out into out; false when there is none. */
    bool takeSetAside (ValueHolder& out) noexcept;

    /** Whether source would go in whole with entryLimit: kinds the tree holds, at most that
        many entries and textBytes of keys and texts, nested no deeper than copyFrom follows. */
    static bool takes (const PatcherState& source, std::size_t entryLimit, std::size_t textBytes) noexcept;

    /** The entries of source, counted as takes counts them (up to a kind the tree does not hold). */
    static std::size_t countEntries (const PatcherState& source) noexcept;

private:
    class Node;

    enum class Kind : std::uint8_t
    {
        none, float32, float64, uint32, uint64, integer64, boolean, word64, text, subState, indexedSubState
    };

    enum class Problem : std::uint8_t { missing, otherKind, notHeld, noRoom, wouldReplace };

    static constexpr std::uint32_t none = KeyIndex::none;

    struct Entry
    {
        std::uint32_t node = none;       // the node that holds it
        std::uint32_t next = none;       // the node's next entry, in the order added
        std::uint32_t keyOffset = 0;
        std::uint32_t keyLength = 0;
        std::uint32_t hash = 0;
        Kind kind = Kind::none;
        std::uint64_t index = 0;         // of an indexed sub-state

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
        } value { 0.0 };
    };

    // A node of up to this many entries is searched along its entries, which lie together,
    // rather than through the index, whose slots lie anywhere.
    static constexpr std::uint32_t smallNode = 8;

    // Payloads a writer handed over beyond these slots are freed where they are handed over.
    static constexpr std::size_t setAsideSlots = 8;

    const Entry* find (std::uint32_t node, const char* key, std::uint32_t length, bool indexed, std::uint64_t index) const noexcept;
    Entry* append (std::uint32_t node, const char* key, std::uint32_t length, Kind kind, std::uint64_t index, bool firstOfKey) noexcept;
    bool storeText (const char* t, std::size_t length, std::uint32_t& offset) noexcept;
    std::uint32_t newNode (std::uint32_t parentEntry) noexcept;

    Entry* addNew (std::uint32_t node, const char* key, Kind kind) noexcept;
    void addText (std::uint32_t node, const char* key, const char* value) noexcept;
    void addNotHeld (std::uint32_t node, const char* key, const char* kindName) noexcept;
    void setAside (ValueHolder&& payload) noexcept;
    const Entry* findValue (std::uint32_t node, const char* key, Kind kind) noexcept;
    void readNotHeld (std::uint32_t node, const char* key, const char* kindName) noexcept;
    PatcherStateInterface& subState (std::uint32_t node, const char* key, bool indexed, std::uint64_t index, bool mayCreate) noexcept;

    void fallShort (std::uint32_t node, const char* key, bool indexed, std::uint64_t index,
                    Problem problem, const char* found, const char* wanted) noexcept;

    bool copyNodeFrom (const PatcherState& source, std::uint32_t node, int depth) noexcept;
    void copyNodeTo (std::uint32_t node, PatcherStateInterface& destination) const;

    const char* keyOf (const Entry& e) const noexcept { return text.data() + e.keyOffset; }

    std::size_t maxEntries, maxTextBytes;
    std::size_t entryLimit;

    std::vector<Node> nodes;
    std::vector<Entry> entries;
    std::vector<char> text;
    KeyIndex keyIndex;

    // Stands for a sub-state that could not be had: empty, it keeps nothing and answers 0.
    // Only handed out once the tree has fallen short, which says where.
    std::vector<Node> absent;

    std::array<ValueHolder, setAsideSlots> setAsideValues;
    std::size_t numSetAside = 0;

    // What a read of a kind the tree never holds gets to look at.
    DataRef standInDataRef;
    BlockRecord standInBlock;
    DataBufferRecord standInBuffer;

    FixedText shortfall;
};

} // namespace Zarvo
