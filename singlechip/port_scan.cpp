// The port scan of the main dialog: known drives kept while their tag stays, new drives taken on at
// their hub position and tagged, the device list and the EMPTY tiles; SCAN, auto scan, and the
// release of the tags after a run.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/ui/afx.h"
#include "platform/ui/message_loop.h"
#include "platform/ui/window_directory.h"
#include "platform/win/codepage.h"
#include "platform/win/files.h"
#include "platform/win/sync.h"
#include "platform/win/threads.h"
#include "singlechip/drive_info.h"
#include "singlechip/hub_walk.h"
#include "singlechip/mp_tool_dlg.h"
#include "singlechip/port_command.h"
#include "singlechip/port_error_codes.h"
#include "singlechip/res/resource.h"
#include "singlechip/res/resources.h"
#include "singlechip/startup_services.h"

namespace {

// First of three bytes: 0x55, 0x66 and the port number.
constexpr WORD kTagAddress = 0x1D5;

// Opened shared, since the port record may still hold its own handle to the same drive. The caller
// closes the result.
HANDLE OpenDrive(const char* path) {
  return CreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                    nullptr);
}

// The tag's port, 0 when the drive carries no tag; a port byte outside 1-16 counts as no tag.
int ReadTag(HANDLE* handle, bool* read) {
  // A return of 0 covers both a failed read and a missing tag; read tells them apart.
  PORT_COMMAND_V1 cmd;
  cmd.phDevice = handle;
  BYTE reply[512] = {};
  *read = ReadMemory(cmd, kTagAddress, reply) == 0;
  if (!*read || reply[0] != 'U' || reply[1] != 'f') return 0;
  return reply[2] >= 1 && reply[2] <= kPortCount ? reply[2] : 0;
}

// 0x55 and 0x66 are the 'U' and 'f' that ReadTag looks for. The writes are not checked: if they
// did not take, the next scan finds no tag and treats the drive as new.
void WriteTag(HANDLE* handle, int port) {
  PORT_COMMAND_V1 cmd;
  cmd.phDevice = handle;
  WriteRegister(cmd, 0x1D5, 0x55);
  WriteRegister(cmd, 0x1D6, 0x66);
  WriteRegister(cmd, 0x1D7, static_cast<BYTE>(port));
}

// Resetting the handle makes a second call harmless.
void ClosePortHandle(PORT_RECORD_V1& r) {
  if (r.handle != INVALID_HANDLE_VALUE) CloseHandle(r.handle);
  r.handle = INVALID_HANDLE_VALUE;
}

}  // namespace

