#pragma once

#include <string>

namespace VornaskTest
{

/** JSON text nested `levels` deep: `open` that many times, then `middle`, then `close`
    as often, e.g. nestedText (3, "[", "1", "]") is "[[[1]]]". */
inline std::string nestedText (int levels, const std::string& open, const std::string& middle,
                               const std::string& close)
{
    std::string text;

    for (int i = 0; i < levels; ++i)
        text += open;

    text += middle;

    for (int i = 0; i < levels; ++i)
        text += close;

    return text;
}

} // namespace VornaskTest
