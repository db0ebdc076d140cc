// The 16-byte password and hint record the drive keeps for its private zone (vendor D8 02 / D8 03).
// Each half is plain text: a shorter text ends with a zero byte and is padded with zeros, an
// 8-byte one has no terminator.
#pragma once

#include "platform/win/win_types.h"

struct ZONE_PASSWORD_RECORD {
  BYTE password[8];
  BYTE hint[8];
};
static_assert(sizeof(ZONE_PASSWORD_RECORD) == 16);
