/*
 * Lets the window erase its own background through WM_ICONERASEBKGND before the icon goes on top.
 */
#include "platform/ui/minimized_icon.h"

#include "platform/ui/afx.h"

namespace platform::ui {

void PaintMinimizedIcon(CWnd& wnd, HICON icon) {
  CPaintDC dc(&wnd);
  wnd.SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
  CRect rect;
  wnd.GetClientRect(&rect);
  // The +1 rounds an odd gap up.
  const int x = (rect.Width() - GetSystemMetrics(SM_CXICON) + 1) / 2;
  const int y = (rect.Height() - GetSystemMetrics(SM_CYICON) + 1) / 2;
  DrawIcon(dc.GetSafeHdc(), x, y, icon);
}

}  // namespace platform::ui
