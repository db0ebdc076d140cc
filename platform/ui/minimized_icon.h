// The wizard-made dialogs' paint while minimised.
#pragma once

#include "platform/ui/wnd.h"

namespace platform::ui {

// Erases the icon background and draws `icon` centred in the client area of `wnd`.
void PaintMinimizedIcon(CWnd& wnd, HICON icon);

}  // namespace platform::ui
