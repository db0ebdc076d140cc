// The main dialog's side of edition 1.3's handler commands: the configuration DOWNLOADINI loads and
// the serial start it copies into the lot.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "platform/ui/message_loop.h"
#include "production/edition13/run/board13.h"
#include "production/edition13/run/handler13.h"
#include "production/edition13/run/lot_summary13.h"
#include "production/edition13/run/production_tool_dlg13.h"
#include "production/run/app_globals.h"
#include "production/run/res/resource.h"

namespace e13 {
namespace {

// The unsigned char casts keep std::tolower defined for characters above 0x7F. An empty prefix
// matches any text, so an empty name would select the first entry of the list.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

}  // namespace

// The reset comes first, so the protocol starts from a clean state. The hooks capture this
// dialog's pointer, so RemoveHandler13 has to run before the dialog goes away.
void CProductionToolDlg::InstallHandler13() {
  ResetHandler13();
  InstallBoard13();
  SetHandlerProtocol(&HandlerProtocolPass13);
  g_Handler13Host.loadConfiguration = [this](const std::string& name) {
    // The reader thread waits for the window: refused while the window stops the links.
    platform::ui::RefusableSends refusable;
    // The name is emptied before the search, so it stays empty when no entry matches;
    // ReadHandlerConfigFile still runs then, and its result decides the reply. On a match the name
    // as received is kept, not the longer list entry.
    g_CurrentConfigName.Empty();
    ListConfigFiles();
    if (auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_CONFIG_LIST))) {
      for (int i = 0; i < combo->GetCount(); ++i) {
        CString entry;
        combo->GetLBText(i, entry);
        if (StartsWithNoCase(entry.str(), name)) {
          combo->SetCurSel(i);
          g_CurrentConfigName = name.c_str();
          break;
        }
      }
    }
    if (!ReadHandlerConfigFile("")) return false;
    TakeLoadedConfiguration();
    if (CWnd* advance = GetDlgItem(IDC_ADVANCE)) advance->EnableWindow(TRUE);
    return true;
  };
  // The end time is stamped before the record is copied, because the summary takes its times and
  // name from that copy.
  g_Handler13Host.lotEnded = [this] {
    platform::ui::RefusableSends refusable;
    StampLotEndTime();
    const LOT_RECORD lot = m_lotSummary.Record();
    const std::string& name = lot.summaryName;
    LOT_SUMMARY summary;
    summary.startTime = lot.startTime;
    summary.endTime = lot.endTime;
    summary.configName = g_CurrentConfigName.str();
    for (int f = 0; f < 4; ++f) summary.fields[f] = LotField(f);
    // strnlen stops at the array's size, so a version text that fills the array without a
    // terminator is still read within bounds.
    summary.codeBankVersion = std::string(m_config.CODEBANK_VER, strnlen(m_config.CODEBANK_VER, sizeof m_config.CODEBANK_VER));
    summary.controller = m_config.CONTROLLER_TYPE.str();
    summary.serialStart = g_LotInfo.firstSerial.str();
    // The last serial the parameter-block step handed out (edition 1.3's own last-serial text).
    summary.serialEnd = m_lastSerialText.str();
    // A negative counter is written as 0.
    summary.pass = std::max(0, static_cast<int>(m_config.passCount));
    summary.fail = std::max(0, static_cast<int>(m_config.failCount));
    for (std::size_t code = 0; code < summary.failures.size(); ++code) summary.failures[code] = g_LotInfo.failures[code];
    if (!e13::WriteLotSummary(g_WorkingDirectory, name, summary))
      UpdateStatus(("Lot summary not written: " + summary.fields[1] + "_" + name + "\r\n").c_str());
  };
  g_Handler13Host.requestScanPause = [this] { RequestScanPause(); };
  g_Handler13Host.serialStart = [this] { return std::string(m_config.SN, strnlen(m_config.SN, sizeof m_config.SN)); };
}

// Empties the hooks, which hold the dialog's pointer, and unhooks the protocol before the board
// side is removed.
void CProductionToolDlg::RemoveHandler13() {
  g_Handler13Host = HANDLER13_HOST{};
  SetHandlerProtocol(nullptr);
  RemoveBoard13();
}

}  // namespace e13
