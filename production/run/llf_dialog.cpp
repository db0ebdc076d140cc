// The low-level format step over this dialog's port context, the services of the step the dialog's
// members hand their port to, and the erase-mode handlers.
#include <string>

#include "platform/ui/afx.h"
#include "platform/ui/resources.h"
#include "production/config/tool_settings.h"
#include "production/run/app_globals.h"
#include "production/run/production_tool_dlg.h"
#include "production/step/llf_step.h"

namespace {

// Only the three erase choices of the step have a radio here; a value outside them falls through
// to id 0.
int EraseRadioId(EraseRadio radio) {
  switch (radio) {
    case EraseRadio::GoodManually: return IDC_ERASE_GOOD_MANUALLY;
    case EraseRadio::Good: return IDC_ERASE_GOOD;
    case EraseRadio::All: return IDC_ERASE_ALL;
  }
  return 0;
}

}  // namespace

// Settings are copied when the context is built, so each call works with the values of that
// moment. The tables, locks and counters go in by address and stay shared with the dialog, which
// therefore has to outlive each use of the context.
LLF_CONTEXT CProductionToolDlg::MakeLlfContext() {
  LLF_CONTEXT ctx;
  ctx.step = MakeStepContext();
  const TOOL_SETTINGS& ts = g_ToolSettings;
  ctx.flashTables = &m_flashTables;
  ctx.runInterleave = &m_runInterleave;
  // The radios are read and unchecked through the window's thread when the step comes to them.
  ctx.eraseChecked = [this](EraseRadio radio) { return IsDlgButtonChecked(EraseRadioId(radio)) == BST_CHECKED; };
  ctx.uncheckErase = [this](EraseRadio radio) { CheckDlgButton(EraseRadioId(radio), BST_UNCHECKED); };
  // The message callbacks hold the handle and the title by value, because these locals are gone
  // when the callbacks run.
  HWND owner = m_hWnd;
  ctx.message = [owner](const char* text) { ::MessageBox(owner, text, "", MB_OK); };
  // A std::string must not be built from a null pointer, hence the empty title when there is no
  // application name.
  const std::string title = AfxGetAppName() ? AfxGetAppName() : "";
  ctx.titledMessage = [owner, title](const char* text) { ::MessageBox(owner, text, title.c_str(), MB_OK); };
  // Text ids are a base number plus the language's offset: an offset of 1000 would load string
  // 3176.
  ctx.eraseGoodOkText = LoadStringRes(2176 + ts.languageOffset).str();
  ctx.rebootLock = &m_rebootLock;
  ctx.rebootTimers = m_rebootTimers;
  ctx.codeBank = m_codeBank;
  ctx.driveLetterSection = &m_driveLetterSection;
  ctx.llfDoneCount = &g_RunFlags.llfDoneCount;
  ctx.runningPortCount = &g_RunFlags.runningPortCount;
  ctx.configName = g_CurrentConfigName.str();
  ctx.llfTimeOut = ts.LLFTimeOut;
  ctx.llfMaxTime = ts.LLF_MAXTIME;
  ctx.checkOdbt = ts.CHECKODBTEN != 0;
  ctx.mixedFlash = ts.MIXEDFLASH != 0;
  ctx.scanDefault = ts.ScanDefault != 0;
  ctx.cbIniVer = ts.CB_INI_VER;
  ctx.toolVersion = ts.toolVersion;
  return ctx;
}

// The leading :: selects the free function; without it the name would find this member, which
// takes only a port.
int CProductionToolDlg::RunLlf(int port) { return ::RunLlf(MakeLlfContext(), port); }

BOOL CProductionToolDlg::StartRebootTimer(int port) {
  return ::StartRebootTimer(m_rebootTimers[port], port, g_ToolSettings.LLFTimeOut);
}

int CProductionToolDlg::FindMarkedBlock(int port, CFlashEngine& engine, int group, int mode) {
  return FindPortMarkedBlock(m_config, m_ports[port], port, engine, group, mode, g_ToolSettings.LLFTimeOut);
}

int CProductionToolDlg::GetPortFatType(int port) { return PortFatType(m_config, m_ports[port]); }

void CProductionToolDlg::LoadCodeBankEntries(int port) { ::LoadCodeBankEntries(MakeLlfContext(), port); }

std::string CProductionToolDlg::SelectCodeBankImage(int port, prodcfg::CodeBankKind kind) {
  return ::SelectCodeBankImage(MakeLlfContext(), port, kind);
}

// Nothing changes unless the operator answers OK. After OK the other three radios are cleared and
// this one is set, so exactly one of the four ends up checked.
void CProductionToolDlg::OnEraseGoodManually() {
  const CString text = LoadStringRes(2177 + g_ToolSettings.languageOffset);
  if (MessageBox(text, "Info", MB_ICONINFORMATION | MB_OKCANCEL) != IDOK) return;
  for (int id : {IDC_ERASE_NONE, IDC_ERASE_GOOD, IDC_ERASE_ALL}) CheckDlgButton(id, BST_UNCHECKED);
  CheckDlgButton(IDC_ERASE_GOOD_MANUALLY, BST_CHECKED);
}

// Asks with the same text 2177 as OnEraseGoodManually and keeps the same rule. A radio added to
// the group has to be added to the clearing lists of both handlers.
void CProductionToolDlg::OnEraseGood() {
  const CString text = LoadStringRes(2177 + g_ToolSettings.languageOffset);
  if (MessageBox(text, "Info", MB_ICONINFORMATION | MB_OKCANCEL) != IDOK) return;
  for (int id : {IDC_ERASE_NONE, IDC_ERASE_GOOD_MANUALLY, IDC_ERASE_ALL}) CheckDlgButton(id, BST_UNCHECKED);
  CheckDlgButton(IDC_ERASE_GOOD, BST_CHECKED);
}
