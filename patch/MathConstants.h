#pragma once

namespace Zarvo
{

constexpr double pi = 3.141592653589793238462643383279502884;
constexpr double twoPi = 2.0 * pi;   // doubling is exact: the same double as 2 pi rounded once

} // namespace Zarvo
