/*
 * Runs edition 1.3's main dialog on top of the shared one: it plugs in its own flash rule and
 * handler, then replaces the start-up texts, the error codes and the reaction to a selection.
 * Choosing a configuration, by list or bar code, goes through OnSelchangeConfig, which loads the
 * support list and rewrites current_config.txt; the next start may read its third line back.
 * Worker threads reach the controls through OnWindowThread13, and state they share with the window
 * is copied under a mutex. Exit and Cancel first pass StopRunningPorts.
 */
#include "production/edition13/run/production_tool_dlg13.h"

#include <memory>

#include "production/config/atomic_file.h"
#include "platform/ui/message_loop.h"
#include "platform/win/mfc_files.h"
#include "production/config/counters.h"
#include "production/edition13/config/flash_rule13.h"
#include "production/edition13/run/flash_ids13.h"
#include "production/edition13/run/handler13.h"
#include "production/edition13/res/resources13.h"
#include "production/edition13/config/tool_settings13.h"
#include "production/edition13/settings/advance_mode13_dlg.h"
#include "production/edition13/settings/customization13_dlg.h"
#include "production/edition13/finish/port_result13.h"
#include "production/edition13/run/support_list13.h"
#include "production/run/app_globals.h"

namespace e13 {
namespace {

// The dialog's own message for work handed to its thread (OnWindowThread13).
constexpr UINT kRunOnWindowMessage13 = WM_APP + 0x13;

}  // namespace

// The ON_MESSAGE entry is what lets OnWindowThread13 work: without it the sent message would do
// nothing and the caller's thread would touch the controls itself.
BEGIN_MESSAGE_MAP(CProductionToolDlg, ::CProductionToolDlg)
  ON_BN_CLICKED(IDC_LOAD_BARCODE_CONFIG, &CProductionToolDlg::OnLoadBarcodeConfig)
  ON_BN_CLICKED(IDC_CUSTOMIZE, &CProductionToolDlg::OnCustomize)
  // Edition 1.3 does nothing for these: edition 2.0 purges driver keys, switches the language and
  // picks the configuration folder.
  ON_BN_CLICKED(IDC_TEST_CODE, &CProductionToolDlg::OnNothing13)
  ON_BN_CLICKED(IDC_ENGLISH_UI, &CProductionToolDlg::OnNothing13)
  ON_BN_CLICKED(IDC_BROWSE, &CProductionToolDlg::OnNothing13)
  ON_EN_CHANGE(IDC_LOT_NO, &CProductionToolDlg::OnChangeLotNo)
  ON_MESSAGE(kRunOnWindowMessage13, &CProductionToolDlg::OnRunOnWindow13)
END_MESSAGE_MAP()

CProductionToolDlg::CProductionToolDlg(CWnd* parent) : ::CProductionToolDlg(parent) {
  m_flashTables.rule = std::make_shared<FlashListRule13>();
  m_flashTables.readFlashIds = [](CVendorCmd& cmd, uint8_t (&ids)[40], int& count) {
    return ReadFlashIds(cmd, ids, count);
  };
  m_runLockRetryMs = kRunLockRestMs;
}

// This body runs before the shared destructor, so the handler is removed while the dialog behind
// it is still whole.
CProductionToolDlg::~CProductionToolDlg() { RemoveHandler13(); }

// SendMessage blocks until the window has handled the message, so passing the address of a local
// function object is sound. The ran flag is set before the work starts, so the work is not
// repeated after a delivered message, yet still runs when the message never arrived.
void CProductionToolDlg::OnWindowThread13(const std::function<void()>& work) {
  bool ran = false;
  const std::function<void()> once = [&] {
    ran = true;
    work();
  };
  if (!platform::ui::IsUiThread() && m_hWnd != nullptr)
    SendMessage(kRunOnWindowMessage13, 0, reinterpret_cast<LPARAM>(&once));
  // Without the window's thread (no window, or already on it) the caller's thread does the work.
  if (!ran) work();
}

LRESULT CProductionToolDlg::OnRunOnWindow13(WPARAM, LPARAM work) {
  if (work != 0) (*reinterpret_cast<const std::function<void()>*>(work))();
  return 0;
}

int CProductionToolDlg::ReadEnumerationFlag() {
  CStdioFile f;
  if (!f.Open(CurrentConfigPath(g_WorkingDirectory).c_str(), CFile::modeRead | CFile::typeText | CFile::shareDenyNone))
    return 0;
  CString line;
  int flag = 0;
  // Only the third line counts and it must match exactly; a missing file or one with fewer lines
  // gives 0.
  for (int n = 1; n <= 3 && f.ReadString(line); ++n)
    if (n == 3) flag = line.str() == "Enum=1" ? 1 : 0;
  f.Abort();
  return flag;
}

BOOL CProductionToolDlg::OnInitDialog() {
  // Before the shared start-up opens the handler link, so that its reader speaks edition 1.3.
  InstallHandler13();
  SetStartUpPending(true);
  ::CProductionToolDlg::OnInitDialog();
  SetStartUpPending(false);
  // Has to follow the shared start-up, whose error code map and list it replaces.
  LoadErrorCodes13();
  // The shared start-up labels these ids with its time texts; here they are buttons.
  SetDlgItemText(IDC_LOAD_BARCODE_CONFIG, "Load");
  SetDlgItemText(IDC_CUSTOMIZE, "");
  if (g_ToolSettings13.DefaultConfigEn != 0) m_enumerationFlag = ReadEnumerationFlag();
  if (CWnd* button = GetDlgItem(IDC_LOAD_BARCODE_CONFIG)) button->EnableWindow(g_ToolSettings13.BARCODEEN != 0);
  // In bar-code mode the lot number box takes input and the list is locked, so the operator picks
  // a configuration by its code and the Load button.
  if (g_ToolSettings13.BARCODEEN != 0) {
    if (auto* box = static_cast<CEdit*>(GetDlgItem(IDC_LOT_NO))) {
      box->SetReadOnly(FALSE);
      box->SetLimitText(20);
    }
    if (CWnd* list = GetDlgItem(IDC_CONFIG_LIST)) list->EnableWindow(FALSE);
  }
  return TRUE;
}

// Edition 1.3 has one error-code file whatever the language: its list of descriptions and the map of
// codes both come from <working directory>\ErrorCodes.txt, in place of the shared start-up's files.
void CProductionToolDlg::LoadErrorCodes13() {
  m_errorCodeFile = g_WorkingDirectory;
  m_errorCodeFile += "\\ErrorCodes.txt";
  m_errorCodeMap.clear();
  LoadErrorCodeTable(m_errorCodeMap, m_errorCodeFile);
  auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_ERROR_CODES));
  // The code map is already loaded here, so a dialog without the list still has its codes.
  if (combo == nullptr) return;
  combo->ResetContent();
  std::vector<std::string> items;
  const bool read = e13::OpenErrorCodeFile(MakeStepContext(), items);
  for (const std::string& item : items) combo->AddString(item.c_str());
  if (read) combo->SetCurSel(0);
}

