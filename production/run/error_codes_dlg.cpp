// The main dialog's error-code description list and its language switch.
#include "platform/win/files.h"
#include "platform/win/time_info.h"
#include "production/config/tool_settings.h"
#include "production/run/app_globals.h"
#include "production/run/error_codes.h"
#include "production/run/production_tool_dlg.h"

// Rebuilds the list from the file of the current language. The old items go first, so a repeated
// call does not add to them; when the file does not open, the failure text is the only item and is
// not selected.
bool CProductionToolDlg::OpenErrorCodeFile() {
  auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_ERROR_CODES));
  if (combo == nullptr) return false;
  combo->ResetContent();
  char directory[MAX_PATH] = {};
  GetCurrentDirectory(sizeof directory, directory);
  // The file name brings its own leading backslash, so the directory is joined without one.
  const std::string path = std::string(directory) + ErrorCodeFileName(g_ToolSettings.languageOffset);
  std::vector<std::string> items;
  if (!ReadErrorCodeDescriptions(path, items)) {
    combo->AddString("Load error code table fail");
    return false;
  }
  for (const std::string& item : items) combo->AddString(item.c_str());
  combo->SetCurSel(0);
  return true;
}

bool CProductionToolDlg::LoadErrorCodeTable(ERROR_CODE_MAP& map, const CString& path) {
  // The :: picks the free function of the same name in error_codes.cpp.
  return ::LoadErrorCodeTable(map, path.str());
}

void CProductionToolDlg::OnLanguageSwitch() {
  // The offset must be stored first, because OpenErrorCodeFile below picks its file by it.
  g_ToolSettings.languageOffset = LanguageOffsetAfterSwitch(IsDlgButtonChecked(IDC_ENGLISH_UI) == BST_CHECKED,
                                                            GetSystemDefaultLangID(), g_ToolSettings.languageOffset);
  SetLabelTexts();
  OpenErrorCodeFile();
}
