#pragma once

#include "patch/FilterSubpatcher.h"

namespace Zarvo
{

/** The "instrument_tracking_filter" block of the sub-octave patch: the second-order Butterworth high-pass at the input of the pitch and level tracking (input 0 the signal, input 1 its cutoff in Hz, output 0 the high-passed signal). */
class ZarvoSubpatcher_05 : public FilterSubpatcher
{
public:
    ZarvoSubpatcher_05();
};

} // namespace Zarvo
