/*
 * Sets up the main dialog and keeps its controls in step with settings, configuration and runs.
 * OnInitDialog drives the start: it lists the configurations, loads one when the settings ask for
 * it, loads the lamp pictures, then starts scanning and the serial links. A configuration read
 * goes through ReadConfigFile, which clears, reads and displays, and TakeLoadedConfiguration,
 * which follows with counters, flash lists and the log name. Progress drawing and control enabling
 * depend on the shared run flags, port records and handler lock flag. OnDestroy and the destructor
 * end the threads before releasing what the threads use.
 */
#include "production/run/production_tool_dlg.h"

#include <cstdio>
#include <cstring>

#include "platform/ui/minimized_icon.h"
#include "platform/win/files.h"
#include "platform/win/registry.h"
#include "platform/win/time_info.h"
#include "production/config/counters.h"
#include "production/config/tool_settings.h"
#include "production/device/handler_protocol.h"
#include "production/device/port_error_codes.h"
#include "production/device/topology.h"
#include "production/run/app_globals.h"

namespace {

// Label and button texts of dialog 102: control id and base string id.
struct LabelText {
  int control;
  UINT baseId;
};
// SetLabelTexts adds the language offset to each base id, so every language block in the string
// table must keep the same spacing from these numbers.
constexpr LabelText kLabelTexts[] = {
    {IDC_TIME_GROUP, 2000},
    {IDC_START_TIME_TEXT, 2001},
    {IDC_END_TIME_TEXT, 2002},
    {IDC_TOTAL_TIME_TEXT, 2003},
    {IDC_CONFIG_SELECTION_TEXT, 2004},
    {IDC_LOT_NO_TEXT, 2005},
    {IDC_OPERATOR_TEXT, 2006},
    {IDC_MACHINE_TEXT, 2007},
    {IDC_TEST_TYPE_TEXT, 2008},
    {IDC_ERROR_CODE_TEXT, 2009},
    {IDC_CONFIG_GROUP, 2010},
    {IDC_PROD_LINE_TEXT, 2011},
    {IDC_SN_GEN_TEXT, 2012},
    {IDC_CURRENT_TEXT, 2013},
    {IDC_MA_TEXT, 2077},
    {IDC_LED_TEXT, 2014},
    {IDC_VENDOR_TEXT, 2015},
    {IDC_PASS_TEXT, 2018},
    {IDC_FAIL_TEXT, 2019},
    {IDC_HEX_TEXT, 2021},
    {IDC_MAX_PROD_COUNT_TEXT, 2023},
    {IDC_VID_TEXT, 2024},
    {IDC_PID_TEXT, 2025},
    {IDC_RESET_HUB, 2026},
    {IDC_STOP, 2027},
    {IDC_AUTO_LLF, 2028},
    {IDOK, 2031},
    {IDC_ADVANCE, 2032},
    {IDC_PORT_ROWS, 2033},
    {IDC_HOT_KEY_TEXT, 2029},
    {IDC_HOT_KEY_SPACE_TEXT, 2030},
    {IDC_BROWSE, 2057},
    {IDC_ENGLISH_UI, 2178},
    {IDC_PRODUCT_TEXT, 2016},
    {IDC_SN_TEXT, 2017},
};

// Controls whose enabled state follows a run (EnableRunControls 1 and 2), besides the lamps and 1042.
constexpr int kRunControls[] = {IDC_SCAN_SUMMARY, IDC_SINGLE_EDIT, IDC_SCAN,     IDC_TEST_CODE, IDC_RW_TEST,
                                IDC_AUTO_RW,      IDC_LLF,         IDC_AUTO_LLF, IDC_RESET_HUB};
// Buttons of the automatic handler's lock.
constexpr int kLockedButtons[] = {IDOK, IDC_ADVANCE, IDC_RESET_HUB, IDC_AUTO_LLF, IDC_STOP, IDC_PORT_ROWS};

// Height in pixels that OnInitDialog takes off the window and OnTogglePortRows adds or removes;
// both must use the same value or the window drifts in size.
constexpr int kPortRowHeight = 170;

// Only the letters a to z are folded; other characters must match exactly. An empty prefix matches
// every text.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (prefix.size() > text.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    char b = prefix[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

}  // namespace

