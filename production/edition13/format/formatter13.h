// Edition 1.3's layout rules for the shared formatter: its size classes and CHS rows, 32 reserved
// sectors in both families, the data area on a 64-sector boundary and labels of letters and digits.
#pragma once

#include "production/format/format_rules.h"

extern const FORMAT_RULES kFormatRules13;
