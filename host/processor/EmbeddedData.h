#pragma once

#include <nlohmann/json.hpp>

namespace Zarvo
{

/** The patch description and the preset list compiled into the program, as JSON text
    and as parsed documents. The documents are parsed once and live until program exit. */
const char* embeddedPatchDescriptionText() noexcept;
const char* embeddedPresetListText() noexcept;

const nlohmann::json& embeddedPatchDescription();
const nlohmann::json& embeddedPresetList();

} // namespace Zarvo
