#include "engine/state/JsonTrail.h"

#include "engine/state/Base64.h"
#include "engine/state/PatcherState.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace Zarvo
{

namespace
{
    // A hostile file can hold megabyte keys and nest hundreds of levels deep; the
    // message must stay a readable line.
    constexpr std::size_t longestKeyShown = 64;
    constexpr std::size_t stepsShownAtEachEnd = 4;

    void appendPrintable (std::string& out, std::string_view key)
    {
        const auto shown = key.size() > longestKeyShown ? longestKeyShown : key.size();

        for (std::size_t i = 0; i < shown; ++i)
        {
            const auto c = static_cast<unsigned char> (key[i]);

            if (c < 0x20 || c == 0x7f)
            {
                char escaped[8];
                std::snprintf (escaped, sizeof (escaped), "\\u%04x", static_cast<unsigned> (c));
                out += escaped;
            }
            else
            {
                out += static_cast<char> (c);
            }
        }

        if (shown < key.size())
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
