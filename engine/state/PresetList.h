#pragma once

#include "engine/state/PatcherState.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Zarvo
{

/** One preset of the compiled preset list. */
struct NamedPresetEntry
{
    std::string name;
    std::shared_ptr<PatcherState> preset;
};

/** The presets that come with the patch, in the order of their JSON document.
    Filled when constructed and only read afterwards. */
class PresetList
{
public:
    PresetList() = default;

    /** Reads the preset list JSON; any error of the reading passes to the caller. */
    explicit PresetList (const std::string& json);

    std::uint64_t size() const noexcept;

    /** The name of the entry at index; "" past the end. */
    std::string getName (std::uint64_t index) const;

    /** A new state holding a copy of the entry's preset; null past the end. */
    std::unique_ptr<PatcherState> getPresetCopy (std::uint64_t index) const;

private:
    friend void readPresetList (const std::string& text, PresetList& list);

    std::vector<std::shared_ptr<NamedPresetEntry>> entries;
};

/** Appends one entry per object element of the document (an array, or an object whose
    member values are the presets); other elements are skipped. Stops at the first
    error, keeping the entries read before it; the error keeps its type and says where
    it arose (e.g. "2/preset/Dry/value"). A name holding U+0000 is refused like a key of
    a state; a text nested deeper than a preset's state can be is refused while it is
    parsed, and then no entry is read. */
void readPresetList (const std::string& text, PresetList& list);

} // namespace Zarvo
