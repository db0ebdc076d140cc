#include "production/run/production_tool_dlg.h"

#include <cstdio>
#include <cstring>

#include "platform/win/files.h"
#include "platform/win/registry.h"
#include "platform/win/time_info.h"
#include "production/config/counters.h"
#include "production/config/tool_settings.h"
#include "production/device/handler_protocol.h"
#include "production/device/topology.h"
#include "production/run/app_globals.h"

namespace {

// Label and button texts of dialog 102: control id and base string id.
struct LabelText {
  int control;
  UINT baseId;
};
constexpr LabelText kLabelTexts[] = {
    {1331, 2000}, {1332, 2001}, {1333, 2002}, {1334, 2003}, {1335, 2004}, {1336, 2005}, {1337, 2006},
    {1338, 2007}, {1339, 2008}, {1340, 2009}, {1341, 2010}, {1342, 2011}, {1343, 2012}, {1344, 2013},
    {1394, 2077}, {1345, 2014}, {1346, 2015}, {1349, 2018}, {1350, 2019}, {1351, 2021}, {1352, 2023},
    {1353, 2024}, {1354, 2025}, {1206, 2026}, {1010, 2027}, {1023, 2028}, {1, 2031},    {1042, 2032},
    {1261, 2033}, {1355, 2029}, {1356, 2030}, {1430, 2057}, {1158, 2178}, {1347, 2016}, {1348, 2017},
};

// Controls whose enabled state follows a run (EnableRunControls 1 and 2), besides the lamps and 1042.
constexpr int kRunControls[] = {1002, 1011, 1152, 1007, 1008, 1012, 1024, 1023, 1206};
// Buttons of the automatic handler's lock.
constexpr int kLockedButtons[] = {1, 1042, 1206, 1023, 1010, 1261};

constexpr int kPortRowHeight = 170;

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
    if (key < 0 || key > 0xFFFF) return -1;
    auto it = map.find(static_cast<WORD>(key));
    return it == map.end() ? -1 : it->second;
  };
  int line;
  if (secondaryCode == 99) {
    line = lineOf(99);
  } else if (code == 86 || code == 87) {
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
  if (minor == 1) return 2;
  return 0;
}

BEGIN_MESSAGE_MAP(CProductionToolDlg, CDialog)
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_BN_CLICKED(1008, &CProductionToolDlg::OnNoAction)
  ON_BN_CLICKED(1012, &CProductionToolDlg::OnNoAction)
  ON_BN_CLICKED(1024, &CProductionToolDlg::OnNoAction)
  ON_WM_DESTROY()
  ON_BN_CLICKED(1026, &CProductionToolDlg::OnTestButton)
  ON_STN_CLICKED(1072, &CProductionToolDlg::OnNoAction)
  ON_STN_CLICKED(1071, &CProductionToolDlg::OnNoAction)
  ON_STN_CLICKED(1264, &CProductionToolDlg::OnNoAction)
  ON_CBN_SELCHANGE(1002, &CProductionToolDlg::OnNoAction)
  ON_CBN_SELCHANGE(1093, &CProductionToolDlg::OnNoAction)
  ON_BN_CLICKED(1261, &CProductionToolDlg::OnTogglePortRows)
  ON_WM_CTLCOLOR()
  ON_COMMAND(1306, &CProductionToolDlg::OnNoAction)
  ON_BN_CLICKED(1006, &CProductionToolDlg::OnRescanCommand)
  ON_BN_CLICKED(1101, &CProductionToolDlg::OnLedOff)
  ON_BN_CLICKED(1123, &CProductionToolDlg::OnAutoScan)
  ON_BN_CLICKED(1152, &CProductionToolDlg::OnScan)
  ON_BN_CLICKED(1158, &CProductionToolDlg::OnLanguageSwitch)
  ON_BN_CLICKED(1007, &CProductionToolDlg::OnTestCode)
  ON_BN_CLICKED(1042, &CProductionToolDlg::OnAdvance)
END_MESSAGE_MAP()

