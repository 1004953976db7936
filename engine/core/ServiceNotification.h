#pragma once

#include <cstdint>

namespace Zarvo
{

class ParameterEventInterfaceImpl;

/** How an asynchronous interface joins or leaves the engine's interface list: posted by
    any thread, applied by the engine at the start of its next block (or patcher swap). */
struct ServiceNotification
{
    enum Code : std::int32_t
    {
        add = 1,      // put the interface into the engine's list
        remove = 2    // take it out and deactivate it
    };

    std::int32_t code = 0;                                   // any other value is ignored
    ParameterEventInterfaceImpl* parameterInterface = nullptr;   // not owned
};

} // namespace Zarvo
