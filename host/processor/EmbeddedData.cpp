#include "host/processor/EmbeddedData.h"

namespace Zarvo
{

namespace
{
    // The description of the sub-octave patch as its exporter writes it: parameters with
    // their ranges and names, the signal ports, and the counts the host does not read.
    const char* const patchDescriptionText = R"json({
  "parameters": [
    {
      "type": "ParameterTypeNumber",
      "index": 0,
      "name": "Dry",
      "paramId": "Dry",
      "minimum": 0,
      "maximum": 1,
      "exponent": 1,
      "steps": 0,
      "initialValue": 0.5,
      "isEnum": false,
      "enumValues": [],
      "displayName": "",
      "unit": "",
      "order": 0,
      "displayorder": "1",
      "debug": false,
      "visible": true,
      "signalIndex": null,
      "ioType": "IOTypeUndefined"
    },
    {
      "type": "ParameterTypeNumber",
      "index": 1,
      "name": "SubMix",
      "paramId": "SubMix",
      "minimum": 0,
      "maximum": 1,
      "exponent": 1,
      "steps": 0,
      "initialValue": 0.5,
      "isEnum": false,
      "enumValues": [],
      "displayName": "",
      "unit": "",
      "order": 0,
      "displayorder": "2",
      "debug": false,
      "visible": true,
      "signalIndex": null,
      "ioType": "IOTypeUndefined"
    },
    {
      "type": "ParameterTypeNumber",
      "index": 2,
      "name": "Range",
      "paramId": "Range",
      "minimum": 0,
      "maximum": 1,
      "exponent": 1,
      "steps": 0,
      "initialValue": 0.32,
      "isEnum": false,
      "enumValues": [],
      "displayName": "",
      "unit": "",
      "order": 0,
      "displayorder": "3",
      "debug": false,
      "visible": true,
      "signalIndex": null,
      "ioType": "IOTypeUndefined"
    },
    {
      "type": "ParameterTypeNumber",
      "index": 3,
      "name": "Sub-1",
      "paramId": "Sub-1",
      "minimum": 0,
      "maximum": 1,
      "exponent": 1,
      "steps": 0,
      "initialValue": 0.5,
      "isEnum": false,
      "enumValues": [],
      "displayName": "",
      "unit": "",
      "order": 0,
      "displayorder": "4",
      "debug": false,
      "visible": true,
      "signalIndex": null,
      "ioType": "IOTypeUndefined"
    },
    {
      "type": "ParameterTypeNumber",
      "index": 4,
      "name": "Sub-2",
      "paramId": "Sub-2",
      "minimum": 0,
      "maximum": 1,
      "exponent": 1,
      "steps": 0,
      "initialValue": 0,
      "isEnum": false,
      "enumValues": [],
      "displayName": "",
      "unit": "",
      "order": 0,
      "displayorder": "5",
      "debug": false,
      "visible": true,
      "signalIndex": null,
      "ioType": "IOTypeUndefined"
    },
    {
      "type": "ParameterTypeNumber",
      "index": 5,
      "name": "Wave",
      "paramId": "Wave",
      "minimum": 0,
      "maximum": 1,
      "exponent": 1,
      "steps": 2,
      "initialValue": 0,
      "isEnum": true,
      "enumValues": [
        "Half",
        "Full"
      ],
      "displayName": "",
      "unit": "",
      "order": 0,
      "displayorder": "6",
      "debug": false,
      "visible": true,
      "signalIndex": null,
      "ioType": "IOTypeUndefined"
    },
    {
      "type": "ParameterTypeNumber",
      "index": 6,
      "name": "LowPassFilter",
      "paramId": "LowPassFilter",
      "minimum": 0,
      "maximum": 1,
      "exponent": 1,
      "steps": 0,
      "initialValue": 0,
      "isEnum": false,
      "enumValues": [],
      "displayName": "",
      "unit": "",
      "order": 0,
      "displayorder": "7",
      "debug": false,
      "visible": true,
      "signalIndex": null,
      "ioType": "IOTypeUndefined"
    },
    {
      "type": "ParameterTypeNumber",
      "index": 7,
      "name": "HighPassFilter",
      "paramId": "HighPassFilter",
      "minimum": 0,
      "maximum": 1,
      "exponent": 1,
      "steps": 0,
      "initialValue": 0.1,
      "isEnum": false,
      "enumValues": [],
      "displayName": "",
      "unit": "",
      "order": 0,
      "displayorder": "8",
      "debug": false,
      "visible": true,
      "signalIndex": null,
      "ioType": "IOTypeUndefined"
    },
    {
      "type": "ParameterTypeNumber",
      "index": 8,
      "name": "InstrumentRange",
      "paramId": "InstrumentRange",
      "minimum": 0,
      "maximum": 2,
      "exponent": 1,
      "steps": 3,
      "initialValue": 0,
      "isEnum": true,
      "enumValues": [
        "Standard",
        "Low",
        "High"
      ],
      "displayName": "",
      "unit": "",
      "order": 0,
      "displayorder": "9",
      "debug": false,
      "visible": true,
      "signalIndex": null,
      "ioType": "IOTypeUndefined"
    }
  ],
  "numParameters": 9,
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
    {
      "type": "signal",
      "index": 1,
      "tag": "in1",
      "meta": ""
    },
    {
      "type": "signal",
      "index": 2,
      "tag": "in2",
      "meta": ""
    },
    {
      "type": "midi"
    }
  ],
  "outlets": [
    {
      "type": "signal",
      "index": 1,
      "tag": "out1",
      "meta": ""
    },
    {
      "type": "signal",
      "index": 2,
      "tag": "out2",
      "meta": ""
    }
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
}
)json";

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

const char* embeddedPatchDescriptionText() noexcept { return patchDescriptionText; }
const char* embeddedPresetListText() noexcept       { return presetListText; }

const nlohmann::json& embeddedPatchDescription()
{
    static const nlohmann::json description = nlohmann::json::parse (patchDescriptionText);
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
