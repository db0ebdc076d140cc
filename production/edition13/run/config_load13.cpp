// Edition 1.3's main dialog loads its configurations with edition 1.3's reader and keeps its
// counts under edition 1.3's counter keys.
#include <cstring>
#include <mutex>
#include <string>

#include "platform/win/profile.h"
#include "production/config/atomic_file.h"
#include "production/edition13/run/production_tool_dlg13.h"
#include "production/edition13/config/tool_settings13.h"
#include "production/run/app_globals.h"
#include "production/run/res/resource.h"

namespace e13 {
namespace {

std::string CounterFile() { return std::string(g_WorkingDirectory) + "\\information.ini"; }

}  // namespace

// Works on a copy taken under the lock, so a load never holds it. Only gaps are filled: a counter
// file or message box already set in the shared options wins over information.ini and this
// window's box.
CONFIG_LOAD_OPTIONS CProductionToolDlg::LoadOptions() const {
  CONFIG_LOAD_OPTIONS o;
  {
    std::lock_guard lock(LoadOptionsMutex());
    o = g_ConfigLoadOptions;
  }
  if (o.counterFile.empty()) o.counterFile = CounterFile();
  if (!o.messageBox) {
    HWND owner = m_hWnd;
    o.messageBox = [owner](const char* text, const char* caption, UINT flags) {
      ::MessageBox(owner, text, caption, flags);
    };
  }
  return o;
}

// An empty name means the current configuration. The summary is shown only after a successful
// load, whereas ReadHandlerConfigFile shows what its reader filled in either way.
bool CProductionToolDlg::ReadConfigFile(const CString& name) {
  const std::string title = name.IsEmpty() ? g_CurrentConfigName.str() : name.str();
  const CONFIG_LOAD_OPTIONS options = LoadOptions();
  const bool loaded = LoadConfigFile(std::string(g_ToolSettings13.CONFIGPATH) + "\\" + title, m_config13, options);
  // Runs on failure too: m_config takes the shared part of m_config13 after each load, so the two
  // records do not drift apart.
  static_cast<::PRODUCTION_CONFIG&>(m_config) = m_config13;
  if (loaded) ShowConfigSummary(BuildConfigSummary(m_config13, options));
  return loaded;
}

bool CProductionToolDlg::ReadHandlerConfigFile(const CString& name) {
  const std::string title = name.IsEmpty() ? g_CurrentConfigName.str() : name.str();
  const CONFIG_LOAD_OPTIONS options = LoadOptions();
  ConfigSummary shown;
  const bool loaded =
      e13::ReadConfigFile(std::string(g_ToolSettings13.CONFIGPATH) + "\\" + title, m_config13, options, shown);
  static_cast<::PRODUCTION_CONFIG&>(m_config) = m_config13;
  ShowConfigSummary(shown);
  return loaded;
}

void CProductionToolDlg::LoadCounters() {
  // Every load has already taken the counts of the counter file.
  SetDlgItemText(IDC_PASS, m_config.PASS);
  SetDlgItemText(IDC_FAIL, m_config.FAIL);
}

namespace {

// The serial start, and the counts when given, into the counter file in one atomic edit; the next
// load's serial start follows a written file.
bool WriteCounterFile(const std::string& path, const std::string* counts, const std::string& serial) {
  const bool written = prodcfg::EditFileAtomically(path, [&](const std::string& temp) {
    // The && chain stops at the first failed write and makes the edit report failure; a null
    // counts skips both result keys.
    return (counts == nullptr ||
            (WritePrivateProfileString("Test Result", "Pass Num", counts[0].c_str(), temp.c_str()) &&
             WritePrivateProfileString("Test Result", "Fail Num", counts[1].c_str(), temp.c_str()))) &&
           WritePrivateProfileString("Serial NO", "SNStart", serial.c_str(), temp.c_str());
  });
  if (written) {
    std::lock_guard lock(LoadOptionsMutex());
    // Cut to what SNStart can hold beside its terminating zero; after a failed write the old start
    // stays in force.
    g_ConfigLoadOptions.snStart = serial.substr(0, sizeof g_ToolSettings13.SNStart - 1);
  }
  return written;
}

}  // namespace

// Passing no counts leaves the pass and fail numbers in the file as they are.
bool CProductionToolDlg::KeepSerialStart(const std::string& serial) {
  return WriteCounterFile(CounterFile(), nullptr, serial);
}

bool CProductionToolDlg::WriteRunCounters() {
  const std::string counts[] = {std::to_string(m_config.passCount), std::to_string(m_config.failCount)};
  // SN may fill its array without a terminating zero, so strnlen bounds the copy.
  return WriteCounterFile(CounterFile(), counts, std::string(m_config.SN, strnlen(m_config.SN, sizeof m_config.SN)));
}

}  // namespace e13
