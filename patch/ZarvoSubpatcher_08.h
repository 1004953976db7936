#pragma once

#include "patch/FilterSubpatcher.h"

namespace Zarvo
{

/** The "LPF" block of the sub-octave patch: the fourth-order Butterworth low-pass that shapes the sub voices (input 0 the signal, input 1 its cutoff in Hz, output 0 the low-passed signal). */
class ZarvoSubpatcher_08 : public FilterSubpatcher
{
public:
    ZarvoSubpatcher_08();
};

} // namespace Zarvo
