// Reading saved states, parse included. A state whose number list holds a million
// numbers: the time must grow with the length of the list, not with its square. A text
// nested five million deep (10 MB of brackets): refused as soon as its nesting passes what
// a state can hold, so the time must not grow with the depth of the text at all. And what
// the audio thread does to serve a state load, at 100 to 2,000 parameters: the time must
// grow with the number of entries, and entries/s is the rate a block's limit follows from
// (StateRequests::entriesServedPerMillisecond, below what is measured here).
#include "engine/state/FixedPatcherState.h"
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
// {"value": v}: the requested state is copied into one fixed tree, the state before written
// into another, and the requested one read back. The time must grow with n, not with its
// square.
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

    Zarvo::FixedPatcherState requested, previous;

    for (auto _ : state)
    {
        requested.clear (requested.getMaxEntries());
        requested.copyFrom (full);
        previous.clear (previous.getMaxEntries());
        patch.getPreset (previous.root());
        patch.setPreset (requested.root());
        benchmark::DoNotOptimize (patch.values.data());
    }

    if (! previous.isWhole() || ! requested.isWhole())
        state.SkipWithError ("the state did not fit or could not be read");

    // Entries of the state served: a sub-state and its value for each parameter.
    state.SetItemsProcessed (state.iterations() * static_cast<std::int64_t> (2 * n));
}
}

BENCHMARK (BM_ReadStateWithLongList)->Arg (1000000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RefuseDeepState)->Arg (5000000)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ServeStateLoad)->Arg (100)->Arg (500)->Arg (1000)->Arg (2000)->Unit (benchmark::kMicrosecond);
