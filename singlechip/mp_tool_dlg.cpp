/*
 * Holds the main dialog's start-up, its port and tile state, and its shutdown. OnInitDialog puts
 * the port records into a known state, loads the configuration and pictures, and then starts the
 * automatic scan thread. The handlers share g_runActive, which blocks closing the dialog and the
 * advanced mode during a run, and g_stopRequested, which Stop sets. Port handles are opened on
 * demand by EnsurePortOpen and closed in OnShutdown after the background threads have stopped.
 */
#include "singlechip/mp_tool_dlg.h"

#include <cstdio>
#include <cstring>

#include "platform/ui/minimized_icon.h"
#include "platform/win/files.h"
#include "platform/win/sync.h"
#include "platform/win/threads.h"
#include "platform/win/time_info.h"
#include "singlechip/port_error_codes.h"
#include "singlechip/res/resource.h"
#include "singlechip/res/resources.h"
#include "singlechip/startup_services.h"

char g_workingDirectory[256] = {};
std::atomic<bool> g_stopRequested{true};
std::atomic<bool> g_runActive{false};
std::string g_currentConfigName;

BEGIN_MESSAGE_MAP(CMpToolV1Dlg, CDialog)
  ON_BN_CLICKED(IDC_STOP, &CMpToolV1Dlg::OnStop)
  ON_BN_CLICKED(IDC_ADVANCE, &CMpToolV1Dlg::OnAdvance)
  ON_BN_CLICKED(IDC_GET_INFO, &CMpToolV1Dlg::OnIgnored)
  ON_BN_CLICKED(IDC_RW_TEST, &CMpToolV1Dlg::OnIgnored)
  ON_BN_CLICKED(IDC_AUTO_RW, &CMpToolV1Dlg::OnIgnored)
  ON_BN_CLICKED(IDC_LLF, &CMpToolV1Dlg::OnIgnored)
  ON_BN_CLICKED(IDC_TEST, &CMpToolV1Dlg::OnTest)
  ON_CBN_SELCHANGE(IDC_CONFIG_LIST, &CMpToolV1Dlg::OnSelchangeConfig)
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_MESSAGE(WM_DESTROY, &CMpToolV1Dlg::OnShutdown)
  ON_BN_CLICKED(IDC_SCAN, &CMpToolV1Dlg::OnScan)
  ON_BN_CLICKED(IDC_AUTO_SCAN, &CMpToolV1Dlg::OnAutoScan)
  ON_BN_CLICKED(IDC_AUTO_LLF, &CMpToolV1Dlg::OnAutoLlf)
  ON_BN_CLICKED(IDC_OFF_LED, &CMpToolV1Dlg::OnLedOff)
  ON_CONTROL_RANGE(STN_CLICKED, 1052, 1088, &CMpToolV1Dlg::OnStatusTileClicked)
  ON_CONTROL_RANGE(STN_DBLCLK, 1052, 1088, &CMpToolV1Dlg::OnStatusTileDblClicked)
END_MESSAGE_MAP()

CMpToolV1Dlg::CMpToolV1Dlg(CWnd* parent) : CDialog(IDD_MP_TOOL_V1, parent) {
  icon_ = AfxGetApp() ? AfxGetApp()->LoadIcon(IDR_MAINFRAME) : LoadIcon(nullptr, MAKEINTRESOURCE(IDR_MAINFRAME));
  // Created free with a maximum count of 1, so one holder at a time gets through.
  runLock = CreateSemaphore(nullptr, 1, 1, nullptr);
}

CMpToolV1Dlg::~CMpToolV1Dlg() {
  Sleep(200);  // lets threads that still report to the dialog finish their last call
  if (runLock) CloseHandle(runLock);
}