CProductionToolDlg::CProductionToolDlg(CWnd* parent) : CDialog(IDD_PRODUCTION_TOOL, parent) {
  m_hIcon = AfxGetApp() ? AfxGetApp()->LoadIcon(IDR_MAINFRAME) : LoadIcon(nullptr, MAKEINTRESOURCE(IDR_MAINFRAME));
  g_RunFlags.runActive = 0;
  g_RunFlags.stopRequest = 0;
  g_RunFlags.runningPortCount = 0;
  ResetHandlerState();
  m_scanEndEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  m_drivesFound = 0;
  InitializeCriticalSection(&m_driveLetterSection);
  m_flashTables.showStatus = [this](uint8_t code) { ShowStatusText(static_cast<int8_t>(code)); };
}

CProductionToolDlg::~CProductionToolDlg() {
  EndScanThread();
  if (m_scanEndEvent != nullptr) CloseHandle(m_scanEndEvent);
  DeleteCriticalSection(&m_driveLetterSection);
  FreeTestPattern();
  if (g_pMainDlg == this) g_pMainDlg = nullptr;
}

void CProductionToolDlg::DoDataExchange(CDataExchange* dx) { CDialog::DoDataExchange(dx); }

BOOL CProductionToolDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  g_pMainDlg = this;
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  ShowWindow(SW_SHOW);

  for (int port = 1; port <= kToolPortCount; ++port) m_tileIds[port] = kPortTileIds[port];
  m_portFont.CreateFont(28, 0, 0, 0, 700, TRUE, 0, 0, 0, 0, 0, 0, 0x20, "Arial");

  CheckDlgButton(1236, BST_CHECKED);

  m_drivesFound = 0;
  g_RunFlags.runInProgress = 0;
  g_RunFlags.runFinished = 1;
  for (int i = 0; i < kPortRecordCount; ++i) {
    m_portBusy[i] = 0;
    m_ledState[i] = 1;
  }

  m_ports.ResetAll();
  EnableRunControls(0);

  if (auto* progress = static_cast<CProgressCtrl*>(GetDlgItem(1000))) {
    progress->SetRange(0, 100);
    progress->SetPos(0);
  }
  if (auto* edit = static_cast<CEdit*>(GetDlgItem(1011))) {
    edit->SetLimitText(10);
    edit->SetWindowText("0");
  }

  const DWORD offset = g_ToolSettings.languageOffset;
  m_errorCodeFile = g_WorkingDirectory;
  m_errorCodeFile += offset == 3000   ? "\\ErrorCodes-TW.txt"
                     : offset == 6000 ? "\\ErrorCodes-PRC.txt"
                                      : "\\ErrorCodes-English.txt";
  m_errorCodeMap.clear();
  LoadErrorCodeTable(m_errorCodeMap, m_errorCodeFile);
  OpenErrorCodeFile();

  ReadComputerName(m_computerName);
  g_CurrentConfigName.Empty();
  ListConfigFiles();

  bool loaded = false;
  if (g_ToolSettings.ScanDefault != 0 || g_ToolSettings.DefaultConfigEn != 0) {
    std::string line;
    if (ReadCurrentConfigName(g_WorkingDirectory, line)) {
      auto* combo = static_cast<CComboBox*>(GetDlgItem(1117));
      const int count = combo ? combo->GetCount() : 0;
      for (int i = 0; i < count; ++i) {
        CString entry;
        combo->GetLBText(i, entry);
        if (StartsWithNoCase(entry.str(), line)) {
          combo->SetCurSel(i);
          g_CurrentConfigName = line;
          break;
        }
      }
    }
    loaded = ReadConfigFile("");
    if (loaded) {
      LoadCounters();
      std::memcpy(m_ports[1].FlashParamBlock, m_config.FLASH_PARA, sizeof m_config.FLASH_PARA);
      GetDlgItem(1152)->EnableWindow(TRUE);
      GetDlgItem(1023)->EnableWindow(TRUE);
      m_flashTables.LoadFlashListIndex(m_config.CODEBANK_VER, m_config.CONTROLLER_TYPE.str());
      if (g_ToolSettings.SUPPORTLISTEN != 0) {
        bool supportList = true;
        m_flashTables.LoadSupportList(m_config.CODEBANK_VER, m_config.CONTROLLER_TYPE.str(), supportList);
        if (!supportList) g_ToolSettings.SUPPORTLISTEN = 0;
      }
    }
  }
  if (!loaded) {
    GetDlgItem(1152)->EnableWindow(FALSE);
    GetDlgItem(1023)->EnableWindow(FALSE);
  }

  const int set = LampSetOf(offset);
  for (int i = 0; i < kLampCount; ++i) m_lampBitmaps[i].LoadBitmap(kLampBitmapIds[set][i]);
  ResetPortLamps();
  for (int port = 1; port <= kToolPortCount; ++port) {
    m_lampIndex[port] = kLampUnknown;
    SetPortLamp(port, kLampReady);
  }

  m_hAccel = LoadAccelerators(AfxGetInstanceHandle(), MAKEINTRESOURCE(IDR_ACCELERATORS));
  DetectWindowsVersion();
  InstallDriverOnStart();

  CheckDlgButton(1123, BST_CHECKED);
  OnAutoScan();

  FillTestPattern();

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

