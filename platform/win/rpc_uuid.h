// UuidCreate: random (version 4) UUIDs from the host's random source.
#pragma once

#include "platform/win/win_types.h"

struct UUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
static_assert(sizeof(UUID) == 16);

using RPC_STATUS = LONG;
inline constexpr RPC_STATUS RPC_S_OK = 0;
inline constexpr RPC_STATUS RPC_S_UUID_NO_ADDRESS = 1739;

RPC_STATUS UuidCreate(UUID* uuid);
