#include "engine/state/DepthLimitedParse.h"

#include "engine/state/JsonTrail.h"
#include "engine/state/PatcherState.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

namespace Zarvo
{

namespace
{
    using nlohmann::json;

    /** The library's own tree builder (so the document is the one json::parse makes),
        told of every array and object as it opens. It keeps the way down to the value
        being parsed, to say where the nesting went too deep. */
    class DepthLimitedBuilder
    {
    public:
        DepthLimitedBuilder (json& result, int maxLevelsToAllow)
            : builder (result, true), maxLevels (static_cast<std::size_t> (maxLevelsToAllow))
        {
        }

        bool null()                                               { beginValue(); return builder.null(); }
        bool boolean (bool value)                                 { beginValue(); return builder.boolean (value); }
        bool number_integer (json::number_integer_t value)        { beginValue(); return builder.number_integer (value); }
        bool number_unsigned (json::number_unsigned_t value)      { beginValue(); return builder.number_unsigned (value); }
        bool number_float (json::number_float_t value, const json::string_t& text) { beginValue(); return builder.number_float (value, text); }
        bool string (json::string_t& value)                       { beginValue(); return builder.string (value); }
        bool binary (json::binary_t& value)                       { beginValue(); return builder.binary (value); }

        bool start_object (std::size_t size)  { open (false); return builder.start_object (size); }
        bool end_object()                     { --openLevels; return builder.end_object(); }
        bool start_array (std::size_t size)   { open (true); return builder.start_array (size); }
        bool end_array()                      { --openLevels; return builder.end_array(); }

        bool key (json::string_t& name)
        {
            // Only as much as a refusal would print: a megabyte key costs no more here.
            levels[openLevels - 1].key.assign (name, 0, JsonTrail::longestKeyUsed);
            return builder.key (name);
        }

        template <typename Exception>
        bool parse_error (std::size_t position, const std::string& token, const Exception& error)
        {
            return builder.parse_error (position, token, error);
        }

    private:
        struct Level
        {
            bool isArray = false;
            std::uint64_t elements = 0;   // of an array: those begun so far
            std::string key;              // of an object: the member being parsed, shortened
        };

        void beginValue()
        {
            if (openLevels > 0 && levels[openLevels - 1].isArray)
                ++levels[openLevels - 1].elements;
        }

        void open (bool isArray)
        {
            beginValue();

            if (openLevels == maxLevels)
                refuse();

            // Levels are kept when they close, so their keys' storage is reused.
            if (openLevels == levels.size())
                levels.emplace_back();

            auto& level = levels[openLevels++];
            level.isArray = isArray;
            level.elements = 0;
            level.key.clear();
        }

        [[noreturn]] void refuse() const
        {
            JsonTrail trail;

            for (std::size_t i = 0; i < openLevels; ++i)
            {
                if (levels[i].isArray)
                    trail.enter (levels[i].elements - 1);
                else
                    trail.enter (levels[i].key);
            }

            throw StateDepthError (trail.describe());
        }

        nlohmann::detail::json_sax_dom_parser<json> builder;
        const std::size_t maxLevels;
        std::vector<Level> levels;
        std::size_t openLevels = 0;
    };
}

json parseDepthLimited (const std::string& text, int maxLevels)
{
    json document;
    DepthLimitedBuilder builder (document, maxLevels);
    json::sax_parse (text, &builder);
    return document;
}

} // namespace Zarvo
