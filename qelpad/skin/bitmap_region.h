// The window region of a skin picture: every pixel that is not the key colour (within a small
// tolerance per channel) belongs to the window.
#pragma once

#include "platform/ui/afx.h"

inline constexpr COLORREF kSkinKeyColour = 0x00FF00;

// The caller owns the region until it gives it to a window. Null on any drawing failure or a missing
// bitmap.
HRGN BitmapToRegion(HBITMAP bitmap, COLORREF key);
