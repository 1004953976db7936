/*
 * Tests the host parameters the processor builds from the embedded patch description: one per
 * patch parameter, with a patch id, a fixed host id, ranges, defaults and step counts, and stepped
 * ones as enum parameters. It checks start values before any block, text conversion both ways, and
 * that setting the host value queues changes for the patch except when the value is unchanged. The
 * factory tests edit a copy of the description so that a parameter's meta object decides whether
 * it is automatable and its version hint.
 */
#include <gtest/gtest.h>

#include "TestProcessor.h"
#include "host/processor/EmbeddedData.h"
#include "host/processor/EnumParameter.h"
#include "host/processor/JuceAudioParameterFactory.h"

using namespace VornaskTest;

namespace
{
// Values in the parameter's real units; numSteps is 0 for continuous parameters and the step count
// for stepped ones.
struct Expected
{
    const char* id;
    const char* hostId;
    float min, max, interval, defaultValue;
    int numSteps;
};

const Expected expectedParameters[] = {
    { "Dry",             "hashed_0x21ee3acb", 0, 1, 0, 0.5f,  0 },
    { "SubMix",          "hashed_0x315aa01c", 0, 1, 0, 0.5f,  0 },
    { "Range",           "hashed_0x995d49dd", 0, 1, 0, 0.32f, 0 },
    { "Sub-1",           "hashed_0x79af2f44", 0, 1, 0, 0.5f,  0 },
    { "Sub-2",           "hashed_0x79af2f45", 0, 1, 0, 0.0f,  0 },
    { "Wave",            "hashed_0x000aee39", 0, 1, 1, 0.0f,  2 },
    { "LowPassFilter",   "hashed_0xbcf831dd", 0, 1, 0, 0.0f,  0 },
    { "HighPassFilter",  "hashed_0xb09cc42b", 0, 1, 0, 0.1f,  0 },
    { "InstrumentRange", "hashed_0xae3202b6", 0, 2, 1, 0.0f,  3 },
};

class HostParameters : public ::testing::Test
{
protected:
    // A fresh processor for each test, from CustomAudioProcessor::create.
    std::unique_ptr<CustomAudioProcessor> processor = CustomAudioProcessor::create();
};
} // namespace

TEST_F (HostParameters, OnePerPatchParameterWithIdsNamesRangesAndDefaults)
{
    const auto& parameters = processor->getParameters();
    ASSERT_EQ (parameters.size(), 9);

    for (int i = 0; i < 9; ++i)
    {
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE (expected.id);

        auto* parameter = dynamic_cast<Zarvo::FloatParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);

        EXPECT_EQ (parameter->getName (128), expected.id);
        EXPECT_EQ (parameter->getParameterID(), expected.id);
        // Naming the base class member reads the host id, while getParameterID returns the patch
        // id.
        EXPECT_EQ (parameter->AudioProcessorParameterWithID::paramID, expected.hostId);
        EXPECT_EQ (parameter->getLabel(), "");
        EXPECT_TRUE (parameter->isAutomatable());

        const auto& range = parameter->getNormalisableRange();
        EXPECT_EQ (range.start, expected.min);
        EXPECT_EQ (range.end, expected.max);
        EXPECT_EQ (range.interval, expected.interval);
        EXPECT_EQ (range.skew, 1.0f);
        // Defaults compare in normalised form: Range 0.32 over a span of 1 gives 0.32,
        // InstrumentRange 0 over a span of 2 gives 0.
        EXPECT_NEAR (parameter->getDefaultValue(), expected.defaultValue / (expected.max - expected.min), 1.0e-6);

        if (expected.numSteps != 0)
            EXPECT_EQ (parameter->getNumSteps(), expected.numSteps);
        else
            EXPECT_EQ (parameter->getNumSteps(), juce::AudioProcessor::getDefaultNumParameterSteps());

        EXPECT_EQ (dynamic_cast<Zarvo::EnumParameter*> (parameter) != nullptr, expected.numSteps != 0);
        EXPECT_EQ (processor->getHostParameterIndex ((size_t) i), i);
    }
}

TEST_F (HostParameters, ValuesBeforeAnyBlockAreTheStartValues)
{
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR (processor->getParameters()[i]->getValue(), expectedParameters[i].defaultValue / expectedParameters[i].max, 1.0e-6)
            << expectedParameters[i].id;
}

