#include "engine/state/JsonTrail.h"

#include "engine/state/Base64.h"
#include "engine/state/PatcherState.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <tuple>

namespace Zarvo
{

namespace
{
    // A hostile file can hold megabyte keys and nest hundreds of levels deep; the
    // message must stay a readable line (keys are cut at JsonTrail::longestKeyShown).
    constexpr std::size_t stepsShownAtEachEnd = 4;

    /** The length of the UTF-8 sequence that starts at text[i], or 0 when the bytes there
        are none (a stray continuation, an overlong form, a surrogate, past U+10FFFF). */
    std::size_t utf8SequenceLength (std::string_view text, std::size_t i)
    {
        const auto byte = [&] (std::size_t k) { return i + k < text.size() ? static_cast<unsigned char> (text[i + k]) : 0u; };
        const auto c = byte (0);

        if (c < 0x80)
            return 1;

        // The second byte's range depends on the first; every later one is 80..BF.
        const auto [length, low, high] = c < 0xc2 ? std::tuple (0u, 0u, 0u)
                                       : c < 0xe0 ? std::tuple (2u, 0x80u, 0xbfu)
                                       : c == 0xe0 ? std::tuple (3u, 0xa0u, 0xbfu)
                                       : c == 0xed ? std::tuple (3u, 0x80u, 0x9fu)
                                       : c < 0xf0 ? std::tuple (3u, 0x80u, 0xbfu)
                                       : c == 0xf0 ? std::tuple (4u, 0x90u, 0xbfu)
                                       : c < 0xf4 ? std::tuple (4u, 0x80u, 0xbfu)
                                       : c == 0xf4 ? std::tuple (4u, 0x80u, 0x8fu)
                                                   : std::tuple (0u, 0u, 0u);

        if (length == 0 || byte (1) < low || byte (1) > high)
            return 0;

        for (std::size_t k = 2; k < length; ++k)
            if (byte (k) < 0x80 || byte (k) > 0xbf)
                return 0;

        return length;
    }

    /** The key as one readable line of valid UTF-8: a state being written may hold keys
        that are not, and the message goes on to logs and to the page. */
    void appendPrintable (std::string& out, std::string_view key)
    {
        const auto shown = key.size() > JsonTrail::longestKeyShown ? JsonTrail::longestKeyShown : key.size();
        std::size_t i = 0;

        while (i < shown)
        {
            const auto c = static_cast<unsigned char> (key[i]);
            const auto length = utf8SequenceLength (key, i);

            if (length == 0 || c < 0x20 || c == 0x7f)
            {
                char escaped[8];
                std::snprintf (escaped, sizeof (escaped), length == 0 ? "\\x%02x" : "\\u%04x", static_cast<unsigned> (c));
                out += escaped;
                ++i;
            }
            else if (i + length > shown)
            {
                break;   // a character is never cut in two
            }
            else
            {
                out.append (key.substr (i, length));
                i += length;
            }
        }

        if (i < key.size())
            out += "...";
    }

    /** The library's own message without its "[json.exception.kind.id] " prefix, which
        create puts back. */
    std::string messageOf (const nlohmann::json::exception& e)
    {
        const std::string text = e.what();
        const auto end = text.find ("] ");
        return text.rfind ("[json.exception.", 0) == 0 && end != std::string::npos ? text.substr (end + 2) : text;
    }
}

std::string JsonTrail::describe() const
{
    if (steps.empty())
        return "the top level";

    std::string path;

    for (std::size_t i = 0; i < steps.size(); ++i)
    {
        if (steps.size() > 2 * stepsShownAtEachEnd && i == stepsShownAtEachEnd)
        {
            path += "/...";
            i = steps.size() - stepsShownAtEachEnd - 1;
            continue;
        }

        if (i > 0)
            path += '/';

        if (steps[i].isIndex)
            path += std::to_string (steps[i].index);
        else
            appendPrintable (path, steps[i].key);
    }

    return path;
}

void JsonTrail::rethrowWithPlace() const
{
    using nlohmann::json;
    const auto place = [this] (const std::string& message) { return message + " (at " + describe() + ")"; };

    try
    {
        throw;
    }
    catch (const json::type_error& e)        { throw json::type_error::create (e.id, place (messageOf (e)), nullptr); }
    catch (const json::invalid_iterator& e)  { throw json::invalid_iterator::create (e.id, place (messageOf (e)), nullptr); }
    catch (const json::out_of_range& e)      { throw json::out_of_range::create (e.id, place (messageOf (e)), nullptr); }
    catch (const json::other_error& e)       { throw json::other_error::create (e.id, place (messageOf (e)), nullptr); }
    catch (const Base64Error& e)             { throw Base64Error (e.getKind(), place (e.what())); }
    catch (const StateDepthError&)           { throw StateDepthError (describe()); }
}

} // namespace Zarvo