BOOL CMpToolV1Dlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetIcon(icon_, TRUE);
  SetIcon(icon_, FALSE);
  ShowWindow(SW_SHOW);

  // Ports are numbered from 1, so entry 0 of the tile arrays belongs to no port.
  for (int port = 1; port <= kPortCount; ++port) {
    pictureTiles_[port] = kPictureTileIds[port];
    statusTiles_[port] = kStatusTileIds[port];
  }
  foundCount = 0;
  g_runActive = false;
  g_stopRequested = true;
  // INVALID_HANDLE_VALUE is the mark for "not open" that EnsurePortOpen and OnShutdown test; a
  // record left at zero would pass for an open port.
  for (int i = 0; i < kPortRecordCount; ++i) {
    busy[i] = 0;
    ledOn[i] = 1;
    ports[i].handle = INVALID_HANDLE_VALUE;
    ports[i].errorCode = kPortNoError;
    ports[i].devicePath[0] = 0;
  }
  SetEnableState(0);

  if (auto* progress = static_cast<CProgressCtrl*>(GetDlgItem(IDC_PROGRESS))) {
    progress->SetRange(0, 100);
    progress->SetPos(0);
  }
  if (auto* edit = static_cast<CEdit*>(GetDlgItem(IDC_COUNT_EDIT))) {
    edit->SetLimitText(10);
    edit->SetWindowText("0");
  }

  LoadErrorCodeList();
  LoadCodeSwapImages(*this);

  // The order matters: the list must be filled before the saved name is looked up in it, and the
  // name must be set before ReadConfigFile builds its path from it.
  g_currentConfigName.clear();
  ListConfigFiles();
  ReadCurrentConfigName();
  ApplyConfiguration(ReadConfigFile());

  drivePicture_.LoadBitmap(IDB_DRIVE);
  static const UINT kStatusIds[6] = {0, IDB_BUSY, IDB_PASS, IDB_FAIL, IDB_EMPTY, IDB_SAMPLE};
  // The tile state is the index into this table, so the order of kStatusIds must match the
  // TileState values; index 0 has no picture.
  for (int s = 1; s < 6; ++s) statusPictures_[s].LoadBitmap(kStatusIds[s]);
  ResetPictureTiles();
  for (int port = 1; port <= kPortCount; ++port) SetTileState(port, kTileSample);

  accelerators_ = LoadAccelerators(AfxGetInstanceHandle(), MAKEINTRESOURCE(IDR_ACCELERATORS));

  // 1028 is 0x0404, the language identifier for Chinese (Taiwan).
  chineseSystem = GetSystemDefaultLangID() == 1028;
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  // NT version 5.0 is Windows 2000; the flag stays false on 5.1 and later, and when the version
  // query fails.
  closeRemovalPopups = GetVersionEx(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
                       version.dwMajorVersion == 5 && version.dwMinorVersion == 0;

  CheckDlgButton(IDC_AUTO_SCAN, BST_CHECKED);
  autoScanStop = false;
  StartAutoScanThread(*this);
  return TRUE;
}

// Called after the record is read, because LoadFlashList selects its tables by config.bin2. A
// failed read disables Scan and Auto LLF and leaves the flash tables and log name as they were.
void CMpToolV1Dlg::ApplyConfiguration(bool read) {
  GetDlgItem(IDC_SCAN)->EnableWindow(read);
  GetDlgItem(IDC_AUTO_LLF)->EnableWindow(read);
  if (read) {
    LoadFlashList();
    MakeLogFileName();
  }
}

// Mode 0 sets the idle state at start-up and touches only five buttons. Mode 2 enables the
// operator's controls and the status tiles, and any other value disables them.
void CMpToolV1Dlg::SetEnableState(int mode) {
  auto enable = [this](int id, bool on) {
    if (CWnd* w = GetDlgItem(id)) w->EnableWindow(on);
  };
  if (mode == 0) {
    for (int id : {IDC_GET_INFO, IDC_RW_TEST, IDC_STOP, IDC_LLF}) enable(id, false);
    enable(IDC_ADVANCE, true);
    return;
  }
  const bool on = mode == 2;
  for (int id : {IDC_DEVICE_LIST, IDC_COUNT_EDIT, IDC_SCAN, IDC_GET_INFO, IDC_RW_TEST, IDC_AUTO_RW, IDC_LLF,
                 IDC_AUTO_LLF, IDC_ADVANCE})
    enable(id, on);
  for (int port = 1; port <= kPortCount; ++port) enable(kStatusTileIds[port], on);
}

