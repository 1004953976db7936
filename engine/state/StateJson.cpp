#include "engine/state/StateJson.h"

#include "engine/state/Base64.h"
#include "engine/state/DepthLimitedParse.h"
#include "engine/state/JsonTrail.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

namespace Zarvo
{

using nlohmann::json;

namespace
{
    const json& nullDocument()
    {
        static const json null;
        return null;
    }

    /** A member of an object, or null when it has none. */
    const json& member (const json& object, const char* name)
    {
        const auto found = object.find (name);
        return found != object.end() ? *found : nullDocument();
    }

    //==============================================================================
    json typeToJson (const DataType& type)
    {
        json result;

        switch (type.type)
        {
            case DataType::Untyped:
                result["type"] = "Untyped";
                break;

            case DataType::Float32AudioBuffer:
            case DataType::Float64AudioBuffer:
                result["channels"] = static_cast<std::uint64_t> (type.channels);
                result["samplerate"] = type.samplerate;
                result["type"] = type.type == DataType::Float32AudioBuffer ? "Float32AudioBuffer" : "Float64AudioBuffer";
                break;

            case DataType::TypedArray:
                result["type"] = "TypedArray";
                break;

            default:
                break;   // a code without a name is written as null
        }

        return result;
    }

    json dataBufferToJson (const DataBufferRecord& buffer)
    {
        json result;
        result["binary"] = true;
        result["data"] = Base64::encode (buffer.data, buffer.sizeInBytes);
        result["type"] = typeToJson (buffer.type);
        return result;
    }

    json stateToJsonAt (const PatcherState& state, int depth)
    {
        if (depth > maxStateDepth)
            throw StateDepthError();

        json document;

        for (const auto& [key, holder] : state.getEntries())
        {
            if (! holder.hasValue())
                continue;

            const std::string name (key.c_str());

            switch (holder.getType())
            {
                case ValueHolder::Type::float32:  document[name] = static_cast<double> (holder.getFloat()); break;
                case ValueHolder::Type::float64:  document[name] = holder.getDouble(); break;
                case ValueHolder::Type::uint32:   document[name] = static_cast<std::uint64_t> (holder.getUInt32()); break;
                case ValueHolder::Type::uint64:   document[name] = holder.getUInt64(); break;
                case ValueHolder::Type::text:     document[name] = std::string (holder.getText().c_str()); break;

                case ValueHolder::Type::numberList:
                {
                    const auto& values = holder.getList();
                    json array;   // an empty list stays null

                    for (std::uint64_t i = 0; i < values.size(); ++i)
                        array.push_back (values[i]);

                    document[name] = std::move (array);
                    break;
                }

                case ValueHolder::Type::subState:
                    document[name] = stateToJsonAt (holder.getHeldSubState(), depth + 1);
                    break;

                case ValueHolder::Type::indexedSubStates:
                {
                    const auto held = holder.getIndexedSubStates().size();

                    if (held == 0)
                        break;

                    // A gap is written as an empty sub-state is (null) and reads back as one: a patch
                    // using ids as indices would write far more of them than it holds. (Counted from
                    // the last index, as a count would wrap at the largest one.)
                    const auto last = holder.getLastIndex();

                    if (const auto gaps = last - (held - 1); gaps > std::max<std::uint64_t> (held, 1024))
                        throw std::length_error ("indexed sub-states \"" + name + "\" cannot be written: index " + std::to_string (last)
                                                 + " would write " + std::to_string (gaps) + " empty ones for the " + std::to_string (held) + " held");

                    json array = json::array();
                    bool allNull = true;

                    for (std::uint64_t i = 0; i <= last; ++i)
                    {
                        const auto* subState = holder.findSubStateAt (i);
                        array.push_back (subState != nullptr ? stateToJsonAt (*subState, depth + 1) : json());
                        allNull = allNull && array.back().is_null();
                    }

                    // An array of nothing but null reads as no entry at all (it is also what a
                    // list of NaNs becomes); as empty objects the sub-states read back.
                    if (allNull)
                        for (auto& element : array)
                            element = json::object();

                    document[name] = std::move (array);
                    break;
                }

                case ValueHolder::Type::dataBuffer:
                    document[name] = dataBufferToJson (holder.getDataBuffer());
                    break;

                case ValueHolder::Type::none:
                case ValueHolder::Type::integer64:
                case ValueHolder::Type::boolean:
                case ValueHolder::Type::ownedObject:
                case ValueHolder::Type::word64:
                case ValueHolder::Type::dataRefRecord:
                case ValueHolder::Type::blockRecord:
                case ValueHolder::Type::ownedBuffer:
                    break;
            }
        }

        return document;
    }

