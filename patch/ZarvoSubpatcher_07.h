#pragma once

#include "patch/FilterSubpatcher.h"

namespace Zarvo
{

/** The "HPF" block of the sub-octave patch: the second-order Butterworth high-pass at the end of the sub voices' path (input 0 the signal, input 1 its cutoff in Hz, output 0 the high-passed signal). */
class ZarvoSubpatcher_07 : public FilterSubpatcher
{
public:
    ZarvoSubpatcher_07();
};

} // namespace Zarvo