// First drops the records whose drive is gone or has lost its tag, then looks for new drives by
// hub position. The order matters, because a port freed in the first pass can be filled in the
// second. Returns the number of drives, or -1 when a new QV4736AB drive cannot be opened for
// identification, which ends the scan at that port.
int CMpToolV1Dlg::ScanDevices() {
  foundCount = 0;
  for (int port = 1; port <= kPortCount; ++port) {
    PORT_RECORD_V1& r = ports[port];
    if (r.devicePath[0] == 0) continue;
    HANDLE fresh = OpenDrive(r.devicePath);
    bool read = false;
    if (fresh != INVALID_HANDLE_VALUE && ReadTag(&fresh, &read) != 0) {
      ++foundCount;
    } else {
      // An empty path is what marks a port as free, both for the second pass and for the EMPTY
      // tiles in ScanPorts.
      r.devicePath[0] = 0;
      ClosePortHandle(r);
    }
    if (fresh != INVALID_HANDLE_VALUE) CloseHandle(fresh);
  }

  HUB_PORT_TABLE table;
  BYTE letters[kHubSlots];
  MapHubPorts(&table, letters);

  for (int port = 1; port <= kPortCount; ++port) {
    // The letters count from 0 and the ports from 1; a zero letter means no drive at that
    // position.
    const char letter = static_cast<char>(letters[port - 1]);
    if (letter == 0) continue;
    BYTE inquiry[36] = {};
    if (InquiryByPath(letter, inquiry) != 0) continue;
    char path[8];
    std::snprintf(path, sizeof path, "\\\\.\\%c:", letter);
    HANDLE scan = OpenDrive(path);
    if (scan == INVALID_HANDLE_VALUE) continue;
    PORT_COMMAND_V1 cmd;
    cmd.phDevice = &scan;
    WORD chip = 0;
    const bool chipRead = ReadChipId(cmd, &chip) == 0;
    bool tagRead = false;
    const int tagged = ReadTag(&scan, &tagRead);
    // A tag whose record still has a path belongs to a drive the first pass already counted, so it
    // is skipped here. A tag without such a record, as after a restart of the program, does not
    // hold the drive back; it is taken on and tagged for its present port.
    if (!chipRead || (tagged != 0 && ports[tagged].devicePath[0] != 0) ||
        (chip != kChipQV4736AA && chip != kChipQV4736AB)) {
      CloseHandle(scan);
      continue;
    }
    PORT_RECORD_V1& r = ports[port];
    ++foundCount;
    std::snprintf(r.devicePath, sizeof r.devicePath, "%s", path);
    r.revision = chip == kChipQV4736AB ? 1 : 0;
    // Without the tag the next scan's first pass would drop this record again.
    WriteTag(&scan, port);
    SetTileState(port, kTileSample);
    SetPortLed(port, 100);
    if (chip == kChipQV4736AA) {
      ShowPortPicture(port);
    } else {
      // Opens the record's own handle beside scan. It is needed for the identify step and closed
      // right after it, while scan is closed on its own.
      if (!EnsurePortOpen(port)) {
        r.errorCode = kPortOpenFailed;
        r.checkResult = -1;
        CloseHandle(scan);
        return -1;
      }
      if (steps.identify) steps.identify(*this, port);
      ClosePortHandle(r);
      ShowPortOverlay(port, MatchedPartName(*this, port));
    }
    CloseHandle(scan);
  }
  // Record 0 has no drive; its path field carries the text for the first row of the device list.
  std::snprintf(ports[0].devicePath, sizeof ports[0].devicePath, "%s",
                foundCount != 0 ? "Not Select Yet" : "No USB device");
  return foundCount;
}

void CMpToolV1Dlg::RefreshDeviceList() {
  ScanDevices();
  if (auto* list = static_cast<CComboBox*>(GetDlgItem(IDC_DEVICE_LIST))) {
    list->ResetContent();
    for (int i = 0; i < kPortRecordCount; ++i)
      if (ports[i].devicePath[0] != 0) list->AddString(ports[i].devicePath);
    // Row 0 is record 0's text, so row 1 is the first drive found.
    list->SetCurSel(foundCount != 0 ? 1 : 0);
  }
  for (int id : {IDC_GET_INFO, IDC_RW_TEST, IDC_STOP, IDC_LLF})
    if (CWnd* w = GetDlgItem(id)) w->EnableWindow(foundCount != 0);
}

// Both callers hold runLock around this, which keeps a scan and a run from using the drives at the
// same time.
void CMpToolV1Dlg::ScanPorts() {
  RefreshDeviceList();
  for (int port = 1; port <= kPortCount; ++port) {
    if (ports[port].devicePath[0] != 0) continue;
    SetTileState(port, kTileEmpty);
    ShowPortPicture(port);
  }
}

void CMpToolV1Dlg::OnScan() {
  CWnd* scan = GetDlgItem(IDC_SCAN);
  if (scan && !scan->IsWindowEnabled()) return;
  // A run may hold the lock for long; after three seconds the request is dropped without a
  // message.
  if (WaitForSingleObject(runLock, 3000) != WAIT_OBJECT_0) return;
  ScanPorts();
  ReleaseSemaphore(runLock, 1, nullptr);
}

bool CMpToolV1Dlg::AutoScanChecked() { return IsDlgButtonChecked(IDC_AUTO_SCAN) == BST_CHECKED; }

void CMpToolV1Dlg::OnAutoScan() {
  if (AutoScanChecked()) {
    autoScanStop = false;
    StartAutoScan();
  } else {
    // Nothing waits here: the loop sees the flag between its short sleeps and the thread ends by
    // itself.
    autoScanStop = true;
  }
}

namespace {

// The dialog must outlive the thread; StopBackgroundThreads waits for its end.
DWORD AutoScanThreadProc(LPVOID param) {
  static_cast<CMpToolV1Dlg*>(param)->AutoScanLoop();
  return 0;
}

// A UTF-8 text in the machine's ANSI code page, as window titles are compared.
std::string AnsiText(const char8_t* utf8) {
  const char* text = reinterpret_cast<const char*>(utf8);
  WCHAR wide[64] = {};
  if (MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, 64) <= 0) return {};
  char ansi[128] = {};
  if (WideCharToMultiByte(CP_ACP, 0, wide, -1, ansi, sizeof ansi, nullptr, nullptr) <= 0) return {};
  return ansi;
}

