// Reading saved states, parse included. A state whose number list holds a million
// numbers: the time must grow with the length of the list, not with its square. A text
// nested five million deep (10 MB of brackets): refused as soon as its nesting passes what
// a state can hold, so the time must not grow with the depth of the text at all. And what
// the audio thread does to serve a state load, at 100, 1,000 and 4,000 parameters: 4,000
// must cost at most five times what 1,000 costs, and well under one block of 64 frames
// at 48 kHz (1.3 ms).
#include "engine/state/BoundedPatcherState.h"
#include "engine/state/PatcherState.h"
#include "engine/state/StateJson.h"
#include "tests/support/NestedText.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
void BM_ReadStateWithLongList (benchmark::State& state)
{
    const auto count = state.range (0);
    std::string text = R"({"l":[)";

    for (std::int64_t i = 0; i < count; ++i)
        text += i > 0 ? ",1.5" : "1.5";

    text += "]}";

    for (auto _ : state)
    {
        auto read = Zarvo::stateFromJsonText (text);
        benchmark::DoNotOptimize (read);
    }

    state.SetItemsProcessed (state.iterations() * count);
}

void BM_RefuseDeepState (benchmark::State& state)
{
    const auto text = VornaskTest::nestedText ((int) state.range (0), "[", "", "]");

    for (auto _ : state)
    {
        try
        {
            benchmark::DoNotOptimize (Zarvo::stateFromJsonText (text));
            state.SkipWithError ("a text nested this deep was read");
            break;
        }
        catch (const Zarvo::StateDepthError&)
        {
        }
    }
}

// What the audio thread does to serve a state load for a patch of n parameters stored as
// {"value": v}: the state before is written into one bounded tree, then the requested one
// is read from another. The time must grow with n, not with its square.
class BenchPatch
{
public:
    explicit BenchPatch (std::size_t n) : values (n, 0.25)
    {
        for (std::size_t i = 0; i < n; ++i)
            names.push_back ("p" + std::to_string (i));
    }

    void getPreset (Zarvo::PatcherStateInterface& preset)
    {
        for (std::size_t i = 0; i < values.size(); ++i)
            preset.getSubState (names[i].c_str()).add ("value", values[i]);
    }

    void setPreset (Zarvo::PatcherStateInterface& preset)
    {
        for (std::size_t i = 0; i < values.size(); ++i)
        {
            auto& entry = preset.getSubState (names[i].c_str());

            if (! entry.isEmpty())
                values[i] = entry.getDouble ("value");
        }
    }

    std::vector<double> values;
    std::vector<std::string> names;
};

void BM_ServeStateLoad (benchmark::State& state)
{
    const auto n = static_cast<std::size_t> (state.range (0));
    BenchPatch patch (n);

    Zarvo::PatcherState full;
    for (std::size_t i = 0; i < n; ++i)
        full.getSubState (patch.names[i].c_str()).add ("value", 0.5);

    Zarvo::BoundedPatcherState requested, previous;
    requested.copyFrom (full);
    previous.reserve (requested.getRoom());

    for (auto _ : state)
    {
        previous.clear();
        patch.getPreset (previous.root());
        previous.setReadOnly (true);
        patch.setPreset (requested.root());
        benchmark::DoNotOptimize (patch.values.data());
    }

    if (! previous.isComplete() || requested.hadFailedRead())
        state.SkipWithError ("the state did not fit or could not be read");

    state.SetItemsProcessed (state.iterations() * static_cast<std::int64_t> (n));
}
}

BENCHMARK (BM_ReadStateWithLongList)->Arg (1000000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RefuseDeepState)->Arg (5000000)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ServeStateLoad)->Arg (100)->Arg (1000)->Arg (4000)->Unit (benchmark::kMicrosecond);
