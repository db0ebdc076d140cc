// The single-chip tool's resources: dialogs 102, 129, 149, 153 and 154, accelerators 151, the tile pictures and the icon.
#pragma once

#include "platform/ui/afx.h"

// Control ids of each port's tiles (index = port, 1..16).
extern const int kPictureTileIds[17];
extern const int kStatusTileIds[17];
inline int OverlayId(int port) { return 1123 + port; }

platform::ui::DialogTemplate MpToolV1DialogTemplate();
platform::ui::DialogTemplate AutoGradingDialogTemplate();
platform::ui::DialogTemplate FlashPriorityDialogTemplate();
platform::ui::DialogTemplate AdvanceModeDialogTemplate();
platform::ui::DialogTemplate ShowInfoDialogTemplate();
void RegisterMpToolV1Resources();
