/*
 * Turns MIDI script text into three-byte messages with sample positions, sorted by position. Lines
 * are read one character at a time with a length limit, split on spaces, tabs and carriage
 * returns, and blank lines and '#' lines are skipped. The sample position is parsed as decimal and
 * each byte as hexadecimal, both with overflow checks. Every error goes through fail, which throws
 * with the source name and the 1-based line number.
 */
#include "tools/MidiScript.h"

#include "tools/ShortText.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <stdexcept>

namespace vornask
{

namespace
{
    // Accepts only digits of the given base, and for base 16 an optional "0x" prefix; there are no
    // signs. result is written only on success. "0x" alone keeps its 'x' and fails.
    bool parseUnsigned (const std::string& word, int base, std::uint64_t maximum, std::uint64_t& result)
    {
        std::string digits = word;
        if (base == 16 && digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
            digits = digits.substr (2);

        if (digits.empty())
            return false;

        std::uint64_t value = 0;
        for (char ch : digits)
        {
            int d;
            if (ch >= '0' && ch <= '9')
                d = ch - '0';
            else if (base == 16 && ch >= 'a' && ch <= 'f')
                d = ch - 'a' + 10;
            else if (base == 16 && ch >= 'A' && ch <= 'F')
                d = ch - 'A' + 10;
            else
                return false;

            // Rejects a digit when value*base+d would exceed maximum. With maximum 0xff, "FF"
            // gives 15 and then 255, but a third 'F' fails because 255 > (255-15)/16 = 15. "0FF"
            // still passes.
            if (value > (maximum - (std::uint64_t) d) / (std::uint64_t) base)
                return false;

            value = value * (std::uint64_t) base + (std::uint64_t) d;
        }

        result = value;
        return true;
    }
}

std::vector<TimedMidiMessage> parseMidiScript (std::istream& text, const std::string& sourceName)
{
    std::vector<TimedMidiMessage> messages;
    std::string line;
    std::size_t lineNumber = 0;
    // With no stream buffer the loop never runs, and the result is empty.
    auto* in = text.rdbuf();

    auto fail = [&] (const std::string& why)
    {
        throw std::runtime_error (sourceName + ":" + std::to_string (lineNumber) + ": " + why
                                  + " (expected \"SAMPLE B0 B1 B2\", bytes in hexadecimal)");
    };

    // more is cleared at end of input, so a last line without a newline is still parsed.
    for (bool more = in != nullptr; more;)
    {
        // Read by hand, with a bound: a line without end must not be taken into memory whole.
        line.clear();
        ++lineNumber;

        for (;;)
        {
            const auto c = in->sbumpc();

            if (c == std::char_traits<char>::eof())
            {
                more = false;
                break;
            }

            if (c == '\n')
                break;

            // The check comes before appending, so a line of exactly maxMidiScriptLineLength
            // characters passes and one more character throws. The newline is not counted, but a
            // carriage return is.
            if (line.size() >= maxMidiScriptLineLength)
                fail ("line longer than " + std::to_string (maxMidiScriptLineLength) + " characters");

            line += static_cast<char> (c);
        }

        std::vector<std::string> parts;

        for (std::size_t i = 0; i < line.size();)
        {
            // Carriage returns count as separators, so lines ending in CRLF split the same way as
            // lines ending in LF.
            const auto start = line.find_first_not_of (" \t\r", i);
            if (start == std::string::npos)
                break;

            // For the last token find_first_of returns npos, which min caps at the line's length.
            const auto end = std::min (line.find_first_of (" \t\r", start), line.size());
            parts.push_back (line.substr (start, end - start));
            i = end;
        }

        // A comment is any line whose first token starts with '#', leading blanks allowed. A '#'
        // later in a line is just another field.
        if (parts.empty() || parts[0][0] == '#')
            continue;

        // A message short of its bytes (a controller without its value) would be taken
        // and do nothing: a line always holds all three.
        if (parts.size() != 4)
            fail ("wrong number of fields");

        TimedMidiMessage m;
        if (! parseUnsigned (parts[0], 10, UINT64_MAX, m.sample))
            fail ("bad sample position '" + quotedPrefix (parts[0]) + "'");

        for (std::size_t k = 1; k < parts.size(); ++k)
        {
            std::uint64_t byte = 0;
            // Each byte must be at most 0xff, given as "B0" or "0xB0".
            if (! parseUnsigned (parts[k], 16, 0xff, byte))
                fail ("bad byte '" + quotedPrefix (parts[k]) + "'");
            m.bytes[k - 1] = (std::uint8_t) byte;
        }

        // Always 3, since every accepted line carries exactly three bytes.
        m.length = 3;
        messages.push_back (m);
    }

    // stable_sort keeps lines with equal positions in file order, so a note-off followed by a
    // note-on at the same sample stays in that order.
    std::stable_sort (messages.begin(), messages.end(),
                      [] (const TimedMidiMessage& a, const TimedMidiMessage& b) { return a.sample < b.sample; });
    return messages;
}

} // namespace vornask