WORD ErrorCodeLine(const ERROR_CODE_MAP& map, int code, int secondaryCode) {
  auto lineOf = [&map](int key) -> int {
    // Keys are range-checked before the cast to WORD: 0x10032 would otherwise be cut to 0x0032 and
    // find the line of code 50.
    if (key < 0 || key > 0xFFFF) return -1;
    auto it = map.find(static_cast<WORD>(key));
    return it == map.end() ? -1 : it->second;
  };
  int line;
  if (secondaryCode == TIME_OUT) {
    line = lineOf(TIME_OUT);
  } else if (code == LLF1_ERROR || code == LLF2_ERROR) {
    line = lineOf(code);
  } else {
    line = lineOf(code);
    if (line >= 0) line += secondaryCode;
  }
  if (line < 0 || line >= kNoErrorCodeLine) return kNoErrorCodeLine;
  return static_cast<WORD>(line);
}

int WindowsVersionCodeOf(DWORD platformId, DWORD major, DWORD minor) {
  if (platformId != VER_PLATFORM_WIN32_NT || major != 5) return 0;
  if (minor == 0) return 1;
  // NT 5.2 and later minor versions fall through to 0, like every other major version.
  if (minor == 1) return 2;
  return 0;
}

// Entries bound to OnNoAction take the notification and do nothing. The lamp entries use one
// control id as both ends of the range, so each port number is fixed in its own entry, and
// kPortTileIds is indexed from 1.
BEGIN_MESSAGE_MAP(CProductionToolDlg, CDialog)
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_BN_CLICKED(IDC_RW_TEST, &CProductionToolDlg::OnNoAction)
  ON_BN_CLICKED(IDC_AUTO_RW, &CProductionToolDlg::OnNoAction)
  ON_BN_CLICKED(IDC_LLF, &CProductionToolDlg::OnNoAction)
  ON_WM_DESTROY()
  ON_BN_CLICKED(IDC_TEST, &CProductionToolDlg::OnTestButton)
  ON_STN_CLICKED(IDC_SN, &CProductionToolDlg::OnNoAction)
  ON_STN_CLICKED(IDC_VENDOR, &CProductionToolDlg::OnNoAction)
  ON_STN_CLICKED(IDC_PRODUCT, &CProductionToolDlg::OnNoAction)
  ON_CBN_SELCHANGE(IDC_SCAN_SUMMARY, &CProductionToolDlg::OnNoAction)
  ON_CBN_SELCHANGE(IDC_ERROR_CODES, &CProductionToolDlg::OnNoAction)
  ON_BN_CLICKED(IDC_PORT_ROWS, &CProductionToolDlg::OnTogglePortRows)
  ON_WM_CTLCOLOR()
  ON_COMMAND(IDC_UNUSED_COMMAND, &CProductionToolDlg::OnNoAction)
  ON_BN_CLICKED(IDC_RESCAN, &CProductionToolDlg::OnRescanCommand)
  ON_BN_CLICKED(IDC_LED_OFF, &CProductionToolDlg::OnLedOff)
  ON_BN_CLICKED(IDC_AUTO_SCAN, &CProductionToolDlg::OnAutoScan)
  ON_BN_CLICKED(IDC_SCAN, &CProductionToolDlg::OnScan)
  ON_BN_CLICKED(IDC_ENGLISH_UI, &CProductionToolDlg::OnLanguageSwitch)
  ON_BN_CLICKED(IDC_TEST_CODE, &CProductionToolDlg::OnTestCode)
  ON_BN_CLICKED(IDC_ADVANCE, &CProductionToolDlg::OnAdvance)
  ON_CBN_SELCHANGE(IDC_CONFIG_LIST, &CProductionToolDlg::OnSelchangeConfig)
  ON_BN_CLICKED(IDC_BROWSE, &CProductionToolDlg::OnBrowseConfigFolder)
  ON_BN_CLICKED(IDC_RESET_HUB, &CProductionToolDlg::OnResetHub)
  ON_COMMAND(IDC_ERASE_NONE, &CProductionToolDlg::OnEraseNone)
  ON_COMMAND(IDC_ERASE_ALL, &CProductionToolDlg::OnEraseAll)
  ON_BN_CLICKED(IDC_BUTTON2, &CProductionToolDlg::OnEnableEraseModes)
  ON_BN_CLICKED(IDC_CONNECTION, &CProductionToolDlg::OnConnection)
  ON_COMMAND(IDC_ERASE_GOOD_MANUALLY, &CProductionToolDlg::OnEraseGoodManually)
  ON_COMMAND(IDC_ERASE_GOOD, &CProductionToolDlg::OnEraseGood)
  ON_BN_CLICKED(IDC_STOP, &CProductionToolDlg::OnStop)
  ON_BN_CLICKED(IDCANCEL, &CProductionToolDlg::OnCancel)
  ON_BN_CLICKED(IDOK, &CProductionToolDlg::OnOK)
  ON_BN_CLICKED(IDC_AUTO_LLF, &CProductionToolDlg::OnAutoLlf)
  // Click and double-click of each port's lamp.