// Key messages skip the dialog's own keyboard handling, so Tab, Enter and Escape do not navigate
// or close it unless the accelerator table maps them. A key the table lacks returns FALSE and is
// dispatched to its control as usual.
BOOL CProductionToolDlg::PreTranslateMessage(MSG* msg) {
  if (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST)
    return TranslateAccelerator(m_hWnd, m_hAccel, msg);
  return CDialog::PreTranslateMessage(msg);
}

void CProductionToolDlg::OnLoadBarcodeConfig() {
  CString text;
  GetDlgItemText(IDC_LOT_NO, text);
  const std::string code = text.str().substr(0, 29);
  auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_CONFIG_LIST));
  // A refusal also disables Auto-LLF and Advance, so these buttons cannot go on with the
  // configuration loaded before.
  auto refuse = [this](const char* message) {
    GetDlgItem(IDC_AUTO_LLF)->EnableWindow(FALSE);
    GetDlgItem(IDC_ADVANCE)->EnableWindow(FALSE);
    MessageBox(message, "QV47XX MP_TOOL");
  };
  if (combo == nullptr || combo->GetCount() == 0) {
    SetDlgItemText(IDC_LOT_NO, "");
    refuse("\nNo Config File in the Specified folder, Please Check the ConfigPath in default.ini\n");
    return;
  }
  int found = -1;
  for (int i = 0; i < combo->GetCount() && found < 0; ++i) {
    CString entry;
    combo->GetLBText(i, entry);
    if (entry.str() == code) found = i;
  }
  // The box is emptied whether or not a title matched, ready for the next bar code.
  SetDlgItemText(IDC_LOT_NO, "");
  if (found < 0) {
    refuse("\nCan't Find match config file from bar-code!!\n");
    return;
  }
  combo->SetCurSel(found);
  // SetCurSel sends no selection message, so the handler is called by hand.
  OnSelchangeConfig();
}

