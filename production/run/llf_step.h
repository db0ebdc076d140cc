// The code-swap stage of the low-level format step.
#pragma once

#include "platform/win/win_types.h"
#include "production/device/port_error_codes.h"
#include "production/device/vendor_cmd.h"

