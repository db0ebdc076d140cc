// Steps and services of other branches that this branch calls before they land.
#include "production/run/llf_param_block.h"

// pending: r4a
// Until the formatter lands no size class is known: the reserved-block table and the card-size
// grading then count no FAT area.
int LlfFatArea(DWORD /*sectorCount*/, int /*fatType*/) { return kFatAreaUncovered; }