void CProductionToolDlg::SetLabelTexts() {
  const DWORD offset = g_ToolSettings.languageOffset;
  for (const LabelText& l : kLabelTexts) SetDlgItemText(l.control, LoadStringRes(offset + l.baseId));
}

void CProductionToolDlg::SetPortLamp(int port, int index) {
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
  dc->PatBlt(6, client.bottom - 6, client.Width() - 12, 6, BLACKNESS);
  tile->ReleaseDC(dc);
}

void CProductionToolDlg::PaintBar(int port, int percent, COLORREF colour, int topFromBottom, int bottomFromBottom) {
  CWnd* tile = GetDlgItem(kPortTileIds[port].tile);
  if (tile == nullptr) return;
  CRect window;
  CRect client;
  tile->GetWindowRect(&window);
  tile->GetClientRect(&client);
  const int border = (window.Width() - client.Width()) / 2;
  const int left = window.left + border;
  const int right = left + percent * client.Width() / 100;
  HDC screen = ::GetDC(nullptr);
  if (screen == nullptr) return;
  CDC* dc = CDC::FromHandle(screen);
  CBrush brush(colour);
  CBrush* oldBrush = dc->SelectObject(&brush);
  CGdiObject* oldPen = dc->SelectStockObject(NULL_PEN);
  dc->Rectangle(left, window.bottom - topFromBottom, right, window.bottom - bottomFromBottom);
  dc->SelectObject(oldPen);
  dc->SelectObject(oldBrush);
  ::ReleaseDC(nullptr, screen);
}