TEST_F (HostParameters, Texts)
{
    struct Case { const char* id; float normalised; const char* text; };
    const Case cases[] = {
        { "Dry", 0.5f, "0.50" }, { "Dry", 0.0f, "0.00" }, { "Range", 0.326f, "0.33" },
        { "Wave", 0.4f, "Half" }, { "Wave", 0.5f, "Full" }, { "Wave", 1.0f, "Full" },
        { "InstrumentRange", 0.24f, "Standard" }, { "InstrumentRange", 0.25f, "Low" },
        { "InstrumentRange", 0.5f, "Low" }, { "InstrumentRange", 0.75f, "High" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (hostParameter (*processor, c.id).getText (c.normalised, 1024), c.text) << c.id << " at " << c.normalised;

    // The length limit cuts the name to three characters and the text to two.
    EXPECT_EQ (hostParameter (*processor, "HighPassFilter").getName (3), "Hig");
    EXPECT_EQ (hostParameter (*processor, "InstrumentRange").getText (1.0f, 2), "Hi");
    EXPECT_EQ (hostParameter (*processor, "Dry").getValueForText ("0.25"), 0.25f);
}

TEST (HostParameterValues, SetValueQueuesAChangeAndAnEqualValueNothing)
{
    auto processor = makePreparedProcessor();
    auto& dry = hostParameter (*processor, "Dry");
    startUp (*processor);

    dry.setValue (0.75f);
    EXPECT_FLOAT_EQ (dry.getValue(), 0.75f);

    // Out of range values come back constrained at once.
    dry.setValue (1.5f);
    EXPECT_FLOAT_EQ (dry.getValue(), 1.0f);

    dry.setValue (0.25f);
    // One block carries the queued 0.25 into the patch state read below.
    processSilentBlocks (*processor, 1);
    const auto state = processor->getCoreObject().getPatcherState();
    EXPECT_DOUBLE_EQ (state->getSubState ("Dry").getDouble ("value"), 0.25);

    // Another writer moves the patch's Dry while the host still shows 0.25 (its report is not
    // drained yet). Setting the value the host parameter has must send nothing, or the patch
    // would be pulled back to 0.25.
    auto other = processor->getCoreObject().createParameterInterface (nullptr);
    // Index 0 is Dry in the patch's order.
    other->setParameterValue (0, 0.9, 0);
    processSilentBlocks (*processor, 1);

    dry.setValue (dry.getValue());
    processSilentBlocks (*processor, 1);
    // The patch keeps the other writer's 0.9, which proves the equal host value sent nothing.
    EXPECT_DOUBLE_EQ (processor->getCoreObject().getPatcherState()->getSubState ("Dry").getDouble ("value"), 0.9);
}

//==============================================================================
namespace
{
// Works on a copy of the description; element 0 is Dry.
nlohmann::json descriptionWithMeta (const nlohmann::json& metaOfDry)
{
    auto description = Zarvo::embeddedPatchDescription();
    description["parameters"][0]["meta"] = metaOfDry;
    return description;
}
} // namespace

TEST (HostParameterFactory, MetaDecidesAutomationAndVersionHint)
{
    struct Case { nlohmann::json meta; bool automatable; int versionHint; };
    // Only a boolean false turns automation off; a numeric version hint is truncated, so 3.7 gives
    // 3, and the text 2 is ignored, leaving 1.
    const Case cases[] = {
        { nlohmann::json::object(),                         true,  1 },
        { { { "automate", false } },                        false, 1 },
        { { { "automate", "no" } },                         true,  1 },
        { { { "versionhint", 2 } },                         true,  2 },
        { { { "versionhint", 3.7 } },                       true,  3 },
        { { { "versionhint", "2" } },                       true,  1 },
        { { { "automate", false }, { "versionhint", 4 } },  false, 4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.meta.dump());
        const auto description = descriptionWithMeta (c.meta);
        CustomAudioProcessor processor (description, Zarvo::embeddedPresetList(), Zarvo::BinaryDataImpl ({}));

        auto& dry = *dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[0]);
        EXPECT_EQ (dry.isAutomatable(), c.automatable);
        // Meta changes neither the host id nor the automation of the next parameter.
        EXPECT_EQ (dry.AudioProcessorParameterWithID::paramID, "hashed_0x21ee3acb");
        EXPECT_EQ (dry.getVersionHint(), c.versionHint);
        EXPECT_TRUE (processor.getParameters()[1]->isAutomatable());
    }
}

TEST (HostParameterFactory, MetaIsKeyedByIndexAndIgnoresMalformedElements)
{
    auto description = Zarvo::embeddedPatchDescription();
    // The element at position 0 says it is parameter 3; an element whose index is text is skipped.
    description["parameters"][0]["index"] = 3;
    description["parameters"][0]["meta"] = { { "automate", false } };
    description["parameters"][1]["index"] = "1";
    description["parameters"][1]["meta"] = { { "automate", false } };

    // Stderr is captured so the test fails if a skipped malformed element makes the factory print
    // anything.
    testing::internal::CaptureStderr();
    CustomAudioProcessor processor (description, Zarvo::embeddedPresetList(), Zarvo::BinaryDataImpl ({}));
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");

    EXPECT_TRUE (processor.getParameters()[0]->isAutomatable());
    EXPECT_TRUE (processor.getParameters()[1]->isAutomatable());
    // Parameter 3 got the meta of the element at position 0, and parameters 0 and 1 stay
    // automatable.
    EXPECT_FALSE (processor.getParameters()[3]->isAutomatable());
}

TEST (HostParameterFactory, AutomateFlagReader)
{
    using Factory = Zarvo::JuceAudioParameterFactory;
    // Null, an array and the integer 0 all leave automation on; only a boolean false disables it.
    EXPECT_TRUE (Factory::readAutomateFlag (nullptr));
    EXPECT_TRUE (Factory::readAutomateFlag (nlohmann::json::array ({ false })));
    EXPECT_TRUE (Factory::readAutomateFlag ({ { "automate", 0 } }));
    EXPECT_TRUE (Factory::readAutomateFlag ({ { "automate", true } }));
    EXPECT_FALSE (Factory::readAutomateFlag ({ { "automate", false } }));
}
