#pragma once

#include <cstddef>
#include <cstdint>

namespace Zarvo
{

/** Index of a parameter, counted over the top patcher and then each subpatcher in order. */
using ParameterIndex = std::uint64_t;

/** Id of a clock event; the patch chooses it. */
using ClockId = std::int64_t;

/** 32-bit hash of a name (see tagHash). */
using MessageTag = std::uint32_t;

/** Counts, block sizes and indices of ports, channels, outlets and data references. */
using Index = std::uint64_t;
using DataRefIndex = std::uint64_t;
using OutletIndex = std::uint64_t;

/** Offset in samples within a block. */
using SampleOffset = std::int32_t;

/** Engine time in milliseconds. */
using MillisecondTime = double;

using number = double;
using SampleValue = double;
using SampleArray = SampleValue* const*;
using ConstSampleArray = const SampleValue* const*;

} // namespace Zarvo
