// Reading saved states, parse included. A state whose number list holds a million
// numbers: the time must grow with the length of the list, not with its square. A text
// nested five million deep (10 MB of brackets): refused as soon as its nesting passes what
// a state can hold, so the time must not grow with the depth of the text at all.
#include "engine/state/PatcherState.h"
#include "engine/state/StateJson.h"
#include "tests/support/NestedText.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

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
}

BENCHMARK (BM_ReadStateWithLongList)->Arg (1000000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RefuseDeepState)->Arg (5000000)->Unit (benchmark::kMicrosecond);
