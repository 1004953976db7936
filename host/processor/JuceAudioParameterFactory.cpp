/*
 * Turns engine parameters into host parameters. The constructor files each description parameter's
 * "meta" object under its numeric "index". create then asks the engine for the parameter's info,
 * drops invisible parameters, and reads the version hint and automate flag from the meta stored
 * under the engine index. It picks the enum or float kind through virtual steps that a subclass
 * can replace.
 */
#include "host/processor/JuceAudioParameterFactory.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <optional>
#include <type_traits>

namespace Zarvo
{

namespace
{
    // A JSON number as an integer in range; a float is truncated toward zero, and a value
    // that does not fit (or is not finite) gives nothing.
    template <typename Int>
    std::optional<Int> toInteger (const nlohmann::json& number)
    {
        // A JSON unsigned integer only has to stay under the type's maximum.
        if (number.is_number_unsigned())
        {
            const auto value = number.get<std::uint64_t>();
            if (value > (std::uint64_t) std::numeric_limits<Int>::max())
                return {};
            return (Int) value;
        }

        if (number.is_number_integer())
        {
            const auto value = number.get<std::int64_t>();
            // A negative value has no unsigned counterpart. The next test compares through uint64,
            // so for int a value of 3000000000 is rejected rather than cut down.
            if constexpr (std::is_unsigned_v<Int>)
                if (value < 0)
                    return {};
            if ((std::is_signed_v<Int> && value < (std::int64_t) std::numeric_limits<Int>::min())
                || (value > 0 && (std::uint64_t) value > (std::uint64_t) std::numeric_limits<Int>::max()))
                return {};
            return (Int) value;
        }

        // NaN fails both comparisons, so the negated test rejects it. The upper bound is 2 raised
        // to the type's value bits and is exclusive: for int, 2147483647.9 truncates to
        // 2147483647, while 2147483648.0 is rejected.
        const auto value = std::trunc (number.get<double>());
        if (! (value >= (double) std::numeric_limits<Int>::min() && value < std::ldexp (1.0, std::numeric_limits<Int>::digits)))
            return {};
        return (Int) value;
    }
}

JuceAudioParameterFactory::JuceAudioParameterFactory (const nlohmann::json& patchDescription)
    : description (patchDescription)
{
    // If the description is malformed, the table keeps the entries read before the exception, and
    // the remaining parameters get default settings.
    try
    {
        const auto parameters = description.find ("parameters");
        if (parameters == description.end() || ! parameters->is_array())
            return;

        for (const auto& element : *parameters)
        {
            if (! element.is_object())
                continue;

            const auto index = element.find ("index");
            const auto meta = element.find ("meta");
            // An element without a numeric index or an object meta adds nothing, so its parameter
            // gets default settings.
            if (index == element.end() || ! index->is_number() || meta == element.end() || ! meta->is_object())
                continue;

            // A negative or non-finite index is skipped and a fractional one is truncated (2.7 is
            // stored as 2). When an index repeats, the later meta replaces the earlier one.
            if (const auto key = toInteger<std::uint64_t> (*index))
                metaTable[*key] = *meta;
        }
    }
    catch (const std::exception& e)
    {
        std::cerr << "exception reading parameters json " << e.what() << std::endl;
    }
}

std::unique_ptr<juce::RangedAudioParameter> JuceAudioParameterFactory::create (CoreObject& coreObject, ParameterIndex index)
{
    ParameterInfo info;
    coreObject.getParameterInfo (index, &info);

    // An invisible parameter gets no host parameter, so the processor gives it no host index.
    if (! info.visible)
        return nullptr;

    // A parameter with no recorded meta gets this static null. It keeps meta a reference and reads
    // as automatable with version hint 1.
    static const nlohmann::json noMeta;
    const auto found = metaTable.find (index);
    const auto& meta = found != metaTable.end() ? found->second : noMeta;

    int versionHint = 1;
    if (meta.is_object())
    {
        const auto hint = meta.find ("versionhint");
        if (hint != meta.end() && hint->is_number())
            versionHint = toInteger<int> (*hint).value_or (versionHint);
    }

    return createParameter (coreObject, index, info, versionHint, meta);
}

std::unique_ptr<juce::RangedAudioParameter> JuceAudioParameterFactory::createParameter (CoreObject& coreObject, ParameterIndex index,
                                                                                        const ParameterInfo& info, int versionHint,
                                                                                        const nlohmann::json& meta)
{
    // Value names alone are not enough: steps must also be positive, because EnumParameter copies
    // that many names.
    if (info.enumValues != nullptr && info.steps > 0)
        return createEnumParameter (coreObject, index, info, versionHint, meta);

    return createFloatParameter (coreObject, index, info, versionHint, meta);
}

std::unique_ptr<EnumParameter> JuceAudioParameterFactory::createEnumParameter (CoreObject& coreObject, ParameterIndex index,
                                                                               const ParameterInfo& info, int versionHint,
                                                                               const nlohmann::json& meta)
{
    return std::make_unique<EnumParameter> (index, info, coreObject, versionHint, readAutomateFlag (meta));
}

std::unique_ptr<FloatParameter> JuceAudioParameterFactory::createFloatParameter (CoreObject& coreObject, ParameterIndex index,
                                                                                 const ParameterInfo& info, int versionHint,
                                                                                 const nlohmann::json& meta)
{
    return std::make_unique<FloatParameter> (index, info, coreObject, versionHint, readAutomateFlag (meta));
}

bool JuceAudioParameterFactory::readAutomateFlag (const nlohmann::json& meta)
{
    if (! meta.is_object())
        return true;

    const auto automate = meta.find ("automate");
    if (automate == meta.end() || ! automate->is_boolean())
        return true;

    return automate->get<bool>();
}

} // namespace Zarvo
