// A picture of the whole screen: the desktop, the program's visible top-level windows where they
// stand, a taskbar along the bottom with the notification-area icons at its right, and the given
// pop-up menus drawn where they opened (a recorded menu is gone from the screen once answered).
#pragma once

#include <string>
#include <vector>

#include "platform/ui/menu.h"

namespace platform::ui {

inline constexpr int kTaskbarHeight = 28;

bool SaveScreenPicture(const std::string& pngPath, const std::vector<PopupMenuRecord>& menus = {});

}  // namespace platform::ui
