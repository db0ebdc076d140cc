// The port result codes live below the programs so that every tool names them from one place.
#pragma once

#include "base/port_result_codes.h"
#include "production/device/chip_ids.h"
