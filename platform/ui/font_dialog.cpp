/*
 * Runs the font chooser. The constructor seeds m_lf and the CHOOSEFONT fields, DoModal asks an
 * installed handler first and opens Qt's dialog only without one, and the chosen font ends in
 * m_lf, where GetCurrentFont reads it. A cancelled run leaves m_lf unchanged. The handler is
 * shared by the whole program and guarded by g_mutex.
 */
#include "platform/ui/font_dialog.h"

#include <cstring>
#include <mutex>
#include <utility>

#include <QFontDialog>

#include "platform/ui/dialog_template.h"
#include "platform/ui/ui_internal.h"

namespace platform::ui {
namespace {
std::mutex g_mutex;
FontDialogHandler g_handler;
}  // namespace

FontDialogHandler SetFontDialogHandler(FontDialogHandler handler) {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_handler, std::move(handler));
}

}  // namespace platform::ui

CFontDialog::CFontDialog(const LOGFONT* initial, DWORD flags, void*, CWnd* parent) : parent_(parent) {
  if (initial) {
    m_lf = *initial;
    flags |= CF_INITTOLOGFONTSTRUCT;
  }
  // Points into this object, so a caller editing the font through m_cf changes m_lf.
  m_cf.lpLogFont = &m_lf;
  m_cf.Flags = flags;
  m_cf.hwndOwner = parent ? parent->m_hWnd : nullptr;
}

void CFontDialog::GetCurrentFont(LOGFONT* font) const {
  if (font) *font = m_lf;
}

INT_PTR CFontDialog::DoModal() {
  using namespace platform::ui;
  // Copied under the lock but called after its release, so a handler may install another one
  // without deadlocking.
  FontDialogHandler handler;
  {
    std::lock_guard lock(g_mutex);
    handler = g_handler;
  }
  FontDialogRequest request;
  if (m_cf.Flags & CF_INITTOLOGFONTSTRUCT) request.initial = m_lf;
  request.flags = m_cf.Flags;
  if (handler) {
    LOGFONT chosen = request.initial;
    if (!handler(request, chosen)) return IDCANCEL;
    m_lf = chosen;
    return IDOK;
  }
  QWidget* parent = nullptr;
  if (parent_)
    if (WindowImpl* impl = Lookup(parent_->m_hWnd)) parent = impl->TopWidget();
  const LONG height = request.initial.lfHeight < 0 ? -request.initial.lfHeight : request.initial.lfHeight;
  QFont start = MakeFont(request.initial.lfFaceName[0] ? request.initial.lfFaceName : "Arial", height ? height : 16,
                         request.initial.lfWeight ? request.initial.lfWeight : FW_NORMAL, request.initial.lfItalic != 0,
                         false, false);
  QFontDialog::FontDialogOptions options = QFontDialog::DontUseNativeDialog;
  bool ok = false;
  const QFont font = QFontDialog::getFont(&ok, start, parent, QString(), options);
  if (!ok) return IDCANCEL;
  LOGFONT lf = m_lf;
  // A font sized in points reports pixelSize -1, so points become pixels at 96 dpi: 12 pt gives 12
  // * 96 / 72 = 16, stored as -16, a character height.
  lf.lfHeight = -(font.pixelSize() > 0 ? font.pixelSize() : platform::ui::MulDivRound(font.pointSize(), 96, 72));
  lf.lfWeight = font.bold() ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = font.italic() ? 1 : 0;
  std::memset(lf.lfFaceName, 0, sizeof lf.lfFaceName);
  std::strncpy(lf.lfFaceName, FromQt(font.family()).c_str(), LF_FACESIZE - 1);
  m_lf = lf;
  return IDOK;
}
