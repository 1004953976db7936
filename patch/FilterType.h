#pragma once

#include <cstdint>

namespace Zarvo
{

/** The response of a second-order section. Stored as a 64-bit integer so a value
    outside the list can travel through it; the coefficient stage leaves its
    coefficients alone for such a value.
*/
enum class FilterType : std::int64_t
{
    lowpass           = 0,
    highpass          = 1,
    bandpass          = 2,   // constant 0 dB peak gain
    notch             = 3,
    peak              = 4,
    lowShelf          = 5,
    highShelf         = 6,
    bandpassSkirt     = 7,   // constant skirt gain, peak gain Q
    allpass           = 8,
    gainLowpass       = 9,
    gainHighpass      = 10,
    gainBandpass      = 11,
    gainNotch         = 12,
    gainBandpassSkirt = 13,
    gainAllpass       = 14,
    passThrough       = 15
};

} // namespace Zarvo
