// The worker's steps after the low-level format: edition 1.3's finishing steps
// (production/edition13/finish) over this dialog's record, ports, locks and settings.
#include "platform/ui/resources.h"
#include "production/edition13/finish/content13.h"
#include "production/step/step_context.h"
#include "production/edition13/finish/format_step13.h"
#include "production/edition13/finish/port_result13.h"
#include "production/edition13/finish/rw_test13.h"
#include "production/edition13/finish/usb_param_step13.h"
#include "production/edition13/run/handler13.h"
#include "production/edition13/run/production_tool_dlg13.h"
#include "production/edition13/config/tool_settings13.h"
#include "production/run/app_globals.h"
#include "production/run/port_steps.h"
#include "production/run/port_tiles.h"

namespace e13 {

// Starts from the shared line context and lays edition 1.3's settings over it. Each step below
// builds its own, so switches and check boxes count as they stand when that step starts. The
// callbacks hold this dialog, which must outlive the context.
STEP_CONTEXT CProductionToolDlg::MakeStepContext() {
  STEP_CONTEXT ctx = LineStepContext(*this);
  ctx.keepSerialStart = [this](const std::string& serial) { return KeepSerialStart(serial); };
  const TOOL_SETTINGS& ts = g_ToolSettings13;
  ctx.stationMode = ts.KTXSpecial != 0;
  ctx.dateAppSn = ts.DATEAPPSN != 0;
  ctx.useIni = ts.UseIni != 0;
  ctx.timeout = ts.TIMEOUT;
  ctx.idle = false;
  auto checked = [this](int id) { return IsDlgButtonChecked(id) == BST_CHECKED; };
  ctx.eraseGoodManually = checked(IDC_ERASE_GOOD_MANUALLY);
  // Any of the three erase choices sets this, while eraseGoodManually follows its own box alone:
  // with only IDC_ERASE_ALL checked, eraseSelected is true and eraseGoodManually false.
  ctx.eraseSelected = ctx.eraseGoodManually || checked(IDC_ERASE_GOOD) || checked(IDC_ERASE_ALL);
  ctx.enRwDefault = ts.EN_RW_DEFAULT != 0;
  // Points into the shared lot record instead of copying it, so the steps of all ports work on the
  // same counts.
  ctx.codeCounts = g_LotInfo.failures.data();
  ctx.writeLog = ts.WRITE_LOG != 0;
  HWND owner = m_hWnd;
  ctx.messageBox = [owner](const char* text) { ::MessageBox(owner, text, AfxGetAppName(), MB_OK); };
  return ctx;
}

// The result is worked out on the calling thread and only the painting moves to the window's
// thread. OnWindowThread13 returns after the work has run, so the lambda may hold the local view
// by reference.
void CProductionToolDlg::ShowPortResult(int port) {
  STEP_CONTEXT ctx = MakeStepContext();
  const PORT_RESULT_VIEW view = e13::ShowPortResult(ctx, port);
  // The port's controls in one round trip: the run shows sixteen results before its last drive's.
  OnWindowThread13([&] {
    PaintPortResult(port, view);
    SetDlgItemText(IDC_PASS, m_config.PASS);
    SetDlgItemText(IDC_FAIL, m_config.FAIL);
  });
}

bool CProductionToolDlg::VerifyIspBlock(int port) {
  STEP_CONTEXT ctx = MakeStepContext();
  // The e13:: prefix picks the free function; without it the name would find this member, here and
  // in the forwarders below.
  return e13::VerifyIspBlock(ctx, port, m_ports[port].FlashParamBlock) != 0;
}

int CProductionToolDlg::RunRwTest(int port) {
  STEP_CONTEXT ctx = MakeStepContext();
  return e13::RunRwTest(ctx, port);
}

int CProductionToolDlg::FormatPortDisk(int port, DEVICE_TOOL& tool, int /*unused*/) {
  STEP_CONTEXT ctx = MakeStepContext();
  return e13::FormatPortDisk(ctx, port, tool);
}

// The tool is part of the signature the shared worker calls; this edition's step needs only the
// context and the port.
int CProductionToolDlg::RunPreCopy(int port, DEVICE_TOOL /*tool*/) {
  STEP_CONTEXT ctx = MakeStepContext();
  return e13::RunPreCopy(ctx, port);
}

int CProductionToolDlg::RunFileCopyTest(int port) {
  STEP_CONTEXT ctx = MakeStepContext();
  return e13::RunFileCopyTest(ctx, port);
}

int CProductionToolDlg::WriteUsbParameterBlock(int port) {
  STEP_CONTEXT ctx = MakeStepContext();
  // The step reports success as true, which becomes 1 for the worker, so 0 means failure here.
  return e13::WriteUsbParameterBlock(ctx, port) ? 1 : 0;
}

bool CProductionToolDlg::DriveSeriesMode() const { return g_ToolSettings13.OPALIX_SERIES != 0; }

int CProductionToolDlg::WriteHiddenAreaFiles(int port) {
  STEP_CONTEXT ctx = MakeStepContext();
  return e13::WriteHiddenAreaFiles(ctx, port);
}

}  // namespace e13
