// The chip ids live below the programs so that every tool names them from one place.
#pragma once

#include "base/chip_ids.h"
