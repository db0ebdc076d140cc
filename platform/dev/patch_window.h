// The controller's patch window: register 0x9050 guards the patch memory at 0xFC00 and up. The tool
// writes the unlock value before it loads routine bytes and the lock value after them.
#pragma once

#include "platform/win/win_types.h"

inline constexpr WORD kPatchWindowRegister = 0x9050;
inline constexpr BYTE kPatchWindowUnlock = 0x5A;
inline constexpr BYTE kPatchWindowLock = 0xA5;