#define PORT_LAMP_ENTRIES(p)                                                                                   \
  QV_MSG_ENTRY(WM_COMMAND, STN_CLICKED, kPortTileIds[p].lamp, kPortTileIds[p].lamp, qvP->ClickPortTile(p);        \
               (void)qvA; return true;)                                                                          \
  QV_MSG_ENTRY(WM_COMMAND, STN_DBLCLK, kPortTileIds[p].lamp, kPortTileIds[p].lamp, qvP->StartPortInfoThread(p); \
               (void)qvA; return true;)
  PORT_LAMP_ENTRIES(1)
  PORT_LAMP_ENTRIES(2)
  PORT_LAMP_ENTRIES(3)
  PORT_LAMP_ENTRIES(4)
  PORT_LAMP_ENTRIES(5)
  PORT_LAMP_ENTRIES(6)
  PORT_LAMP_ENTRIES(7)
  PORT_LAMP_ENTRIES(8)
  PORT_LAMP_ENTRIES(9)
  PORT_LAMP_ENTRIES(10)
  PORT_LAMP_ENTRIES(11)
  PORT_LAMP_ENTRIES(12)
  PORT_LAMP_ENTRIES(13)
  PORT_LAMP_ENTRIES(14)
  PORT_LAMP_ENTRIES(15)
  PORT_LAMP_ENTRIES(16)
#undef PORT_LAMP_ENTRIES
END_MESSAGE_MAP()

CProductionToolDlg::CProductionToolDlg(CWnd* parent) : CDialog(IDD_PRODUCTION_TOOL, parent) {
  m_hIcon = AfxGetApp() ? AfxGetApp()->LoadIcon(IDR_MAINFRAME) : LoadIcon(nullptr, MAKEINTRESOURCE(IDR_MAINFRAME));
  g_RunFlags.runActive = 0;
  g_RunFlags.stopRequest = 0;
  g_RunFlags.runningPortCount = 0;
  CopySerialSettings();
  ResetHandlerState();
  // Manual reset and initially unsignalled: once set, it stays set for every wait until it is
  // reset explicitly.
  m_scanEndEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  m_drivesFound = 0;
  InitializeCriticalSection(&m_driveLetterSection);
  // The tables are a member, so the captured dialog pointer lives as long as they do. The cast
  // restores the sign: code 0xFF arrives in ShowStatusText as -1.
  m_flashTables.showStatus = [this](uint8_t code) { ShowStatusText(static_cast<int8_t>(code)); };
}

// The order matters: info windows, run thread, serial links and scan thread are ended first, and
// only then are the event, the critical section and the test pattern released. EndScanThread has
// normally run in OnDestroy already, so it must tolerate a second call.
CProductionToolDlg::~CProductionToolDlg() {
  CloseInfoWindows();
  WaitForRunThread();
  CloseSerialLinks();
  EndScanThread();
  if (m_scanEndEvent != nullptr) CloseHandle(m_scanEndEvent);
  DeleteCriticalSection(&m_driveLetterSection);
  FreeTestPattern();
  // Cleared only while it still points here, so that another dialog registered since then keeps
  // its entry.
  if (g_pMainDlg == this) g_pMainDlg = nullptr;
}

// No control is bound to a member; values move by control id instead, so the UpdateData calls in
// this class transfer nothing of its own.
void CProductionToolDlg::DoDataExchange(CDataExchange* dx) { CDialog::DoDataExchange(dx); }

