#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace vornask
{

/** One MIDI message at an absolute sample position of a render. */
struct TimedMidiMessage
{
    std::uint64_t sample = 0;
    std::uint8_t bytes[3] = { 0, 0, 0 };
    std::size_t length = 0;
};

/** The longest line a MIDI script may hold, comments included. */
constexpr std::size_t maxMidiScriptLineLength = 4096;

/** Reads MIDI for a render from text: one message per line, "SAMPLE B0 B1 B2", the
    sample position in decimal and the three bytes in hexadecimal ("B0" or "0xB0").
    Empty lines and lines starting with '#' are skipped. The result is ordered by
    sample position; messages at the same position keep their order.

    Throws std::runtime_error naming the source and line for anything else, a line
    longer than maxMidiScriptLineLength included; a bad token is quoted only in part. */
std::vector<TimedMidiMessage> parseMidiScript (std::istream& text, const std::string& sourceName);

} // namespace vornask
