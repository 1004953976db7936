#pragma once

#include "engine/state/PatcherState.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>

namespace Zarvo
{

/** How deep the arrays and objects of a state's JSON form can nest: below the top state
    each sub-state takes at most two levels (an indexed one is an object in an array), and
    the deepest state adds two more at most (a data buffer's object and its type object). */
constexpr int maxStateJsonDepth = 2 * maxStateDepth + 1;

/** The JSON form of a state: an object with a member per written entry (null when none
    is written). Numbers, texts, number lists, sub-states, indexed sub-states and data
    buffers (base64) are written; the other kinds are not. */
nlohmann::json stateToJson (const PatcherState& state);

/** Reads a document into state. Members are added with add, so entries already there
    keep their values; on an error the state keeps what was read before it. A refusal
    keeps its exception type and says where in the document it arose (e.g.
    "params/Dry/value"); keys and texts holding U+0000 are refused. */
void stateFromJson (const nlohmann::json& document, PatcherStateInterface& state);

class JsonTrail;

/** stateFromJson for a document inside a larger one: on an error the trail is left at the
    member that failed (for the caller to report) and the exception passes unchanged. */
void readStateJson (const nlohmann::json& document, PatcherStateInterface& state, JsonTrail& trail);

/** Parses the text of a state (strict JSON), refusing with StateDepthError, while it
    parses, a document nested deeper than a state's JSON form can be. */
nlohmann::json parseStateJson (const std::string& text);

/** Raises the JSON library's type error 316 when text holds U+0000, which cuts a key or a
    text of a state short: "<what> holds the character U+0000, which <holder> cannot store". */
void refuseZeroByte (const std::string& text, const char* what, const char* holder);

/** Compact text of stateToJson: no whitespace, keys in ascending byte order, UTF-8 as is;
    a key or text that is no UTF-8 raises the library's type error 316, saying where, and
    indexed sub-states with more gaps than they hold (and than 1,024) raise std::length_error. */
std::string stateToJsonText (const PatcherState& state);

/** Parses text (parseStateJson) into a new state; any error passes to the caller and no
    state is handed out. */
std::unique_ptr<PatcherState> stateFromJsonText (std::string text);

} // namespace Zarvo
