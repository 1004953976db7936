#pragma once

#include <cstddef>
#include <cstdint>

namespace Zarvo
{

/** The kind of a block of data: what a data buffer holds or a data reference accepts. */
struct DataType
{
    enum Type : std::uint32_t
    {
        Untyped = 0,
        Float32AudioBuffer = 1,   // channels x frames floats, interleaved frame by frame
        Float64AudioBuffer = 2,
        TypedArray = 4
    };

    Type type = Untyped;
    std::size_t channels = 0;     // for the two audio-buffer types
    double samplerate = 0;        // for the two audio-buffer types
};

inline bool operator== (const DataType& a, const DataType& b) noexcept
{
    return a.type == b.type && a.channels == b.channels && a.samplerate == b.samplerate;
}

inline bool operator!= (const DataType& a, const DataType& b) noexcept { return ! (a == b); }

} // namespace Zarvo