void CProductionToolDlg::DrawPortProgress(int port, int percent, COLORREF colour) {
  if (port < 1 || port > kToolPortCount) return;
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

void CProductionToolDlg::EnableRunControls(int state) {
  auto enable = [this](int id, BOOL on) {
    if (CWnd* w = GetDlgItem(id)) w->EnableWindow(on);
  };
  switch (state) {
    case 0:
      for (int id : {1007, 1008, 1010, 1024}) enable(id, FALSE);
      enable(1042, g_ToolSettings.ScanDefault != 0 || g_ToolSettings.DefaultConfigEn != 0);
      break;
    case 1:
    case 2: {
      const BOOL on = state == 2;
      for (int id : kRunControls) enable(id, on);
      if (!on || !ConsoleLocked()) enable(1042, on);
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
  SetHandlerFlags(kHandlerLocked);
}

void CProductionToolDlg::UnlockControls() {
  for (int id : kLockedButtons)
    if (CWnd* w = GetDlgItem(id)) w->EnableWindow(TRUE);
  ClearHandlerFlags(kHandlerLocked);
}

bool CProductionToolDlg::ConsoleLocked() { return (HandlerFlags() & kHandlerLocked) != 0; }

void CProductionToolDlg::DetectWindowsVersion() {
  OSVERSIONINFOEX ex{};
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

void CProductionToolDlg::ConvertIniConfig() {
  const std::string folder = g_ToolSettings.CONFIGPATH;
  WIN32_FIND_DATA data{};
  HANDLE find = FindFirstFile((folder + "\\*.ini").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  FindClose(find);
  const std::string name = data.cFileName;
  // The tool's own settings and counters stay; letter case is ignored so that "Default.ini" stays too.
  if (StartsWithNoCase(name, "default.ini") || StartsWithNoCase(name, "information")) return;
  if (name.size() < 4) return;
  const std::string from = folder + "\\" + name;
  const std::string to = folder + "\\" + name.substr(0, name.size() - 4) + ".cfg";
  if (CopyFile(from.c_str(), to.c_str(), FALSE)) DeleteFile(from.c_str());
}

void CProductionToolDlg::ListConfigFiles() {
  ConvertIniConfig();
  auto* combo = static_cast<CComboBox*>(GetDlgItem(1117));
  if (combo == nullptr) return;
  combo->ResetContent();
  WIN32_FIND_DATA data{};
  HANDLE find = FindFirstFile((std::string(g_ToolSettings.CONFIGPATH) + "\\*.cfg").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    std::string title = data.cFileName;
    const std::size_t dot = title.rfind('.');
    if (dot != std::string::npos) title.resize(dot);
    combo->AddString(title.c_str());
  } while (FindNextFile(find, &data));
  FindClose(find);
}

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
  HWND owner = m_hWnd;
  env.messageBox = [owner](const char* text, const char* caption, UINT flags) {
    ::MessageBox(owner, text, caption, flags);
  };
  return env;
}

bool CProductionToolDlg::ReadConfigFile(const CString& name) {
  ConfigSummary summary;
  const bool read = ::ReadConfigFile(m_config, name, ConfigDialog::Main, MakeConfigEnvironment(), &summary);
  ShowConfigSummary(summary);
  return read;
}

void CProductionToolDlg::ShowConfigSummary(const ConfigSummary& s) {
  const std::pair<int, const std::string*> fields[] = {
      {1068, &s.snMode}, {1091, &s.maxCurrent}, {1092, &s.ledSetting}, {1073, &s.pass},
      {1090, &s.fail},   {1066, &s.line},       {1069, &s.vid},        {1070, &s.pid},
      {1071, &s.vendor}, {1264, &s.product},    {1072, &s.sn},         {1094, &s.maxProductCount},
      {1096, &s.cardType},
  };
  for (const auto& [id, text] : fields) SetDlgItemText(id, text->c_str());
}

void CProductionToolDlg::LoadCounters() {
  ReadCounters(m_config);
  SetDlgItemText(1073, m_config.PASS);
  SetDlgItemText(1090, m_config.FAIL);
}

void CProductionToolDlg::ReadComputerName(CString& text) {
  static const char* const kPath[] = {"SYSTEM", "ControlSet001", "Control", "ComputerName", "ComputerName"};
  HKEY keys[6] = {HKEY_LOCAL_MACHINE};
  int opened = 0;
  for (const char* part : kPath) {
    if (RegOpenKeyEx(keys[opened], part, 0, KEY_READ, &keys[opened + 1]) != ERROR_SUCCESS) break;
    ++opened;
  }
  if (opened == 5) {
    char value[101] = {};
    DWORD size = 100;
    DWORD type = 0;
    if (RegQueryValueEx(keys[5], "ComputerName", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size) ==
        ERROR_SUCCESS)
      text = value;
  }
  for (int i = opened; i >= 1; --i) RegCloseKey(keys[i]);
}

void CProductionToolDlg::OnPaint() {
  if (IsIconic()) {
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    CRect rect;
    GetClientRect(&rect);
    const int x = (rect.Width() - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (rect.Height() - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc.GetSafeHdc(), x, y, m_hIcon);
  } else {
    CDialog::OnPaint();
  }
}

HCURSOR CProductionToolDlg::OnQueryDragIcon() { return m_hIcon; }

void CProductionToolDlg::OnDestroy() {
  EndScanThread();
  CDialog::OnDestroy();
  m_ports.CloseAllPorts();
}

HBRUSH CProductionToolDlg::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
  HBRUSH brush = CDialog::OnCtlColor(dc, wnd, ctlColor);
  const int id = wnd ? wnd->GetDlgCtrlID() : 0;
  if (id >= 1357 && id <= 1372) {
    dc->SetTextColor(RGB(255, 0, 0));
    dc->SetBkColor(RGB(255, 255, 255));
  }
  return brush;
}

void CProductionToolDlg::OnTestButton() { DrawPortProgress(1, 50, RGB(255, 0, 0)); }

void CProductionToolDlg::OnTogglePortRows() {
  CRect window;
  GetWindowRect(&window);
  const int height = m_portRowsShown ? window.Height() - kPortRowHeight : window.Height() + kPortRowHeight;
  m_portRowsShown = !m_portRowsShown;
  ::SetWindowPos(m_hWnd, HWND_TOP, window.left, window.top, window.Width(), height, SWP_SHOWWINDOW);
  UpdateData();
}
