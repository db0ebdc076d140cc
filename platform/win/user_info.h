// The logged-on user's name, as the machine knows it.
#pragma once

#include "platform/win/win_types.h"

// size: in, the buffer's size in characters; out, the characters copied with the terminator
// (or, when the buffer is too small, the size needed and ERROR_INSUFFICIENT_BUFFER).
BOOL GetUserName(LPSTR buffer, LPDWORD size);
