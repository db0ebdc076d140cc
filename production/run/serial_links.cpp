// The main dialog's side of the automatic handler's and the power board's serial links: their
// settings from default.ini, the hooks through which the links act on the dialog, and the links'
// opening at start and closing at the end.
#include <cstring>
#include <functional>
#include <string>

#include "platform/ui/app.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_loop.h"
#include "production/config/tool_settings.h"
#include "production/device/handler_protocol.h"
#include "production/device/power_board.h"
#include "production/device/serial_host.h"
#include "production/device/serial_link.h"
#include "production/device/topology.h"
#include "production/run/app_globals.h"
#include "production/run/production_tool_dlg.h"

namespace {

bool LinksStopping() { return LinkStopping(kHandlerLink) || LinkStopping(kBoardLink); }

// The links call these hooks from their reader threads; while the dialog stops a link it refuses
// their sends to the window, so that a reader waiting on the window cannot hold the stop for ever.
template <class R, class... A>
void MakeRefusable(std::function<R(A...)>& hook) {
  if (!hook) return;
  hook = [inner = std::move(hook)](A... args) -> R {
    platform::ui::RefusableSends refusable;
    return inner(args...);
  };
}

void MakeHostRefusable(SERIAL_HOST& h) {
  MakeRefusable(h.lockControls);
  MakeRefusable(h.unlockControls);
  MakeRefusable(h.onStop);
  MakeRefusable(h.resumeScan);
  MakeRefusable(h.pauseScan);
  MakeRefusable(h.scanPaused);
  MakeRefusable(h.enableRunControls);
  MakeRefusable(h.enableAutoLlf);
  MakeRefusable(h.postAutoLlf);
  MakeRefusable(h.showLotField);
  MakeRefusable(h.lotStarted);
  MakeRefusable(h.lotEnded);
  MakeRefusable(h.summaryFileName);
  MakeRefusable(h.takeConfiguration);
  MakeRefusable(h.copySerialToLot);
  MakeRefusable(h.clearPassFail);
}

}  // namespace

void CProductionToolDlg::CopySerialSettings() {
  const TOOL_SETTINGS& t = g_ToolSettings;
  SERIAL_SETTINGS& s = g_SerialSettings;
  s.OUTPUTLOG = t.OUTPUTLOG;
  s.RS232Enable = t.RS232Enable;
  s.DelayTime = t.DelayTime;
  s.DUT = t.DUT;
  s.MaxWaitTimeAfterHubPwrEn = t.MaxWaitTimeAfterHubPwrEn;
  s.HubDevEqlMRXDevTimes = t.HubDevEqlMRXDevTimes;
  s.AutoHubPower = t.AutoHubPower;
  s.AutoHandlerEnable = t.AutoHandlerEnable;
  s.SEPPWREN = t.SEPPWREN;
  s.CONFIGPATH = std::string(t.CONFIGPATH, strnlen(t.CONFIGPATH, sizeof t.CONFIGPATH));
  s.SUPPORTLISTEN = t.SUPPORTLISTEN;
  g_DeviceSettings.nRs232Enable = t.RS232Enable;
}

LOT_SUMMARY_INPUTS CProductionToolDlg::LotSummaryInputs() const {
  LOT_SUMMARY_INPUTS in;
  in.configName = g_CurrentConfigName.str();
  in.toolVersion = g_ToolSettings.toolVersion;
  in.vid = m_config.VID;
  in.pid = m_config.PID;
  in.codeBankVersion = m_config.CODEBANK_VER;
  in.controllerType = m_config.CONTROLLER_TYPE.str();
  in.flashPartNumber = m_config.FLASH_PART_NUMBER.str();
  m_lotCardSize.Get(&in.cardSize);
  in.pass = m_config.passCount;
  in.fail = m_config.failCount;
  in.failures = [this](int code) { return CodeCount(code); };
  return in;
}