// Opens the port on first use and keeps the handle in its record for later calls. A failed open
// leaves INVALID_HANDLE_VALUE there, so the next call tries again.
bool CMpToolV1Dlg::EnsurePortOpen(int port) {
  PORT_RECORD_V1& r = ports[port];
  if (r.handle == INVALID_HANDLE_VALUE)
    r.handle = CreateFile(r.devicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  return r.handle != INVALID_HANDLE_VALUE;
}

void CMpToolV1Dlg::ResetPictureTiles() {
  for (int port = 1; port <= kPortCount; ++port)
    if (auto* tile = static_cast<CStatic*>(GetDlgItem(pictureTiles_[port])))
      tile->SetBitmap(static_cast<HBITMAP>(drivePicture_.GetSafeHandle()));
}

void CMpToolV1Dlg::SetTileState(int port, TileState state) {
  // Repeating the current state does nothing, which avoids redrawing the tile. The state is
  // recorded only once the picture is set, so a missing control does not count as updated.
  if (state == tileState_[port]) return;
  if (auto* tile = static_cast<CStatic*>(GetDlgItem(statusTiles_[port]))) {
    tile->SetBitmap(static_cast<HBITMAP>(statusPictures_[state].GetSafeHandle()));
    tileState_[port] = state;
  }
}

BOOL CMpToolV1Dlg::PreTranslateMessage(MSG* msg) {
  // Messages 256 (WM_KEYDOWN) to 264 are the keyboard range. They go to the accelerator table
  // instead of the base class, so its dialog key handling does not see them.
  if (msg->message >= 256 && msg->message <= 264) return TranslateAccelerator(m_hWnd, accelerators_, msg);
  return CDialog::PreTranslateMessage(msg);
}

void CMpToolV1Dlg::OnOK() { OnExit(); }

void CMpToolV1Dlg::OnExit() {
  if (!g_runActive) EndDialog(IDOK);
}

void CMpToolV1Dlg::OnCancel() {
  if (!g_runActive) EndDialog(IDCANCEL);
}

void CMpToolV1Dlg::OnStop() {
  // Only raises the flag and enables the controls again, without waiting for the run to end; while
  // g_runActive is still set, closing and OnAdvance remain refused.
  g_stopRequested = true;
  SetEnableState(2);
}

void CMpToolV1Dlg::OnAdvance() {
  if (g_runActive) return;
  RestoreAllLeds(*this);
  ResetPictureTiles();
  RunAdvanceModeDialog(*this);
  // Refilling empties the list and with it the selection, which is why the current name is
  // selected again below. The record is then reread, so edits made in the advanced mode take
  // effect.
  ListConfigFiles();
  auto* list = static_cast<CComboBox*>(GetDlgItem(IDC_CONFIG_LIST));
  // The item equal to the name, so that a longer name it begins is not shown instead.
  if (list && !g_currentConfigName.empty()) {
    const int exact = list->FindStringExact(-1, g_currentConfigName.c_str());
    if (exact != CB_ERR) {
      list->SetCurSel(exact);
    } else {
      list->SelectString(-1, g_currentConfigName.c_str());
    }
  }
  bool read = ReadConfigFile();
  GetDlgItem(IDC_SCAN)->EnableWindow(read);
  GetDlgItem(IDC_AUTO_LLF)->EnableWindow(read);
  if (read) MakeLogFileName();
  LoadFlashList();
  WriteCurrentConfigName();
}

void CMpToolV1Dlg::OnPaint() {
  if (IsIconic())
    platform::ui::PaintMinimizedIcon(*this, icon_);
  else
    CDialog::OnPaint();
}

HCURSOR CMpToolV1Dlg::OnQueryDragIcon() { return icon_; }

LRESULT CMpToolV1Dlg::OnShutdown(WPARAM, LPARAM) {
  // The threads stop before the handles are closed, so that none is left using a closed port. Each
  // record is then marked as not open, which keeps a second pass from closing the handle again.
  StopBackgroundThreads();
  CDialog::OnDestroy();
  for (auto& r : ports) {
    if (r.handle != INVALID_HANDLE_VALUE) CloseHandle(r.handle);
    r.handle = INVALID_HANDLE_VALUE;
  }
  return 0;
}
