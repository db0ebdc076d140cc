// CFontDialog: the font chooser, as Qt's font dialog or the answer of a script installed by a test.
#pragma once

#include <functional>

#include "platform/ui/gdi.h"
#include "platform/ui/wnd.h"

inline constexpr DWORD CF_SCREENFONTS = 0x00000001;
inline constexpr DWORD CF_INITTOLOGFONTSTRUCT = 0x00000040;
inline constexpr DWORD CF_EFFECTS = 0x00000100;

namespace platform::ui {
struct FontDialogRequest {
  LOGFONT initial{};  // the caller's font when CF_INITTOLOGFONTSTRUCT is set, else zeros
  DWORD flags = 0;
};
// Answers the next choosers instead of a window: true and the chosen font, false when cancelled.
// Returns the handler it replaces; an empty handler shows the window again.
using FontDialogHandler = std::function<bool(const FontDialogRequest& request, LOGFONT& chosen)>;
FontDialogHandler SetFontDialogHandler(FontDialogHandler handler);
}  // namespace platform::ui

struct CHOOSEFONT {
  DWORD lStructSize = sizeof(CHOOSEFONT);
  HWND hwndOwner = nullptr;
  LOGFONT* lpLogFont = nullptr;
  DWORD Flags = 0;
};

class CFontDialog {
 public:
  explicit CFontDialog(const LOGFONT* initial = nullptr, DWORD flags = CF_EFFECTS | CF_SCREENFONTS,
                       void* printerDc = nullptr, CWnd* parent = nullptr);
  // IDOK when a font was chosen, IDCANCEL otherwise.
  INT_PTR DoModal();
  void GetCurrentFont(LOGFONT* font) const;
  CHOOSEFONT m_cf;
  LOGFONT m_lf{};

 private:
  CWnd* parent_;
};