BOOL CProductionToolDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  g_pMainDlg = this;
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  ShowWindow(SW_SHOW);

  // Must precede the first SetPortLamp call, which finds the lamp control through this copy.
  for (int port = 1; port <= kToolPortCount; ++port) m_tileIds[port] = kPortTileIds[port];
  m_portFont.CreateFont(28, 0, 0, 0, 700, TRUE, 0, 0, 0, 0, 0, 0, 0x20, "Arial");

  CheckDlgButton(IDC_ERASE_NONE, BST_CHECKED);

  m_drivesFound = 0;
  g_RunFlags.runInProgress = 0;
  // While this flag is nonzero DrawPortProgress and DrawPortSecondBar return at once, so nothing
  // is drawn before a run clears it.
  g_RunFlags.runFinished = 1;
  for (int i = 0; i < kPortRecordCount; ++i) {
    m_portBusy[i] = 0;
    m_ledState[i] = 1;
  }

  m_ports.ResetAll();
  EnableRunControls(0);

  if (auto* progress = static_cast<CProgressCtrl*>(GetDlgItem(IDC_STATUS_PROGRESS))) {
    progress->SetRange(0, 100);
    progress->SetPos(0);
  }
  if (auto* edit = static_cast<CEdit*>(GetDlgItem(IDC_SINGLE_EDIT))) {
    edit->SetLimitText(10);
    edit->SetWindowText("0");
  }

  // The same offset selects the error-code file, the lamp pictures and the label strings: 3000 and
  // 6000 have their own error-code files, and any other value takes the English one.
  const DWORD offset = g_ToolSettings.languageOffset;
  m_errorCodeFile = g_WorkingDirectory;
  m_errorCodeFile += offset == 3000   ? "\\ErrorCodes-TW.txt"
                     : offset == 6000 ? "\\ErrorCodes-PRC.txt"
                                      : "\\ErrorCodes-English.txt";
  m_errorCodeMap.clear();
  LoadErrorCodeTable(m_errorCodeMap, m_errorCodeFile);
  OpenErrorCodeFile();

  ReadComputerName(m_computerName);
  // Emptied before the search below, so that the name stays empty when no list entry matches the
  // stored one. The list must be filled first, since the search goes through the combo box.
  g_CurrentConfigName.Empty();
  ListConfigFiles();

  bool loaded = false;
  if (g_ToolSettings.ScanDefault != 0 || g_ToolSettings.DefaultConfigEn != 0) {
    std::string line;
    if (ReadCurrentConfigName(g_WorkingDirectory, line)) {
      auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_CONFIG_LIST));
      const int count = combo ? combo->GetCount() : 0;
      for (int i = 0; i < count; ++i) {
        CString entry;
        combo->GetLBText(i, entry);
        // The stored name only has to begin the entry: "line1" selects "Line1-A" if that comes
        // first in the list. The current name then takes the stored text, not the entry's.
        if (StartsWithNoCase(entry.str(), line)) {
          combo->SetCurSel(i);
          g_CurrentConfigName = line;
          break;
        }
      }
    }
    // Runs even when no entry was selected; the configuration reader then gets an empty selected
    // name.
    loaded = ReadConfigFile("");
    if (loaded) TakeLoadedConfiguration();
  }
  // Covers both a failed read and settings that ask for no configuration. TakeLoadedConfiguration
  // enables the two buttons again after a later successful load.
  if (!loaded) {
    GetDlgItem(IDC_SCAN)->EnableWindow(FALSE);
    GetDlgItem(IDC_AUTO_LLF)->EnableWindow(FALSE);
  }

  const int set = LampSetOf(offset);
  // The pictures must be loaded before the two lamp steps below, which pass their handles to the
  // controls.
  for (int i = 0; i < kLampCount; ++i) m_lampBitmaps[i].LoadBitmap(kLampBitmapIds[set][i]);
  ResetPortLamps();
  for (int port = 1; port <= kToolPortCount; ++port) {
    // SetPortLamp skips a picture it believes is already shown. The unknown marker makes the first
    // call really set the bitmap.
    m_lampIndex[port] = kLampUnknown;
    SetPortLamp(port, kLampReady);
  }

  m_hAccel = LoadAccelerators(AfxGetInstanceHandle(), MAKEINTRESOURCE(IDR_ACCELERATORS));
  DetectWindowsVersion();
  InstallDriverOnStart();

  CheckDlgButton(IDC_AUTO_SCAN, BST_CHECKED);
  // Checking a box from code sends no click notification, so the handler is called directly.
  OnAutoScan();
  OpenSerialLinks();

  FillTestPattern();

  // The window is centred by its full height and then opened without the port rows, matching
  // m_portRowsShown being false. With a full height of 700 on a 1080-pixel screen the top is at
  // 190 and the opened height is 530; showing the rows later fills the centred area.
  CRect window;
  GetWindowRect(&window);
  const int width = window.Width();
  const int fullHeight = window.Height();
  ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - fullHeight) / 2, width, fullHeight - kPortRowHeight,
                 SWP_SHOWWINDOW);

  UpdateData(FALSE);
  SetWindowText(g_ToolSettings.toolVersion);
  SetLabelTexts();
  return TRUE;
}

