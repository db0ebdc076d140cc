// The single-device status area: progress bar 1000 and the hidden texts below it.
#include <cstdio>

#include "platform/ui/afx.h"
#include "production/run/production_tool_dlg.h"

namespace {

// The six texts that code 0 clears and a code outside the known ranges sets to "unknown".
constexpr int kStatusTexts[] = {IDC_STATUS_TEXT1, IDC_STATUS_TEXT2, IDC_STATUS_TEXT3,
                                IDC_STATUS_STEP,  IDC_STATUS_TEXT5, IDC_STATUS_TEXT6};

// Codes 16 to 31 index the sixteen texts, so 16 gives "start LLF..." and 31 "copy cdrom image...";
// a longer table needs the upper bound raised with it. The null result sends the caller to its
// "unknown" branch.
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
  // The bar goes back to 0 for any code, a step text included.
  if (auto* bar = static_cast<CProgressCtrl*>(GetDlgItem(IDC_STATUS_PROGRESS))) bar->SetPos(0);
  if (code == 0) {
    for (int id : kStatusTexts) SetDlgItemText(id, "");
  } else if (code >= 1 && code <= 5) {
    char text[32];
    std::snprintf(text, sizeof text, "Error - %i", code);
    for (int id : {IDC_STATUS_TEXT1, IDC_STATUS_TEXT6, IDC_STATUS_TEXT2, IDC_STATUS_TEXT3, IDC_STATUS_STEP})
      SetDlgItemText(id, text);
    SetDlgItemText(IDC_STATUS_TEXT5, "");
  } else if (const char* step = StepText(code)) {
    // Just the step line changes here, so what an earlier code wrote into the other five texts
    // stays in place.
    SetDlgItemText(IDC_STATUS_STEP, step);
  } else {
    for (int id : kStatusTexts) SetDlgItemText(id, "unknown");
  }
}
