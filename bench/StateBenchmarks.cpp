// Reading a saved state whose number list holds a million numbers, parse included: the
// time must grow with the length of the list, not with its square.
#include "engine/state/PatcherState.h"
#include "engine/state/StateJson.h"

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
}

BENCHMARK (BM_ReadStateWithLongList)->Arg (1000000)->Unit (benchmark::kMillisecond);
