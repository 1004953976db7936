#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace Zarvo
{

/** Parses text as the JSON library's default parser does (strict, no comments, the same
    document and the same parse errors), but refuses an array or object nested more than
    maxLevels deep (the outermost one being level 1) as soon as it opens: StateDepthError,
    saying where. The text beyond that point is never read, so a refusal costs time and
    memory in proportion to maxLevels, however deep the text goes. */
nlohmann::json parseDepthLimited (const std::string& text, int maxLevels);

} // namespace Zarvo