// Closes every top-level window of that title, again while one is still there.
void CloseWindowsTitled(const char* title) {
  // The limit keeps a window that ignores the close request from holding the scan thread forever.
  for (int attempt = 0; attempt < 100; ++attempt) {
    HWND wnd = FindWindow(nullptr, title);
    if (wnd == nullptr) return;
    if (IsWindow(wnd)) {
      SendMessage(wnd, WM_CLOSE, 0, 0);
    } else {
      PostMessage(wnd, WM_CLOSE, 0, 0);
      Sleep(10);  // another program closes its window when it reads its messages
    }
  }
}

}  // namespace

bool CMpToolV1Dlg::StartAutoScan() {
  // One scanning thread at a time: a thread still finishing its last pass is waited for.
  if (autoScanThread) {
    WaitForSingleObject(autoScanThread, INFINITE);
    CloseHandle(autoScanThread);
    autoScanThread = nullptr;
  }
  autoScanStop = false;
  autoScanThread = CreateThread(nullptr, 0, &AutoScanThreadProc, this, 0, nullptr);
  return autoScanThread != nullptr;
}

void CMpToolV1Dlg::AutoScanLoop() {
  autoScanActive = true;
  do {
    // A zero timeout skips this pass when the lock is taken, so the thread stays free to notice a
    // stop.
    if (WaitForSingleObject(runLock, 0) == WAIT_OBJECT_0) {
      ScanPorts();
      ReleaseSemaphore(runLock, 1, nullptr);
      if (closeRemovalPopups)
        CloseWindowsTitled(chineseSystem ? AnsiText(u8"\u4E0D\u5B89\u5168\u7684\u79FB\u9664\u88DD\u7F6E").c_str()
                                         : "Unsafe Removal of Device");
    }
    // About one second between passes, cut into 100 ms steps so that a stop takes effect quickly.
    for (int i = 0; i < 10 && !autoScanStop; ++i) Sleep(100);
  } while (!autoScanStop);
  autoScanActive = false;
}

// Overwrites the first two tag bytes, so the next scan takes the drive on as new and identifies it
// again if it is a QV4736AB. The port number byte can stay, as ReadTag ignores it without the two
// before it. A port with an error keeps its tag and its record.
void CMpToolV1Dlg::ReleasePortAfterRun(int port) {
  PORT_RECORD_V1& r = ports[port];
  if (r.errorCode != 0) return;
  if (!EnsurePortOpen(port)) {
    r.errorCode = kPortOpenFailed;
    return;
  }
  if (steps.identify) steps.identify(*this, port);
  PORT_COMMAND_V1 cmd;
  cmd.phDevice = &r.handle;
  WriteRegister(cmd, 0x1D5, 0xFF);
  WriteRegister(cmd, 0x1D6, 0xFF);
  ClosePortHandle(r);
}

bool StartAutoScanThread(CMpToolV1Dlg& dlg) { return dlg.StartAutoScan(); }

void CMpToolV1Dlg::StopBackgroundThreads() {
  autoScanStop = true;
  if (autoScanThread) {
    // Polls and handles messages instead of blocking: the scan thread works on the dialog's
    // controls, and a window message sent from another thread waits until the owning thread takes
    // it. A plain wait could leave both stuck.
    while (WaitForSingleObject(autoScanThread, 0) == WAIT_TIMEOUT)
      platform::ui::WaitForMessages(platform::ui::kWorkerWaitMs);
    CloseHandle(autoScanThread);
    autoScanThread = nullptr;
  }
  while (runThreadsBusy > 0) platform::ui::WaitForMessages(platform::ui::kWorkerWaitMs);
  // The close request is repeated each round until the busy count is zero; the last call, with
  // false, comes after that.
  while (infoThreadsBusy > 0) {
    CloseDriveInfoWindows(this, true);
    platform::ui::WaitForMessages(platform::ui::kWorkerWaitMs);
  }
  CloseDriveInfoWindows(this, false);
}
