#pragma once

#include "patch/FilterSubpatcher.h"

namespace Zarvo
{

/** The "tracking_filters" block of the sub-octave patch: a fourth-order Butterworth low-pass at the tracking cutoff (input 1, Hz), shared by two bands: output 0, the level band, goes on through a section fixed at 1000 Hz and one more at the tracking cutoff; output 1, the pitch band, through a second fourth-order pair at the tracking cutoff. */
class ZarvoSubpatcher_06 : public FilterSubpatcher
{
public:
    ZarvoSubpatcher_06();
};

} // namespace Zarvo
