#pragma once

#include "engine/vocabulary/Types.h"

#include <cstdint>

namespace Zarvo
{

/** The description of one parameter. A caller makes one with these defaults and passes it
    to ParameterInterface::getParameterInfo, which overwrites the fields it knows. */
struct ParameterInfo
{
    std::int32_t type = 0;        // 0: a number parameter
    std::int32_t ioType = 2;      // 2: undefined
    number min = 0;
    number max = 1;
    number initialValue = 0;
    number exponent = 1;
    std::int32_t steps = 0;       // 0: continuous
    bool debug = false;
    bool saveable = false;
    bool transmittable = false;
    bool initialized = false;
    bool visible = false;
    const char** enumValues = nullptr;
    const char* displayName = "";
    const char* unit = "";
    std::int64_t signalIndex = -1;
};

} // namespace Zarvo
