// The steps of a port's run over this dialog's port context: each member the run calls hands its
// port to the step of production/step.
#include <string>

#include "platform/ui/afx.h"
#include "production/config/tool_settings.h"
#include "production/run/app_globals.h"
#include "production/run/port_steps.h"
#include "production/run/production_tool_dlg.h"
#include "production/step/content_steps.h"
#include "production/step/format_step.h"
#include "production/step/precopy_step.h"
#include "production/step/rw_test_step.h"
#include "production/step/usb_param_step.h"
#include "stationlink/stationlink.h"

namespace {

// COLORREF keeps red in its low byte (0x00BBGGRR), so 0x0000FF is full red and not blue.
constexpr COLORREF kRed = 0x0000FF;

}  // namespace

// The context points at the dialog's own members and at globals, so a step works on the live ports
// and configuration, and the context must not outlive the dialog.
STEP_CONTEXT LineStepContext(CProductionToolDlg& dialog) {
  STEP_CONTEXT ctx;
  ctx.config = &dialog.m_config;
  ctx.ports = &dialog.m_ports;
  ctx.serialLock = &SerialNumberLock();
  ctx.lastSerial = &dialog.m_lastSerialText;
  ctx.serialRandom = &dialog.m_serialRandom;
  ctx.stopRequest = &g_RunFlags.stopRequest;
  ctx.rwTestLock = &dialog.m_rwTestLock;
  // A borrowed pointer: g_TestPattern keeps the ownership, so the table has to stay in place while
  // a step uses this context.
  ctx.testPattern = g_TestPattern.get();
  ctx.workingDirectory = g_WorkingDirectory;
  ctx.buildPrivateAreaRecord = &CProductionToolDlg::BuildPrivateAreaRecord;
  return ctx;
}

// The step members call this anew for each step, so the copied settings are those of the step's
// start. eraseGoodManually is left for the caller to fill in, and several hooks capture this,
// which ties them to the dialog's lifetime.
STEP_CONTEXT CProductionToolDlg::MakeStepContext() {
  STEP_CONTEXT ctx = LineStepContext(*this);
  const TOOL_SETTINGS& ts = g_ToolSettings;
  ctx.stationMode = ts.KTXSpecial != 0;
  ctx.dateAppSn = ts.DATEAPPSN != 0;
  ctx.pcNameAppSn = ts.PCNAMEAPPSN != 0;
  ctx.computerName = m_computerName.GetString();
  ctx.stationSerial = [](char* buffer) { return getSN(buffer); };
  ctx.useIni = ts.UseIni != 0;
  ctx.productLine = ts.ProductLine;
  ctx.timeout = ts.TIMEOUT;
  ctx.quickMode = ts.QUICKMODE;
  // A snapshot taken here, unlike stopRequest, which is a pointer and so shows a stop raised
  // during the step.
  ctx.idle = g_RunFlags.runFinished.load() != 0;
  // The code is narrowed to a signed byte: 200 would reach ShowStatusText as -56, so codes have to
  // stay within -128 to 127.
  ctx.showStatus = [this](int text) { ShowStatusText(static_cast<int8_t>(text)); };
  ctx.logStepStart = [this](const char* format, int port) { LogStepStart(format, port); };
  ctx.productionLog = [this](const char* line) { OpenPortLog(line); };
  ctx.codeCounts = m_codeCounts;
  ctx.lotSerialEnd = [this](const std::string& serial) { m_lotSummary.SetLotSerialEnd(serial); };
  ctx.rwTestPass = [this](DWORD first, DWORD last, int kind, int pattern, CVendorCmd* cmd, int port, CFile* file) {
    return RunRwTestPass(first, last, kind, pattern, cmd, port, file);
  };
  ctx.drawProgress = [this](int port, int percent) { DrawPortProgress(port, percent, kRed); };
  const ConfigEnvironment env = MakeConfigEnvironment();
  ctx.patternMode = PatternModeOfText(m_config.PATTERN_MODE, env);
  // env is captured by value because the local is gone once this function returns, while the hook
  // is called later.
  ctx.optionText = [env](UINT id) { return env.OptionText(id); };
  // The automatic handler's line takes no message box.
  ctx.messageBox = [](const char* text) {
    // The setting is read when a step has something to say, not when the context is built.
    if (g_ToolSettings.AutoHandlerEnable == 0) AfxMessageBox(text);
  };
  return ctx;
}

// Only the steps that look at the erase radios read them: each read is a call into the window's
// thread.
int CProductionToolDlg::FormatPortDisk(int port, DEVICE_TOOL& tool, int) {
  STEP_CONTEXT ctx = MakeStepContext();
  ctx.eraseGoodManually = IsDlgButtonChecked(IDC_ERASE_GOOD_MANUALLY) == BST_CHECKED;
  // The leading :: picks the free step function; inside the class the bare name finds this member
  // instead.
  return ::FormatPortDisk(ctx, port, tool);
}

// The tool argument is not used: the step gets only the context and the port.
int CProductionToolDlg::RunPreCopy(int port, DEVICE_TOOL) {
  STEP_CONTEXT ctx = MakeStepContext();
  ctx.eraseGoodManually = IsDlgButtonChecked(IDC_ERASE_GOOD_MANUALLY) != 0;
  return ::RunPreCopy(ctx, port);
}

bool CProductionToolDlg::WriteCdromImage(int port) { return ::WriteCdromImage(MakeStepContext(), port); }

bool CProductionToolDlg::VerifyCdromImage(int port, CVendorCmd& cmd) { return ::VerifyCdromImage(MakeStepContext(), port, cmd); }

int CProductionToolDlg::WriteHiddenAreaFiles(int port) { return ::WriteHiddenAreaFiles(MakeStepContext(), port); }

int CProductionToolDlg::RunRwTest(int port) {
  STEP_CONTEXT ctx = MakeStepContext();
  ctx.eraseGoodManually = IsDlgButtonChecked(IDC_ERASE_GOOD_MANUALLY) != 0;
  return ::RunRwTest(ctx, port);
}

int CProductionToolDlg::RunFileCopyTest(int port) {
  STEP_CONTEXT ctx = MakeStepContext();
  ctx.eraseGoodManually = IsDlgButtonChecked(IDC_ERASE_GOOD_MANUALLY) != 0;
  return ::RunFileCopyTest(ctx, port);
}

int CProductionToolDlg::WriteUsbParameterBlock(int port) {
  STEP_CONTEXT ctx = MakeStepContext();
  // The radio is read only for a port without a code, the only one the step looks at it for.
  ctx.eraseGoodManually = m_ports[port].nErrorCode == 0 && IsDlgButtonChecked(IDC_ERASE_GOOD_MANUALLY) == BST_CHECKED;
  return ::WriteUsbParameterBlock(ctx, port);
}