// Call only after a successful ReadConfigFile, since every step works from m_config.
void CProductionToolDlg::TakeLoadedConfiguration() {
  // Comes after the configuration display, because the stored counts and next serial replace the
  // values shown from the configuration file.
  LoadCounters();
  // Only port 1's record receives the block here. The copy length is that of the configuration
  // field, so FlashParamBlock must be at least as large.
  std::memcpy(m_ports[1].FlashParamBlock, m_config.FLASH_PARA, sizeof m_config.FLASH_PARA);
  GetDlgItem(IDC_SCAN)->EnableWindow(TRUE);
  GetDlgItem(IDC_AUTO_LLF)->EnableWindow(TRUE);
  m_flashTables.LoadFlashListIndex(m_config.CODEBANK_VER, m_config.CONTROLLER_TYPE.str());
  m_flashTables.listsLoaded = true;
  if (g_ToolSettings.SUPPORTLISTEN != 0) {
    // Starts true and is passed to the loader, which can clear it. Support lists are then switched
    // off in the global settings, so later configuration loads skip this branch too.
    bool supportList = true;
    m_flashTables.LoadSupportList(m_config.CODEBANK_VER, m_config.CONTROLLER_TYPE.str(), supportList);
    if (!supportList) g_ToolSettings.SUPPORTLISTEN = 0;
  }
  MakeLogFileName();
}

void CProductionToolDlg::SetLabelTexts() {
  const DWORD offset = g_ToolSettings.languageOffset;
  // Example: offset 3000 and base id 2001 load string 5001.
  for (const LabelText& l : kLabelTexts) SetDlgItemText(l.control, LoadStringRes(offset + l.baseId));
}

void CProductionToolDlg::SetPortLamp(int port, int index) {
  // Out-of-range ports and pictures are ignored, which also protects the array accesses below.
  if (port < 1 || port > kToolPortCount || index < 0 || index >= kLampCount) return;
  if (m_lampIndex[port].load() == index) return;
  m_lampIndex[port].store(static_cast<BYTE>(index));
  if (auto* lamp = static_cast<CStatic*>(GetDlgItem(m_tileIds[port].lamp)))
    lamp->SetBitmap(static_cast<HBITMAP>(m_lampBitmaps[index].GetSafeHandle()));
}

void CProductionToolDlg::ResetPortLamps() {
  for (int port = 1; port <= kToolPortCount; ++port) {
    if (auto* tile = static_cast<CStatic*>(GetDlgItem(kPortTileIds[port].tile)))
      tile->SetBitmap(static_cast<HBITMAP>(m_lampBitmaps[kLampTile].GetSafeHandle()));
  }
}

void CProductionToolDlg::ClearPortProgress(int port) {
  if (port < 1 || port > kToolPortCount) return;
  CWnd* tile = GetDlgItem(kPortTileIds[port].tile);
  if (tile == nullptr) return;
  CRect client;
  tile->GetClientRect(&client);
  CDC* dc = tile->GetDC();
  if (dc == nullptr) return;
  // For a client area of 100 by 60 this fills x from 6 to 94 and y from 54 to 60.
  dc->PatBlt(6, client.bottom - 6, client.Width() - 12, 6, BLACKNESS);
  tile->ReleaseDC(dc);
}

// Paints straight onto the screen in screen coordinates, so nothing remembers the bar and a
// repaint of the tile removes it. The last two arguments are distances up from the tile's bottom
// edge: 14 and 8 for the main bar, 20 and 14 for the second, which therefore sits directly above
// it. Callers check the port number first.
void CProductionToolDlg::PaintBar(int port, int percent, COLORREF colour, int topFromBottom, int bottomFromBottom) {
  CWnd* tile = GetDlgItem(kPortTileIds[port].tile);
  if (tile == nullptr) return;
  CRect window;
  CRect client;
  tile->GetWindowRect(&window);
  tile->GetClientRect(&client);
  const int border = (window.Width() - client.Width()) / 2;
  const int left = window.left + border;
  // With a window left of 300, a window width of 104 and a client width of 100, the border is 2,
  // the bar starts at 302 and 50 percent ends it at 352. The percentage is not clamped, so callers
  // must keep it within 0 to 100 for the bar to stay inside the tile.
  const int right = left + percent * client.Width() / 100;
  HDC screen = ::GetDC(nullptr);
  if (screen == nullptr) return;
  CDC* dc = CDC::FromHandle(screen);
  CBrush brush(colour);
  CBrush* oldBrush = dc->SelectObject(&brush);
  CGdiObject* oldPen = dc->SelectStockObject(NULL_PEN);
  dc->Rectangle(left, window.bottom - topFromBottom, right, window.bottom - bottomFromBottom);
  // The old pen and brush go back before the local brush is destroyed, because GDI does not delete
  // an object still selected into a device context.
  dc->SelectObject(oldPen);
  dc->SelectObject(oldBrush);
  ::ReleaseDC(nullptr, screen);
}

