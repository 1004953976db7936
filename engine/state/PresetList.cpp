#include "engine/state/PresetList.h"

#include "engine/state/DepthLimitedParse.h"
#include "engine/state/JsonTrail.h"
#include "engine/state/StateJson.h"

#include <nlohmann/json.hpp>

namespace Zarvo
{

namespace
{
    const nlohmann::json& nullDocument()
    {
        static const nlohmann::json null;
        return null;
    }
}

PresetList::PresetList (const std::string& json)
{
    readPresetList (json, *this);
}

std::uint64_t PresetList::size() const noexcept
{
    return entries.size();
}

std::string PresetList::getName (std::uint64_t index) const
{
    return index < entries.size() ? entries[index]->name : std::string();
}

std::unique_ptr<PatcherState> PresetList::getPresetCopy (std::uint64_t index) const
{
    if (index >= entries.size())
        return nullptr;

    const auto preset = entries[index]->preset;   // held while the copy runs
    auto copy = std::make_unique<PatcherState>();
    copyPatcherState (*preset, *copy);
    return copy;
}

void readPresetList (const std::string& text, PresetList& list)
{
    using nlohmann::json;
    // The states sit two levels down, in the list and in an element.
    const auto document = parseDepthLimited (text, maxStateJsonDepth + 2);
    JsonTrail trail;

    // Members are read in place: a copy of a value nested a hundred thousand deep would
    // recurse through it before the state reader's depth limit could refuse it.
    const auto readEntry = [&list, &trail] (const json& element)
    {
        auto entry = std::make_shared<NamedPresetEntry>();

        const auto name = element.find ("name");
        trail.enter ("name");
        entry->name = (name != element.end() ? *name : nullDocument()).get<std::string>();
        refuseZeroByte (entry->name, "the name", "a preset's name");   // a program name would end there
        trail.leave();

        const auto preset = element.find ("preset");
        auto state = std::make_shared<PatcherState>();
        trail.enter ("preset");
        readStateJson (preset != element.end() ? *preset : nullDocument(), *state, trail);
        trail.leave();

        entry->preset = std::move (state);
        list.entries.push_back (std::move (entry));
    };

    try
    {
        // Iterating a document visits an array's elements, an object's member values in
        // key order, nothing for null, and any other value as itself.
        std::uint64_t index = 0;

        for (auto it = document.begin(); it != document.end(); ++it, ++index)
        {
            if (! it->is_object())
                continue;

            if (document.is_object())
                trail.enter (it.key());
            else
                trail.enter (index);

            readEntry (*it);
            trail.leave();
        }
    }
    catch (...)
    {
        trail.rethrowWithPlace();
    }
}

} // namespace Zarvo