    //==============================================================================
    [[noreturn]] void throwChannelError (const json& value)
    {
        throw json::type_error::create (302, "channels must be a whole number from 0 up, but is " + value.dump(), &value);
    }

    [[noreturn]] void throwNotAState (const json& value)
    {
        throw json::invalid_iterator::create (207, std::string ("a state must be an object, but is ") + value.type_name(), &value);
    }

    /** A channel count: a whole, non-negative number that fits, nothing else. */
    std::size_t readChannelCount (const json& value)
    {
        constexpr auto maxCount = std::numeric_limits<std::size_t>::max();

        if (value.is_number_unsigned())
        {
            const auto count = value.get<std::uint64_t>();

            if (count > maxCount)
                throwChannelError (value);

            return static_cast<std::size_t> (count);
        }

        if (value.is_number_integer())
        {
            const auto count = value.get<std::int64_t>();

            if (count < 0 || static_cast<std::uint64_t> (count) > maxCount)
                throwChannelError (value);

            return static_cast<std::size_t> (count);
        }

        if (value.is_number_float())
        {
            const auto count = value.get<double>();

            // 2^64 (or 2^32) itself is the first double that no longer fits.
            constexpr double limit = static_cast<double> (maxCount / 2 + 1) * 2.0;

            if (! std::isfinite (count) || count < 0 || count != std::floor (count) || count >= limit)
                throwChannelError (value);

            return static_cast<std::size_t> (count);
        }

        return static_cast<std::size_t> (value.get<std::uint64_t>());   // raises: not a number
    }

    /** The writer puts null for a sample rate that is not finite; read it back as NaN. */
    double readSampleRate (const json& typeObject)
    {
        const auto found = typeObject.find ("samplerate");

        if (found != typeObject.end() && found->is_null())
            return std::numeric_limits<double>::quiet_NaN();

        return member (typeObject, "samplerate").get<double>();
    }

    void readDataBuffer (const json& object, const char* key, PatcherStateInterface& state, JsonTrail& trail)
    {
        DataType type;
        OwnedBlock block;
        std::size_t size = 0;

        if (const auto& data = member (object, "data"); data.is_string())
        {
            trail.enter ("data");
            const auto& text = data.get_ref<const std::string&>();
            const auto capacity = Base64::maxDecodedSize (text.size());

            if (capacity > 0)
            {
                block.reset (std::malloc (capacity));

                if (block == nullptr)
                    throw std::bad_alloc();
            }

            size = Base64::decode (text.data(), text.size(), block.get(), capacity);
            trail.leave();
        }

        // The block stays owned here until add takes it, so an error below frees it.
        if (const auto& typeObject = member (object, "type"); typeObject.is_object())
        {
            trail.enter ("type");
            trail.enter ("type");
            const auto name = member (typeObject, "type").get<std::string>();
            trail.leave();

            if (name == "Float32AudioBuffer" || name == "Float64AudioBuffer")
            {
                type.type = name == "Float32AudioBuffer" ? DataType::Float32AudioBuffer : DataType::Float64AudioBuffer;
                trail.enter ("samplerate");
                type.samplerate = readSampleRate (typeObject);
                trail.leave();
                trail.enter ("channels");
                type.channels = readChannelCount (member (typeObject, "channels"));
                trail.leave();
            }
            else if (name == "TypedArray")
            {
                type.type = DataType::TypedArray;
            }

            trail.leave();
        }

        state.add (key, DataBufferRecord (type, size, static_cast<char*> (block.release())));
    }

    void stateFromJsonAt (const json& document, PatcherStateInterface& state, int depth, JsonTrail& trail);

    void readArray (const json& array, const char* key, PatcherStateInterface& state, int depth, JsonTrail& trail)
    {
        // The first element that is not null says what the array holds: the writer puts
        // null for a list value that is not finite and for an empty sub-state.
        const auto first = std::find_if (array.begin(), array.end(),
                                         [] (const json& element) { return ! element.is_null(); });

        if (first == array.end())
            return;

        if (first->is_number())
        {
            // Sized once: growing element by element would copy the storage every few
            // elements, and a long list in a file would take quadratic time.
            list values;
            values.length = array.size();
            std::uint64_t index = 0;

            for (const auto& element : array)
            {
                if (element.is_number())
                {
                    values[index] = element.get<double>();
                }
                else if (element.is_null())
                {
                    values[index] = std::numeric_limits<double>::quiet_NaN();
                }
                else
                {
                    trail.enter (index);
                    static_cast<void> (element.get<double>());   // raises: not a number
                }

                ++index;
            }

            state.add (key, values);
        }
        else if (first->is_object())
        {
            std::uint64_t index = 0;

            for (const auto& element : array)
            {
                trail.enter (index);
                stateFromJsonAt (element, state.getSubStateAt (key, index), depth + 1, trail);
                trail.leave();
                ++index;
            }
        }
    }

