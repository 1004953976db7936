#pragma once

#include "engine/vocabulary/Types.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>

namespace Zarvo
{

/** Prints "list index out of range" the first time any list in the process is read
    past its end; later calls are silent. One flag for every list type and for
    every other reader of lists in the runtime, safe to call from any thread. */
void reportListIndexOutOfRange() noexcept;

/** True once the out-of-range message has been printed in this run. */
bool hasReportedListIndexOutOfRange() noexcept;

/** A growable list of numbers.

    The first N elements live inside the list object, the rest in zero-filled heap
    storage that grows in steps of 8 elements, so pushing on the audio path rarely
    allocates. Reading past the end gives 0 (and the once-per-run message) instead
    of failing: the patch relies on that forgiving rule.
*/
template <typename T, std::size_t N = 0>
class listbase
{
    static_assert (std::is_arithmetic_v<T>, "lists hold numbers");

public:
    /** The length member: assigning it keeps the leading elements and grows the storage. */
    class Length
    {
    public:
        operator std::uint64_t() const noexcept { return value; }

        Length& operator= (std::uint64_t newLength)
        {
            owner->resize (newLength);
            return *this;
        }

        Length& operator= (const Length& other)   { return *this = other.value; }
        Length& operator+= (std::uint64_t n)      { return *this = value + n; }
        Length& operator-= (std::uint64_t n)      { return *this = (n < value ? value - n : 0); }
        Length& operator++()                      { return *this = value + 1; }
        Length& operator--()                      { return *this = (value > 0 ? value - 1 : 0); }

    private:
        template <typename, std::size_t> friend class listbase;
        explicit Length (listbase* o) noexcept : owner (o) {}

        std::uint64_t value = 0;
        listbase* owner;
    };

    Length length { this };

    listbase() noexcept = default;

    listbase (std::initializer_list<T> values)
    {
        for (auto v : values)
            push (v);
    }

    listbase (const listbase& other)
    {
        length.value = other.length.value;

        if (heapCount (length.value) > 0)
            allocate (heapCount (length.value));

        for (std::uint64_t i = 0; i < length.value; ++i)
            slot (i) = other.slot (i);
    }

    listbase (listbase&& other) noexcept
        : heap (other.heap), inlineElements (other.inlineElements), capacity (other.capacity)
    {
        length.value = other.length.value;
        other.heap = nullptr;
        other.capacity = 0;
        other.length.value = 0;
    }

    ~listbase()
    {
        std::free (heap);
    }

    listbase& operator= (const listbase& other)
    {
        return assignFrom (other);
    }

    listbase& operator= (listbase&& other) noexcept
    {
        if (this != &other)
        {
            std::free (heap);
            heap = other.heap;
            capacity = other.capacity;
            inlineElements = other.inlineElements;
            length.value = other.length.value;
            other.heap = nullptr;
            other.capacity = 0;
            other.length.value = 0;
        }

        return *this;
    }

    /** Assignment from a list with other inline storage, e.g. a one-element list into a growable one. */
    template <std::size_t M, typename = std::enable_if_t<M != N>>
    listbase& operator= (const listbase<T, M>& other)
    {
        return assignFrom (other);
    }

    void push (T x)
    {
        const auto n = length.value;

        if (n >= N && capacity < heapCount (n + 1))
            grow (heapCount (n + 1), n);

        slot (n) = x;
        length.value = n + 1;
    }

    /** Grows the storage when the length exceeds it, keeping the first oldLength elements. */
    void ensureCapacity (std::uint64_t oldLength)
    {
        const auto needed = heapCount (length.value);

        if (needed > capacity)
            grow (needed, oldLength < length.value ? oldLength : length.value);
    }

    /** The element, or 0 (with the once-per-run message) at or past the end. */
    T operator[] (std::uint64_t i) const noexcept
    {
        if (i < length.value)
            return slot (i);

        reportListIndexOutOfRange();
        return T {};
    }

    /** Writable access; past the end it hands out a scratch slot reset to 0, so stray
        writes are harmless and lost. */
    T& operator[] (std::uint64_t i) noexcept
    {
        if (i < length.value)
            return slot (i);

        reportListIndexOutOfRange();
        scratch = T {};
        return scratch;
    }

    std::uint64_t size() const noexcept         { return length.value; }

    /** Elements the heap storage holds. */
    std::uint64_t getCapacity() const noexcept  { return capacity; }

private:
    template <typename, std::size_t> friend class listbase;

    static std::uint64_t heapCount (std::uint64_t elements) noexcept
    {
        return elements > N ? elements - N : 0;
    }

    static std::uint64_t roundedCapacity (std::uint64_t n) noexcept
    {
        return (n / 8) * 8 + 8;
    }

    T& slot (std::uint64_t i) noexcept
    {
        if constexpr (N > 0)
            if (i < N)
                return inlineElements[i];

        return heap[i - N];
    }

    const T& slot (std::uint64_t i) const noexcept
    {
        if constexpr (N > 0)
            if (i < N)
                return inlineElements[i];

        return heap[i - N];
    }

    void allocate (std::uint64_t heapElements)
    {
        const auto newCapacity = roundedCapacity (heapElements);

        // Rounding up a length near 2^64 wraps round to a tiny capacity.
        if (newCapacity < heapElements)
            throw std::bad_alloc();

        auto* storage = static_cast<T*> (std::calloc (newCapacity, sizeof (T)));

        if (storage == nullptr)
            throw std::bad_alloc();

        heap = storage;
        capacity = newCapacity;
    }

    void grow (std::uint64_t heapElements, std::uint64_t keep)
    {
        auto* old = heap;
        const auto oldCapacity = capacity;
        allocate (heapElements);

        const auto keepOnHeap = heapCount (keep);
        const auto toCopy = keepOnHeap < oldCapacity ? keepOnHeap : oldCapacity;

        if (old != nullptr && toCopy > 0)
            std::memcpy (heap, old, toCopy * sizeof (T));

        std::free (old);
    }

    /** The storage grows before the length changes, so a failed growth leaves the list
        as it was instead of longer than its storage. */
    void resize (std::uint64_t newLength)
    {
        const auto oldLength = length.value;
        const auto needed = heapCount (newLength);

        if (needed > capacity)
            grow (needed, oldLength < newLength ? oldLength : newLength);

        length.value = newLength;
        clearRange (oldLength, newLength);
    }

    void clearRange (std::uint64_t from, std::uint64_t to) noexcept
    {
        for (auto i = from; i < to; ++i)
            slot (i) = T {};
    }

    template <std::size_t M>
    listbase& assignFrom (const listbase<T, M>& other)
    {
        if (static_cast<const void*> (this) == static_cast<const void*> (&other))
            return *this;

        resize (other.length.value);

        for (std::uint64_t i = 0; i < length.value; ++i)
            slot (i) = other.slot (i);

        return *this;
    }

    T* heap = nullptr;
    std::array<T, N> inlineElements {};
    std::uint64_t capacity = 0;
    T scratch {};
};

/** The number list of messages and state values. */
using list = listbase<number, 0>;

/** A list of integer indices. */
using indexlist = listbase<std::int64_t, 0>;

} // namespace Zarvo
