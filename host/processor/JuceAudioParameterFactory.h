#pragma once

#include <memory>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "host/processor/EnumParameter.h"
#include "host/processor/FloatParameter.h"

namespace Zarvo
{

/** Decides for each engine parameter whether and how it becomes a host parameter, taking
    optional per-parameter settings ("meta": "automate", "versionhint") from the patch
    description. */
class JuceAudioParameterFactory
{
public:
    /** Reads the meta table from the description's "parameters"; the description must
        outlive the factory. */
    explicit JuceAudioParameterFactory (const nlohmann::json& patchDescription);
    virtual ~JuceAudioParameterFactory() = default;

    /** A new host parameter for the engine parameter, or null when the parameter is not visible. */
    std::unique_ptr<juce::RangedAudioParameter> create (CoreObject& coreObject, ParameterIndex index);

    virtual std::unique_ptr<juce::RangedAudioParameter> createParameter (CoreObject& coreObject, ParameterIndex index,
                                                                         const ParameterInfo& info, int versionHint,
                                                                         const nlohmann::json& meta);
    virtual std::unique_ptr<EnumParameter> createEnumParameter (CoreObject& coreObject, ParameterIndex index,
                                                                const ParameterInfo& info, int versionHint,
                                                                const nlohmann::json& meta);
    virtual std::unique_ptr<FloatParameter> createFloatParameter (CoreObject& coreObject, ParameterIndex index,
                                                                  const ParameterInfo& info, int versionHint,
                                                                  const nlohmann::json& meta);

    /** The "automate" flag of a parameter's meta object; true unless it is the boolean false. */
    static bool readAutomateFlag (const nlohmann::json& meta);

private:
    const nlohmann::json& description;
    std::unordered_map<std::uint64_t, nlohmann::json> metaTable;

    JUCE_DECLARE_NON_COPYABLE (JuceAudioParameterFactory)
};

} // namespace Zarvo