    void readMember (const char* key, const json& value, PatcherStateInterface& state, int depth, JsonTrail& trail)
    {
        if (value.is_number())
        {
            state.add (key, value.get<double>());
        }
        else if (value.is_string())
        {
            const auto& text = value.get_ref<const std::string&>();
            refuseZeroByte (text, "the text", "a state");
            state.add (key, text.c_str());
        }
        else if (value.is_array())
        {
            readArray (value, key, state, depth, trail);
        }
        else if (value.is_object())
        {
            const auto& binary = member (value, "binary");

            if (binary.is_boolean() && binary.get<bool>())
                readDataBuffer (value, key, state, trail);
            else
                stateFromJsonAt (value, state.getSubState (key), depth + 1, trail);
        }
        // true, false and null add nothing
    }

    void stateFromJsonAt (const json& document, PatcherStateInterface& state, int depth, JsonTrail& trail)
    {
        if (depth > maxStateDepth)
            throw StateDepthError();

        // Null and [] are the written forms of a state without entries.
        if (document.is_null() || (document.is_array() && document.empty()))
            return;

        if (! document.is_object())
            throwNotAState (document);

        for (auto it = document.begin(); it != document.end(); ++it)
        {
            const auto& key = it.key();
            trail.enter (key);
            refuseZeroByte (key, "the key", "a state");
            readMember (key.c_str(), it.value(), state, depth, trail);
            trail.leave();
        }
    }

    /** Raises the library's error of the first key or text of document (in the order
        dump writes them) that is no UTF-8, saying where it is; returns when all are. */
    void raiseAtFirstInvalidText (const json& document, JsonTrail& trail)
    {
        const auto check = [&trail] (const std::string& text)
        {
            try
            {
                static_cast<void> (json (text).dump());
            }
            catch (const json::type_error&)
            {
                trail.rethrowWithPlace();
            }
        };

        if (document.is_string())
        {
            check (document.get_ref<const std::string&>());
        }
        else if (document.is_object())
        {
            for (auto it = document.begin(); it != document.end(); ++it)
            {
                trail.enter (it.key());
                check (it.key());
                raiseAtFirstInvalidText (it.value(), trail);
                trail.leave();
            }
        }
        else if (document.is_array())
        {
            std::uint64_t index = 0;

            for (const auto& element : document)
            {
                trail.enter (index++);
                raiseAtFirstInvalidText (element, trail);
                trail.leave();
            }
        }
    }
}

json stateToJson (const PatcherState& state)
{
    return stateToJsonAt (state, 1);
}

void stateFromJson (const json& document, PatcherStateInterface& state)
{
    JsonTrail trail;

    try
    {
        readStateJson (document, state, trail);
    }
    catch (...)
    {
        trail.rethrowWithPlace();
    }
}

void readStateJson (const json& document, PatcherStateInterface& state, JsonTrail& trail)
{
    stateFromJsonAt (document, state, 1, trail);
}

json parseStateJson (const std::string& text)
{
    return parseDepthLimited (text, maxStateJsonDepth);
}

void refuseZeroByte (const std::string& text, const char* what, const char* holder)
{
    // Keys and texts of a state end at their first zero byte, so one inside would cut the
    // text short or fold two keys into one entry.
    if (text.find ('\0') != std::string::npos)
        throw json::type_error::create (316, std::string (what) + " holds the character U+0000, which " + holder + " cannot store", nullptr);
}

std::string stateToJsonText (const PatcherState& state)
{
    const auto document = stateToJson (state);

    try
    {
        return document.dump();
    }
    catch (const json::type_error& e)
    {
        if (e.id != 316)
            throw;

        // Only a text that is no UTF-8 fails to be written: find it, in the order dump
        // writes, and raise its own error again saying where it is.
        JsonTrail trail;
        raiseAtFirstInvalidText (document, trail);
        throw;
    }
}

std::unique_ptr<PatcherState> stateFromJsonText (std::string text)
{
    auto state = std::make_unique<PatcherState>();
    stateFromJson (parseStateJson (text), *state);
    return state;
}

} // namespace Zarvo