bool CProductionToolDlg::StopRunningPorts() {
  if (g_RunFlags.runInProgress.load() == 0 && m_runThreadActive.load() == 0) return false;
  if (g_RunFlags.runActive.load() != 0) {
    g_RunFlags.stopRequest = 1;
    while (g_RunFlags.runningPortCount.load() != 0) platform::ui::WaitForMessages(platform::ui::kWorkerWaitMs);
  }
  return true;
}

void CProductionToolDlg::OnOK() {
  if (!StopRunningPorts()) ::CProductionToolDlg::OnOK();
}

void CProductionToolDlg::OnCancel() {
  if (!StopRunningPorts()) ::CProductionToolDlg::OnCancel();
}

void CProductionToolDlg::OnAdvance() {
  // Taken before the shared handler runs, so a click made during a run leaves the support list
  // alone.
  const bool idle = g_RunFlags.runActive == 0;
  ::CProductionToolDlg::OnAdvance();
  if (!idle) return;
  std::vector<std::string> list;
  LoadSupportList(g_WorkingDirectory, m_config.CODEBANK_VER, m_config.CONTROLLER_TYPE.str(), list);
  SetSupportList(std::move(list));
  // Set after the list is stored, so a thread that sees the flag finds the new list.
  m_supportListLoaded = true;
}

void CProductionToolDlg::RunSettingsDialog(const uint8_t* flashEntry) {
  CDialog_AdvanceMode dlg(this, flashEntry, MakeSettingsHost(), LoadOptions());
  dlg.showSummary = [this](const PRODUCTION_CONFIG& cfg) { ShowConfigSummary(BuildConfigSummary(cfg, LoadOptions())); };
  dlg.DoModal();
}

void CProductionToolDlg::OnSelchangeConfig() {
  auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_CONFIG_LIST));
  if (combo == nullptr || combo->GetCurSel() == CB_ERR) return;
  ::CProductionToolDlg::OnSelchangeConfig();
  if (g_RunFlags.runActive != 0) return;  // the selection was refused
  std::vector<std::string> list;
  LoadSupportList(g_WorkingDirectory, m_config.CODEBANK_VER, m_config.CONTROLLER_TYPE.str(), list);
  SetSupportList(std::move(list));
  m_supportListLoaded = true;
  // A pass that ran between the shared selection and this list drew without it: draw again.
  m_configChosen = true;
  CString name;
  combo->GetLBText(combo->GetCurSel(), name);
  const bool autoScan = IsDlgButtonChecked(IDC_AUTO_SCAN) == BST_CHECKED;
  prodcfg::ReplaceFileAtomically(CurrentConfigPath(g_WorkingDirectory),
                                 name.str() + "\n" + (autoScan ? "AutoScan=1\n" : "AutoScan=0\n") +
                                     (m_enumerationFlag != 0 ? "Enum=1" : "Enum=0"));
}

void CProductionToolDlg::OnCustomize() {
  // The dialog edits a copy, so the mutex is not held while it is open and workers can still take
  // the block; leaving without OK discards the copy.
  CUSTOMIZATION_BLOCK block = Customization();
  CCustomizationDialog dlg;
  dlg.SetCustomization(&block);
  if (dlg.DoModal() != IDOK) return;
  std::lock_guard lock(m_customMutex);
  m_customization = block;
}

CUSTOMIZATION_BLOCK CProductionToolDlg::Customization() const {
  std::lock_guard lock(m_customMutex);
  return m_customization;
}

// Reading and resetting under one lock gives the marker to a single worker: if it is "1", the
// first caller gets "1" and the next "0".
std::string CProductionToolDlg::TakeInterleaveMarker() {
  std::lock_guard lock(m_customMutex);
  std::string marker(m_runInterleave.GetString());
  m_runInterleave = CString("0");
  return marker;
}

}  // namespace e13