void CProductionToolDlg::DrawPortProgress(int port, int percent, COLORREF colour) {
  if (port < 1 || port > kToolPortCount) return;
  // A failed port keeps its last label and bar, because progress arriving after the error is
  // dropped here.
  if (g_RunFlags.runFinished != 0 || m_ports[port].nErrorCode != 0) return;
  char text[16];
  std::snprintf(text, sizeof text, "%d", percent);
  CString label(text);
  label += "%";
  SetDlgItemText(kPortTileIds[port].label, label);
  PaintBar(port, percent, colour, 14, 8);
}

void CProductionToolDlg::DrawPortSecondBar(int port, int percent, COLORREF colour) {
  if (port < 1 || port > kToolPortCount) return;
  if (g_RunFlags.runFinished != 0 || m_ports[port].nErrorCode != 0) return;
  PaintBar(port, percent, colour, 20, 14);
}

// State 0 leaves most controls alone and sets only those that need a start value. The Stop button
// is disabled there and not touched by states 1 and 2. Other values do nothing.
void CProductionToolDlg::EnableRunControls(int state) {
  auto enable = [this](int id, BOOL on) {
    if (CWnd* w = GetDlgItem(id)) w->EnableWindow(on);
  };
  switch (state) {
    case 0:
      for (int id : {IDC_TEST_CODE, IDC_RW_TEST, IDC_STOP, IDC_LLF}) enable(id, FALSE);
      enable(IDC_ADVANCE, g_ToolSettings.ScanDefault != 0 || g_ToolSettings.DefaultConfigEn != 0);
      break;
    case 1:
    case 2: {
      const BOOL on = state == 2;
      for (int id : kRunControls) enable(id, on);
      // A starting run always disables Advance. An ending run enables it only when the handler
      // does not hold the console; otherwise it stays disabled until UnlockControls.
      if (!on || !ConsoleLocked()) enable(IDC_ADVANCE, on);
      for (int port = 1; port <= kToolPortCount; ++port) enable(kPortTileIds[port].lamp, on);
      break;
    }
    default:
      break;
  }
}

void CProductionToolDlg::LockControls() {
  for (int id : kLockedButtons)
    if (CWnd* w = GetDlgItem(id)) w->EnableWindow(FALSE);
  // EnableRunControls reads this flag through ConsoleLocked, so the lock outlasts the end of a run
  // for the Advance button.
  SetHandlerFlags(kHandlerLocked);
}

// Enables every button of the list; the state each one had before the lock is not remembered.
void CProductionToolDlg::UnlockControls() {
  for (int id : kLockedButtons)
    if (CWnd* w = GetDlgItem(id)) w->EnableWindow(TRUE);
  ClearHandlerFlags(kHandlerLocked);
}

bool CProductionToolDlg::ConsoleLocked() { return (HandlerFlags() & kHandlerLocked) != 0; }

void CProductionToolDlg::DetectWindowsVersion() {
  OSVERSIONINFOEX ex{};
  // GetVersionEx tells the two record layouts apart by this size, so it must be set before the
  // call. If the extended record is refused the basic one is tried, and if both fail the code
  // stays 0.
  ex.dwOSVersionInfoSize = sizeof ex;
  int code = 0;
  if (GetVersionEx(&ex)) {
    code = WindowsVersionCodeOf(ex.dwPlatformId, ex.dwMajorVersion, ex.dwMinorVersion);
  } else {
    OSVERSIONINFO basic{};
    basic.dwOSVersionInfoSize = sizeof basic;
    if (GetVersionEx(&basic)) code = WindowsVersionCodeOf(basic.dwPlatformId, basic.dwMajorVersion, basic.dwMinorVersion);
  }
  m_windowsVersion = code;
  g_WindowsVersionCode = code;
  g_DeviceSettings.nWindowsVersion = code;
}

