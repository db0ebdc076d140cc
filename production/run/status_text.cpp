// The single-device status area: progress bar 1000 and the hidden texts below it.
#include <cstdio>

#include "platform/ui/afx.h"
#include "production/run/production_tool_dlg.h"

namespace {

constexpr int kStatusTexts[] = {1001, 1003, 1004, 1005, 1009, 1027};

const char* StepText(int code) {
  static const char* const kSteps[] = {
      "start LLF...",         "LLF done",           "Read/Write compare..", "Read/Write done",
      "Erase block...",       "format disk...",     "format disk done",     "copy files...",
      "copy files done",      "Update U block...",  "Update U block done",  "Update U block fail",
      "Update code swap...",  "Update code swap done", "Update code swap fail", "copy cdrom image..."};
  return code >= 16 && code <= 31 ? kSteps[code - 16] : nullptr;
}

}  // namespace

void CProductionToolDlg::ShowStatusText(int8_t code) {
  if (!m_statusAreaActive || !::IsWindow(m_hWnd)) return;
  if (auto* bar = static_cast<CProgressCtrl*>(GetDlgItem(1000))) bar->SetPos(0);
  if (code == 0) {
    for (int id : kStatusTexts) SetDlgItemText(id, "");
  } else if (code >= 1 && code <= 5) {
    char text[32];
    std::snprintf(text, sizeof text, "Error - %i", code);
    for (int id : {1001, 1027, 1003, 1004, 1005}) SetDlgItemText(id, text);
    SetDlgItemText(1009, "");
  } else if (const char* step = StepText(code)) {
    SetDlgItemText(1005, step);
  } else {
    for (int id : kStatusTexts) SetDlgItemText(id, "unknown");
  }
}
