/*
 * Checks how makeBusesProperties turns a patch description's inlets and outlets into bus layouts,
 * comparing each bus as a name and a channel count. A signal inlet joins the bus named by its meta
 * "bus" text, or the default "Input" otherwise. Inlets that are missing or not an array, and
 * missing outlets, fall back to one stereo bus in that direction.
 */
#include <gtest/gtest.h>

#include "TestProcessor.h"
#include "host/processor/EmbeddedData.h"

using namespace VornaskTest;

namespace
{
// The bus property types are the framework's protected ones: only their members are used here.
template <typename Buses>
std::vector<std::pair<std::string, int>> describe (const Buses& buses)
{
    // Reduces each bus to its name and the channel count of its default layout.
    std::vector<std::pair<std::string, int>> result;
    for (const auto& bus : buses)
        result.emplace_back (bus.busName.toStdString(), bus.defaultLayout.size());
    return result;
}

using Layout = std::vector<std::pair<std::string, int>>;

// Builds one signal inlet whose tag is "in" followed by the index; meta defaults to empty text.
nlohmann::json signalPort (int index, nlohmann::json meta = "")
{
    return { { "type", "signal" }, { "index", index }, { "tag", "in" + std::to_string (index) }, { "meta", meta } };
}
} // namespace

TEST (Buses, TheProcessorHasOneStereoInputAndOutput)
{
    auto processor = CustomAudioProcessor::create();
    EXPECT_EQ (processor->getBusCount (true), 1);
    EXPECT_EQ (processor->getBusCount (false), 1);
    // The default processor has a stereo "Input" bus and a stereo "Output" bus, accepts MIDI and
    // produces none.
    EXPECT_EQ (processor->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor->getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor->getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_EQ (processor->getName(), "Zarvo Plugin");
}

TEST (Buses, FromPortsAndFallbacks)
{
    auto processor = CustomAudioProcessor::create();
    auto& core = processor->getCoreObject();
    const auto embedded = Zarvo::embeddedPatchDescription();

    struct Case
    {
        const char* name;
        nlohmann::json description;
        Layout inputs, outputs;
    };

    // Copies the embedded description with only its inlets replaced.
    auto withInlets = [&] (nlohmann::json inlets)
    {
        auto d = embedded;
        d["inlets"] = std::move (inlets);
        return d;
    };

    auto noOutlets = embedded;
    noOutlets.erase ("outlets");
    auto noInlets = embedded;
    noInlets.erase ("inlets");

    // In "named buses", inlets 1 and 3 name Side, giving Side two channels, while inlet 2 alone
    // makes a mono Input. A MIDI-only inlet or one without a tag yields no input bus at all,
    // rather than the stereo fallback.
    const Case cases[] = {
        { "embedded", embedded, { { "Input", 2 } }, { { "Output", 2 } } },
        { "named buses", withInlets ({ signalPort (1, { { "bus", "Side" } }), signalPort (2), signalPort (3, { { "bus", "Side" } }) }),
          { { "Input", 1 }, { "Side", 2 } }, { { "Output", 2 } } },
        { "only a MIDI inlet", withInlets ({ { { "type", "midi" } } }), {}, { { "Output", 2 } } },
        { "a port without a tag", withInlets ({ { { "type", "signal" }, { "index", 1 } } }), {}, { { "Output", 2 } } },
        { "no inlets", noInlets, { { "Input", 2 } }, { { "Output", 2 } } },
        { "inlets not an array", withInlets ("in1"), { { "Input", 2 } }, { { "Output", 2 } } },
        { "no outlets", noOutlets, { { "Input", 2 } }, { { "Output", 2 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto properties = Zarvo::JuceAudioProcessor::makeBusesProperties (core, c.description);
        EXPECT_EQ (describe (properties.inputLayouts), c.inputs);
        EXPECT_EQ (describe (properties.outputLayouts), c.outputs);
    }
}

TEST (Buses, ABusNameThatIsNoTextGivesTheDefaultName)
{
    auto processor = CustomAudioProcessor::create();
    auto description = Zarvo::embeddedPatchDescription();
    // A bus value of 5 is not text, so the inlet falls to the default Input bus, and nothing is
    // written to stderr.
    description["inlets"] = nlohmann::json::array ({ signalPort (1, { { "bus", 5 } }) });

    testing::internal::CaptureStderr();
    const auto properties = Zarvo::JuceAudioProcessor::makeBusesProperties (processor->getCoreObject(), description);
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ (describe (properties.inputLayouts), (Layout { { "Input", 1 } }));
}
