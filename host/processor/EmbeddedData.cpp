#include "host/processor/EmbeddedData.h"

#include <iterator>
#include <string>
#include <vector>

namespace Zarvo
{

namespace
{
    // What tells the patch's parameters apart. The exporter writes every other field of a
    // parameter alike, and numbers as they were given (0 and 1, not 0.0 and 1.0).
    struct ParameterRecord
    {
        const char* id;
        int maximum;
        int steps;
        nlohmann::ordered_json initialValue;
        std::vector<const char*> enumValues;
    };

    nlohmann::ordered_json describe (const ParameterRecord& p, int index)
    {
        return { { "type", "ParameterTypeNumber" }, { "index", index }, { "name", p.id }, { "paramId", p.id },
                 { "minimum", 0 }, { "maximum", p.maximum }, { "exponent", 1 }, { "steps", p.steps },
                 { "initialValue", p.initialValue }, { "isEnum", ! p.enumValues.empty() },
                 { "enumValues", p.enumValues }, { "displayName", "" }, { "unit", "" }, { "order", 0 },
                 { "displayorder", std::to_string (index + 1) }, { "debug", false }, { "visible", true },
                 { "signalIndex", nullptr }, { "ioType", "IOTypeUndefined" } };
    }

    // The rest of the description, after the parameters: the signal ports and the counts
    // the host does not read.
    const char* const portsAndCountsText = R"json({
  "numSignalInParameters": 0,
  "numSignalOutParameters": 0,
  "numInputChannels": 2,
  "numOutputChannels": 2,
  "numMidiInputPorts": 1,
  "numMidiOutputPorts": 0,
  "transportUsed": true,
  "externalDataRefs": [],
  "patcherSerial": 0,
  "inports": [],
  "outports": [],
  "inlets": [
    { "type": "signal", "index": 1, "tag": "in1", "meta": "" },
    { "type": "signal", "index": 2, "tag": "in2", "meta": "" },
    { "type": "midi" }
  ],
  "outlets": [
    { "type": "signal", "index": 1, "tag": "out1", "meta": "" },
    { "type": "signal", "index": 2, "tag": "out2", "meta": "" }
  ],
  "presetid": "zarvo",
  "meta": {
    "architecture": "x64",
    "filename": "zarvomatic.zvpatch",
    "zarvoversion": "1.2.10",
    "exporterversion": "1.2.10",
    "classname": "zarvomatic",
    "name": "Vornask"
  }
})json";

    // The description of the sub-octave patch as its exporter writes it, pretty-printed
    // with two spaces: the parameters with their ranges and names, their count, then the rest.
    std::string describePatch()
    {
        const ParameterRecord parameters[] = {
            { "Dry", 1, 0, 0.5, {} },
            { "SubMix", 1, 0, 0.5, {} },
            { "Range", 1, 0, 0.32, {} },
            { "Sub-1", 1, 0, 0.5, {} },
            { "Sub-2", 1, 0, 0, {} },
            { "Wave", 1, 2, 0, { "Half", "Full" } },
            { "LowPassFilter", 1, 0, 0, {} },
            { "HighPassFilter", 1, 0, 0.1, {} },
            { "InstrumentRange", 2, 3, 0, { "Standard", "Low", "High" } },
        };

        nlohmann::ordered_json description { { "parameters", nlohmann::ordered_json::array() } };
        for (int i = 0; i < (int) std::size (parameters); ++i)
            description["parameters"].push_back (describe (parameters[i], i));

        description["numParameters"] = std::size (parameters);
        const auto rest = nlohmann::ordered_json::parse (portsAndCountsText);
        for (const auto& [key, value] : rest.items())
            description[key] = value;

        return description.dump (2) + "\n";
    }

    // Made at its first use, so that a document parsed during another file's static
    // initialisation finds it.
    const std::string& patchDescriptionText()
    {
        static const std::string text = describePatch();
        return text;
    }

    // The presets that come with the effect.
    const char* const presetListText = R"json([
  {
    "name": "Vornask",
    "preset": {
      "Dry": {
        "value": 1.0
      },
      "HighPassFilter": {
        "value": 0.1
      },
      "InstrumentRange": {
        "value": 0
      },
      "LowPassFilter": {
        "value": 0
      },
      "Range": {
        "value": 0.32
      },
      "Sub-1": {
        "value": 0.5
      },
      "Sub-2": {
        "value": 0
      },
      "SubMix": {
        "value": 0.5
      },
      "Wave": {
        "value": 0
      },
      "__sps": {
        "HPF": {},
        "LPF": {},
        "instrument_tracking_filter": {},
        "tracking_filters": {}
      }
    }
  }
]
)json";
}

const char* embeddedPatchDescriptionText() noexcept { return patchDescriptionText().c_str(); }
const char* embeddedPresetListText() noexcept       { return presetListText; }

const nlohmann::json& embeddedPatchDescription()
{
    static const nlohmann::json description = nlohmann::json::parse (patchDescriptionText());
    return description;
}

const nlohmann::json& embeddedPresetList()
{
    static const nlohmann::json presets = nlohmann::json::parse (presetListText);
    return presets;
}

// Parsed during static initialisation, so the documents exist before the application does
// and a broken compiled text shows at start-up rather than at the first window.
namespace
{
    [[maybe_unused]] const bool documentsParsed = (embeddedPatchDescription(), embeddedPresetList(), true);
}

} // namespace Zarvo