// Turns a configuration with the older extension into one the list can show: "Line1.ini" becomes
// "Line1.cfg". Only the first match of the search is considered, so one call converts at most one
// file.
void CProductionToolDlg::ConvertIniConfig() {
  const std::string folder = g_ToolSettings.CONFIGPATH;
  WIN32_FIND_DATA data{};
  HANDLE find = FindFirstFile((folder + "\\*.ini").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  // The search can be closed at once because the name is already in the data record.
  FindClose(find);
  const std::string name = data.cFileName;
  // The tool's own settings and counters stay; letter case is ignored so that "Default.ini" stays too.
  if (StartsWithNoCase(name, "default.ini") || StartsWithNoCase(name, "information")) return;
  // Keeps the subtraction below from wrapping around on a name shorter than its extension.
  if (name.size() < 4) return;
  const std::string from = folder + "\\" + name;
  const std::string to = folder + "\\" + name.substr(0, name.size() - 4) + ".cfg";
  // An existing .cfg of the same name is overwritten. The source is deleted only after the copy
  // succeeded, so a failed copy loses nothing.
  if (CopyFile(from.c_str(), to.c_str(), FALSE)) DeleteFile(from.c_str());
}

void CProductionToolDlg::ListConfigFiles() {
  // Converted first, so that the new .cfg file already appears in the list built below.
  ConvertIniConfig();
  auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_CONFIG_LIST));
  if (combo == nullptr) return;
  combo->ResetContent();
  WIN32_FIND_DATA data{};
  HANDLE find = FindFirstFile((std::string(g_ToolSettings.CONFIGPATH) + "\\*.cfg").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    // In a do-while loop continue goes to the condition, so the search still advances past the
    // folder.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    std::string title = data.cFileName;
    // Only the last extension is cut: "Line.1.cfg" is listed as "Line.1".
    const std::size_t dot = title.rfind('.');
    if (dot != std::string::npos) title.resize(dot);
    combo->AddString(title.c_str());
  } while (FindNextFile(find, &data));
  FindClose(find);
}

// Gathers the globals and members the configuration reader needs into one record, taken afresh for
// each read so that a changed selection or setting is seen.
ConfigEnvironment CProductionToolDlg::MakeConfigEnvironment() const {
  const TOOL_SETTINGS& s = g_ToolSettings;
  ConfigEnvironment env;
  env.configPath = s.CONFIGPATH;
  env.selectedConfigName = g_CurrentConfigName.str();
  env.startDirectory = g_WorkingDirectory;
  env.cbIniVer = s.CB_INI_VER;
  env.useIni = s.UseIni != 0;
  env.productLine = s.ProductLine;
  env.dateAppSn = s.DATEAPPSN != 0;
  env.pcNameAppSn = s.PCNAMEAPPSN != 0;
  env.opalixSeries = s.OPALIX_SERIES != 0;
  env.computerName = m_computerName.str();
  env.languageOffset = static_cast<int>(s.languageOffset);
  env.loadString = [](UINT id) { return LoadStringRes(id).str(); };
  // The callback keeps a copy of the window handle rather than the dialog pointer, and the box's
  // answer is not passed back.
  HWND owner = m_hWnd;
  env.messageBox = [owner](const char* text, const char* caption, UINT flags) {
    ::MessageBox(owner, text, caption, flags);
  };
  return env;
}

bool CProductionToolDlg::ReadConfigFile(const CString& name) {
  // Cleared before reading, so that values of the previous configuration do not survive a read
  // that fails or finds fewer keys.
  ClearConfigFields();
  ConfigSummary summary;
  // The leading :: is required: without it the name would resolve to this member function instead
  // of the free one.
  const bool read = ::ReadConfigFile(m_config, name, ConfigDialog::Main, MakeConfigEnvironment(), &summary);
  // A file that was read but held no value returns true from here while m_configUsable is false.
  // The summary is shown in either case, so after a failure the fields no longer show the previous
  // configuration.
  m_configUsable = read && summary.anyValue;
  ShowConfigSummary(summary);
  return read;
}

