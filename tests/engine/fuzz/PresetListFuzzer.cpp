// Reads arbitrary text as a preset list. Whatever it refuses must be refused cleanly
// (the sanitizers catch a crash, an overflow or a leak on the way); every entry it
// keeps must hand out a copy whose written text reads back.

#include "engine/state/PatcherState.h"
#include "engine/state/PresetList.h"
#include "engine/state/StateJson.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string input (reinterpret_cast<const char*> (data), size);
    Zarvo::PresetList list;

    try
    {
        Zarvo::readPresetList (input, list);
    }
    catch (const std::exception&)
    {
        // the entries read before the refusal stay, and must be as sound as any
    }

    for (std::uint64_t i = 0; i < list.size(); ++i)
    {
        static_cast<void> (list.getName (i));
        const auto copy = list.getPresetCopy (i);

        if (copy == nullptr)
            std::abort();

        std::string written;

        try
        {
            written = Zarvo::stateToJsonText (*copy);
            static_cast<void> (Zarvo::stateFromJsonText (written));
        }
        catch (const std::exception& e)
        {
            std::fprintf (stderr, "preset %llu does not read back: %s\n%s\n", (unsigned long long) i, e.what(), written.c_str());
            std::abort();
        }
    }

    return 0;
}
