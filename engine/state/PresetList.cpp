#include "engine/state/PresetList.h"

#include "engine/state/StateJson.h"

#include <nlohmann/json.hpp>

namespace Zarvo
{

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
    const auto document = json::parse (text);

    // Iterating a document visits an array's elements, an object's member values in key
    // order, nothing for null, and any other value as itself.
    for (const auto& element : document)
    {
        if (! element.is_object())
            continue;

        auto entry = std::make_shared<NamedPresetEntry>();

        const auto name = element.find ("name");
        entry->name = (name != element.end() ? *name : json()).get<std::string>();

        const auto preset = element.find ("preset");
        auto state = std::make_shared<PatcherState>();
        stateFromJson (preset != element.end() ? *preset : json(), *state);

        entry->preset = std::move (state);
        list.entries.push_back (std::move (entry));
    }
}

} // namespace Zarvo