void CProductionToolDlg::InstallSerialHost() {
  g_SerialSettings.messageBox = [this](const char* text, const char* caption, UINT type) {
    platform::ui::RefusableSends refusable;
    return MessageBox(text, caption, type);
  };
  SERIAL_HOST& h = g_SerialHost;
  h = SERIAL_HOST{};
  h.lockControls = [this] { LockControls(); };
  h.unlockControls = [this] { UnlockControls(); };
  // A link's reader never waits for the ports or the scan once the window stops the links: their
  // threads may be waiting for the window, which is waiting for the reader.
  h.onStop = [this] { StopRun(LinksStopping); };
  h.resumeScan = [this] { ResumeScanThread(); };
  h.pauseScan = [this] { PauseScanThread(LinksStopping); };
  h.scanPaused = [this] { return ScanThreadPaused(); };
  h.enableRunControls = [this](int state) { EnableRunControls(state); };
  h.enableAutoLlf = [this] {
    if (CWnd* button = GetDlgItem(IDC_AUTO_LLF)) button->EnableWindow(TRUE);
  };
  h.postAutoLlf = [this] {
    if (CWnd* button = GetDlgItem(IDC_AUTO_LLF))
      PostMessage(WM_COMMAND, MAKEWPARAM(IDC_AUTO_LLF, BN_CLICKED), reinterpret_cast<LPARAM>(button->GetSafeHwnd()));
  };
  h.showLotField = [this](int field, const char* text) {
    static const int kBoxes[] = {IDC_OPERATOR, IDC_LOT_NO, IDC_TEST_TYPE, IDC_MACHINE};
    if (field >= 1 && field <= 4) SetDlgItemText(kBoxes[field - 1], text);
  };
  h.lotStarted = [this] {
    MakeSummaryFileName();
    StampLotStartTime();
    ClearCodeCounts();
  };
  h.lotEnded = [this] {
    StampLotEndTime();
    m_lotSummary.ReportLotSummaryWrite(WriteLotSummary());
  };
  // A summary that could not be written has no file to hand over: FINISH answers FINISHFAIL rather
  // than copy an older one.
  h.summaryFileName = [this] { return m_lotSummary.Unsaved() ? std::string() : SummaryFileName(); };
  h.takeConfiguration = [this](const std::string& name) {
    g_CurrentConfigName.Empty();
    ListConfigFiles();
    if (auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_CONFIG_LIST))) {
      const int index = combo->FindStringExact(-1, name.c_str());
      if (index >= 0) {
        combo->SetCurSel(index);
        g_CurrentConfigName = name;
      }
    }
    const bool read = ReadConfigFile("");
    if (read) {
      TakeLoadedConfiguration();
      if (CWnd* advance = GetDlgItem(IDC_ADVANCE)) advance->EnableWindow(TRUE);
    }
    return read;
  };
  // The serial-number start text the loaded counters hold (SNStart), not the configuration's own.
  h.copySerialToLot = [this] {
    const std::string serial(m_config.SN, strnlen(m_config.SN, sizeof m_config.SN));
    SetLotSerialRange(serial, serial);
  };
  h.clearPassFail = [this] {
    SetDlgItemText(IDC_PASS, "0");
    SetDlgItemText(IDC_FAIL, "0");
  };
  h.pumpMessages = [] { ::PumpMessages(); };
  h.runActive = [this] { return g_RunFlags.runActive != 0 || RunThreadActive(); };
  // A thread that is only ending has its results out and reads no configuration any more.
  h.runInProgress = [this] { return g_RunFlags.runActive != 0 || m_runThreadActive.load() == kRunThreadRunning; };
  MakeHostRefusable(h);
}

void CProductionToolDlg::OpenSerialLinks() {
  InstallSerialHost();
  // A finished run is not yet the picture's end: its thread still has steps after the end time shows,
  // and then the handler's reader writes the lot summary and sends the acknowledgement, none of which
  // the window shows.
  platform::ui::SetSnapshotOwed([] {
    const CProductionToolDlg* dlg = g_pMainDlg;
    return (HandlerFlags() & kHandlerRunFinished) != 0 || (dlg != nullptr && dlg->RunThreadActive());
  });
  // A link stopped at the end of an earlier window is no stop of this one: the board's run would
  // otherwise take the handler's old stop for its own and never start.
  for (int link = 0; link < kLinkCount; ++link) InitComPortRecord(link);
  if (g_SerialSettings.AutoHandlerEnable == 1) CLotSummary::RemoveStaleSummaryCopies();
  if (g_SerialSettings.AutoHandlerEnable == 1) OpenHandlerPort();
  if (g_SerialSettings.RS232Enable == 1) OpenPowerBoardPort();
}

void CProductionToolDlg::CloseSerialLinks() {
  platform::ui::RefuseSends refuse;
  if (HandlerLinkOpen()) CloseHandlerLink();
  if (g_bBoardFound.load() != 0) ClosePowerBoardLink();
  g_SerialHost = SERIAL_HOST{};
  g_SerialSettings.messageBox = nullptr;
}
