#pragma once

#include "engine/state/PatcherStateInterface.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zarvo
{

class PatcherState;

/** A state tree in storage reserved ahead, so that the audio thread can write a patch's
    preset into it, or let a patch read one from it, without allocating or freeing.

    It holds numbers, booleans, texts, sub-states and indexed sub-states: what a patch
    writes as its preset. Anything it cannot hold, and anything that does not fit, is left
    out and the tree says so (isComplete() false), so its owner can take another way. A
    value the patch asks for that is missing or of another kind answers 0 and marks the
    read as failed, where a PatcherState would throw.

    Reserving, copying in from a PatcherState and copying out into one belong to the
    owning thread; clearing keeps the storage. The entries keep their order, so copying out
    repeats the adds a patch made, with a PatcherState's own rules.
*/
class BoundedPatcherState
{
public:
    struct Room
    {
        std::size_t entries = 256;
        std::size_t textBytes = 8192;
    };

    BoundedPatcherState();
    ~BoundedPatcherState();

    BoundedPatcherState (const BoundedPatcherState&) = delete;
    BoundedPatcherState& operator= (const BoundedPatcherState&) = delete;

    /** Makes room (never less than it has) and clears. Owning thread. */
    void reserve (Room room);
    Room getRoom() const noexcept;

    /** Empties the tree, keeping its storage; it accepts adds again. */
    void clear() noexcept;

    /** The room the whole of source needs. */
    static Room roomFor (const PatcherState& source);

    /** Clears, makes room and copies source in. Kinds the tree cannot hold are kept as
        entries a patch can see but not read. Owning thread. */
    void copyFrom (const PatcherState& source);

    /** Repeats the tree's adds into destination. Owning thread. */
    void copyTo (PatcherStateInterface& destination) const;

    /** The top of the tree, the state a patch writes into or reads from. */
    PatcherStateInterface& root() noexcept;

    /** False once something was left out for want of room or because of its kind. */
    bool isComplete() const noexcept { return ! overflowed && ! unsupported; }
    bool ranOutOfRoom() const noexcept { return overflowed; }

    /** True once a read found nothing it could answer. */
    bool hadFailedRead() const noexcept { return readFailed; }

    /** Read-only trees never grow, even when a patch asks for a sub-state they lack. */
    void setReadOnly (bool shouldBeReadOnly) noexcept { readOnly = shouldBeReadOnly; }

private:
    class Node;

    enum class Kind : std::uint8_t
    {
        float32, float64, uint32, uint64, integer64, boolean, text, subState, indexedSubState, opaque
    };

    static constexpr std::uint32_t none = 0xffffffffu;

    struct Entry
    {
        std::uint32_t node = none;
        std::uint32_t next = none;
        std::uint32_t keyOffset = 0;
        std::uint32_t keyLength = 0;
        Kind kind = Kind::opaque;
        std::uint64_t index = 0;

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

    struct NodeLinks
    {
        std::uint32_t first = none;
        std::uint32_t last = none;
    };

    std::uint32_t find (std::uint32_t node, const char* key, bool indexed, std::uint64_t index) const noexcept;
    const Entry* findValue (std::uint32_t node, const char* key, Kind kind) noexcept;
    Entry* append (std::uint32_t node, const char* key, Kind kind) noexcept;
    bool storeText (const char* text, std::uint32_t& offset) noexcept;
    PatcherStateInterface& subState (std::uint32_t node, const char* key, bool indexed, std::uint64_t index, bool mayCreate);
    std::uint32_t newNode() noexcept;
    const char* keyOf (const Entry& e) const noexcept { return text.data() + e.keyOffset; }

    void copyNodeFrom (const PatcherState& source, std::uint32_t node, int depth);
    void copyNodeTo (std::uint32_t node, PatcherStateInterface& destination) const;

    std::vector<Node> nodes;
    std::vector<NodeLinks> links;
    std::vector<Entry> entries;
    std::vector<char> text;
    Node* sink;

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
