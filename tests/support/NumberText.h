#pragma once

#include <sstream>
#include <string>

namespace VornaskTest
{

/** A number as the stream prints it, for the logs tests compare against. */
inline std::string fmt (double v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

} // namespace VornaskTest
