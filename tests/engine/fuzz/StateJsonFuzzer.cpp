// Reads arbitrary text as a saved state and checks that whatever reads writes text
// that reads back to the same state. The reader drops members whose value is null
// (an empty sub-state or list is written as null), so a second pass may only lose
// such members; every other value must survive unchanged.

#include "engine/state/PatcherState.h"
#include "engine/state/StateJson.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace
{
    using nlohmann::json;

    // What a written document still says after one more read: null members gone,
    // objects and arrays left with nothing but null collapse to null themselves.
    json withoutEmptyValues (const json& j)
    {
        if (j.is_object())
        {
            json result;

            for (auto it = j.begin(); it != j.end(); ++it)
            {
                auto value = withoutEmptyValues (it.value());

                if (! value.is_null())
                    result[it.key()] = std::move (value);
            }

            return result;
        }

        if (j.is_array())
        {
            json result = json::array();
            bool anyValue = false;

            for (const auto& element : j)
            {
                auto value = withoutEmptyValues (element);
                anyValue = anyValue || ! value.is_null();
                result.push_back (std::move (value));
            }

            return anyValue ? result : json();
        }

        return j;
    }

    [[noreturn]] void fail (const char* what, const std::string& first, const std::string& second)
    {
        std::fprintf (stderr, "round trip broken: %s\nfirst:  %s\nsecond: %s\n", what, first.c_str(), second.c_str());
        std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string input (reinterpret_cast<const char*> (data), size);
    std::string written;

    try
    {
        written = Zarvo::stateToJsonText (*Zarvo::stateFromJsonText (input));
    }
    catch (const std::exception&)
    {
        return 0;   // refused input is fine; the sanitizers catch a crash or leak on the way
    }

    std::string rewritten;

    try
    {
        rewritten = Zarvo::stateToJsonText (*Zarvo::stateFromJsonText (written));
    }
    catch (const std::exception& e)
    {
        fail (e.what(), written, "");
    }

    if (rewritten != written)
    {
        const auto expected = withoutEmptyValues (json::parse (written)).dump();
        const auto actual = withoutEmptyValues (json::parse (rewritten)).dump();

        if (expected != actual)
            fail ("values changed", written, rewritten);
    }

    return 0;
}
