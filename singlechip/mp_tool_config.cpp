// The main dialog's side of the configuration: the list of configurations, the selection kept in
// "current_config.txt", loading and saving the record and the summary texts.
#include <cctype>
#include <cstring>
#include <string>

#include "platform/ui/message_box.h"
#include "platform/win/files.h"
#include "platform/win/mfc_files.h"
#include "singlechip/mp_tool_dlg.h"
#include "singlechip/res/resource.h"
#include "singlechip/startup_services.h"

namespace {

std::string CurrentConfigTextPath() { return std::string(g_workingDirectory) + "\\current_config.txt"; }

const char* PhyscanText(char mode) {
  switch (mode) {
    case '0': return "(0) Skip flash scan/check";
    case '1': return "(1) Rebuild Defect Marks (SLOW)";
    case '2': return "(2) Erase all blocks";
    case '3': return "(3) Erase all good blocks";
    case '4': return "(4) Rebuild Defect Marks (Temp ODBT)";
    default: return "(?) Format error";
  }
}

const char* SnModeText(char mode) {
  switch (mode) {
    case '0': return "(0) Fixed S/N num.";
    case '1': return "(1) Random";
    case '2': return "(2) Increase";
    default: return "(?) Format error";
  }
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

void CMpToolV1Dlg::ListConfigFiles() {
  auto* list = static_cast<CComboBox*>(GetDlgItem(IDC_CONFIG_LIST));
  if (!list) return;
  list->ResetContent();
  CFileFind finder;
  BOOL more = finder.FindFile((std::string(g_workingDirectory) + "\\*.cfg").c_str());
  while (more) {
    more = finder.FindNextFile();
    if (!finder.IsDirectory()) list->AddString(finder.GetFileTitle());
  }
  finder.Close();
}

// The first line of "current_config.txt" names the configuration to select. An item equal to it
// (in any case) is preferred to one it only begins, and the selected item's own text becomes the
// name, so that the list never shows one configuration while another is loaded. The line ends at a
// NUL too: a file left full of NULs by a power loss names nothing, and an empty name, which every
// item begins with, selects nothing; the operator is then told.
void CMpToolV1Dlg::ReadCurrentConfigName() {
  HANDLE f = CreateFile(CurrentConfigTextPath().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                        nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  char text[257] = {};
  DWORD got = 0;
  ReadFile(f, text, sizeof text - 1, &got, nullptr);
  CloseHandle(f);
  std::string line(text, got);
  line = line.substr(0, line.find_first_of(std::string("\r\n\0", 3)));
  auto* list = static_cast<CComboBox*>(GetDlgItem(IDC_CONFIG_LIST));
  if (!list) return;
  int found = CB_ERR;
  for (int i = 0; i < list->GetCount() && found == CB_ERR && !line.empty(); ++i) {
    CString item;
    list->GetLBText(i, item);
    if (EqualNoCase(item.GetString(), line)) found = i;
  }
  if (found == CB_ERR && !line.empty()) found = list->SelectString(-1, line.c_str());
  if (found == CB_ERR) {
    MessageBox("current_config.txt names no configuration of this folder.\nChoose one in the list.", "Info",
               MB_ICONWARNING);
    return;
  }
  list->SetCurSel(found);
  CString item;
  list->GetLBText(found, item);
  g_currentConfigName = item.GetString();
}

void CMpToolV1Dlg::WriteCurrentConfigName() { ReplaceTextFile(CurrentConfigTextPath(), g_currentConfigName); }

bool CMpToolV1Dlg::ReadConfigFile() {
  bool ok = ReadConfigRecord(config, ConfigFilePath(g_currentConfigName), ConfigCopy::Main);
  ShowConfigSummary();
  return ok;
}

bool CMpToolV1Dlg::WriteConfigFile() {
  if (WriteConfigRecord(config, ConfigFilePath(g_currentConfigName), ConfigCopy::Main)) return true;
  MessageBox(" creat file(config.txt) fail ", "Info", MB_ICONERROR);
  return false;
}

void CMpToolV1Dlg::ShowConfigSummary() {
  auto show = [this](int id, const std::string& text) { SetDlgItemText(id, text.c_str()); };
  show(1067, PhyscanText(config.physcanText[0]));
  show(1068, SnModeText(config.snModeText[0]));
  show(1091, config.maxCurrentLine.empty() ? "No data" : config.maxCurrentLine);
  show(1092, config.ledSettingLine.empty() ? "No data" : config.ledSettingLine);
  show(1073, config.passText);
  show(1090, config.failText);
  show(1066, config.lineText);
  show(1069, config.vidText);
  show(1070, config.pidText);
  show(1071, config.vendorName);
  show(1072, config.snText);
  show(1094, config.maxProductCountText);
}

void CMpToolV1Dlg::LoadFlashList() {
  for (int revision = 0; revision < 2; ++revision)
    LoadFlashTable(flashTables[revision], g_workingDirectory, static_cast<char>('A' + revision), config.bin2);
}

void CMpToolV1Dlg::OnSelchangeConfig() {
  auto* list = static_cast<CComboBox*>(GetDlgItem(IDC_CONFIG_LIST));
  if (!list || list->GetCurSel() == CB_ERR) return;
  CString item;
  list->GetLBText(list->GetCurSel(), item);
  g_currentConfigName = item.GetString();
  bool read = ReadConfigFile();
  GetDlgItem(IDC_SCAN)->EnableWindow(read);
  GetDlgItem(IDC_AUTO_LLF)->EnableWindow(read);
  if (read) {
    LoadFlashList();
    MakeLogFileName();
  }
  WriteCurrentConfigName();
}