void CProductionToolDlg::ShowConfigSummary(const ConfigSummary& s) {
  // Holds pointers into the summary, not copies, which is fine because the table is used only
  // within this call.
  const std::pair<int, const std::string*> fields[] = {
      {IDC_SN_GEN, &s.snMode},
      {IDC_CURRENT, &s.maxCurrent},
      {IDC_LED, &s.ledSetting},
      {IDC_PASS, &s.pass},
      {IDC_FAIL, &s.fail},
      {IDC_PROD_LINE, &s.line},
      {IDC_VID, &s.vid},
      {IDC_PID, &s.pid},
      {IDC_VENDOR, &s.vendor},
      {IDC_PRODUCT, &s.product},
      {IDC_SN, &s.sn},
      {IDC_MAX_PROD_COUNT, &s.maxProductCount},
      {IDC_CARD_TYPE, &s.cardType},
  };
  for (const auto& [id, text] : fields) SetDlgItemText(id, text->c_str());
}

void CProductionToolDlg::LoadCounters() {
  ReadCounters(m_config);
  SetDlgItemText(IDC_PASS, m_config.PASS);
  SetDlgItemText(IDC_FAIL, m_config.FAIL);
  // The serial the next drive gets, not the configuration's own start (which a pass has moved past).
  SetDlgItemText(IDC_SN, m_config.SN);
}

void CProductionToolDlg::ReadComputerName(CString& text) {
  static const char* const kPath[] = {"SYSTEM", "ControlSet001", "Control", "ComputerName", "ComputerName"};
  // Slot 0 is the predefined root, and each opened key goes one slot further. When part n cannot
  // be opened, exactly the keys opened so far are closed at the end; the root is not among them.
  HKEY keys[6] = {HKEY_LOCAL_MACHINE};
  int opened = 0;
  for (const char* part : kPath) {
    if (RegOpenKeyEx(keys[opened], part, 0, KEY_READ, &keys[opened + 1]) != ERROR_SUCCESS) break;
    ++opened;
  }
  // If any key or the value cannot be read, the text keeps what the caller had in it.
  if (opened == 5) {
    char value[101] = {};
    // One byte less than the buffer, whose last byte stays zero, so the text is terminated even
    // when the stored value is not. A longer value makes the query fail.
    DWORD size = 100;
    DWORD type = 0;
    if (RegQueryValueEx(keys[5], "ComputerName", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size) ==
        ERROR_SUCCESS)
      text = value;
  }
  for (int i = opened; i >= 1; --i) RegCloseKey(keys[i]);
}

void CProductionToolDlg::OnPaint() {
  if (IsIconic())
    platform::ui::PaintMinimizedIcon(*this, m_hIcon);
  else
    CDialog::OnPaint();
}

HCURSOR CProductionToolDlg::OnQueryDragIcon() { return m_hIcon; }

void CProductionToolDlg::OnDestroy() {
  // The scan thread must be gone before the window is, since its passes write to the controls. The
  // ports are closed last, when no scan pass can be using them any more.
  EndScanThread();
  CDialog::OnDestroy();
  CloseAllPorts();
}

HBRUSH CProductionToolDlg::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
  HBRUSH brush = CDialog::OnCtlColor(dc, wnd, ctlColor);
  const int id = wnd ? wnd->GetDlgCtrlID() : 0;
  // Relies on the sixteen percent labels having consecutive ids. A missing window gives id 0 and
  // keeps the default colours; the base class's brush is returned in both cases.
  if (id >= IDC_PORT1_PERCENT && id <= IDC_PORT16_PERCENT) {
    dc->SetTextColor(RGB(255, 0, 0));
    dc->SetBkColor(RGB(255, 255, 255));
  }
  return brush;
}

// Draws a half-length red bar on port 1, subject to the checks in DrawPortProgress: nothing
// appears while the run-finished flag is set or the port has an error.
void CProductionToolDlg::OnTestButton() { DrawPortProgress(1, 50, RGB(255, 0, 0)); }

void CProductionToolDlg::OnTogglePortRows() {
  CRect window;
  GetWindowRect(&window);
  // The new height is derived from the current one, so the flag and the size must change together:
  // 530 becomes 700, and the next click gives 530 again. The top left corner stays where it is.
  const int height = m_portRowsShown ? window.Height() - kPortRowHeight : window.Height() + kPortRowHeight;
  m_portRowsShown = !m_portRowsShown;
  ::SetWindowPos(m_hWnd, HWND_TOP, window.left, window.top, window.Width(), height, SWP_SHOWWINDOW);
  UpdateData();
}
