/*
 * Collects what is known about the drive in one port and shows it in a modal window on a separate
 * thread. A double click on a status tile starts the thread; it gathers the text under the main
 * dialog's run lock, releases the lock and only then opens the window. Open windows and closing
 * dialogs are kept in two lists under g_openInfoMutex, through which CloseDriveInfoWindows reaches
 * windows that belong to other threads.
 */
#include "singlechip/drive_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/win/sync.h"
#include "platform/win/threads.h"
#include "platform/win/time_info.h"
#include "singlechip/llf/llf_context.h"
#include "singlechip/mp_tool_dlg.h"
#include "singlechip/port_codeswap.h"
#include "singlechip/port_command.h"
#include "singlechip/port_identify.h"
#include "singlechip/res/resources.h"
#include "singlechip/show_info_dlg.h"

namespace {

constexpr DWORD kNoEntry = 0xFFFFFFFFu;
// Offsets within the 512-byte code-swap block. The name fills bytes 480 to 495 and the time stamp
// follows directly at 496.
constexpr int kNameAt = 480, kNameSize = 16, kTimeAt = 496;

void Append(std::string& text, const char* format, auto... args) {
  char line[160];
  // snprintf returns the length the full text would need, which can exceed the buffer. A result of
  // 200 therefore appends only the 159 characters really stored.
  const int n = std::snprintf(line, sizeof line, format, args...);
  if (n > 0) text.append(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
}

// A text field of the drive: up to its first zero byte and never past its width.
std::string Field(const BYTE* bytes, std::size_t width) {
  const auto* begin = reinterpret_cast<const char*>(bytes);
  return std::string(begin, static_cast<std::size_t>(std::find(begin, begin + width, '\0') - begin));
}

// The C runtime's form of a time: "Mon Dec 24 09:05:03 2007\n", English names whatever the locale.
std::string TimeText(DWORD seconds) {
  static const char* const kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm t = platform::MachineLocalTime(static_cast<std::time_t>(seconds));
  char out[40];
  std::snprintf(out, sizeof out, "%s %s %2d %02d:%02d:%02d %d\n", kDays[std::clamp(t.tm_wday, 0, 6)],
                kMonths[std::clamp(t.tm_mon, 0, 11)], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
  return out;
}

// Must hold before entryIndex is used on the table's names or values: it rules out the "no entry"
// mark as well as an index past the loaded entries or the array.
bool EntryMatched(const FLASH_TABLE_V1& table, DWORD entry) {
  return entry != kNoEntry && entry < table.entryCount && entry < DWORD(FLASH_TABLE_V1::kMaxEntries);
}

// The flash interface of a type-1 drive set up as the low-level format would, from the matched entry.
void ConfigureFlashInterface(const CMpToolV1Dlg& dlg, int port) {
  const PORT_RECORD_V1& r = dlg.ports[port];
  const FLASH_TABLE_V1& table = dlg.flashTables[r.revision != 0 ? 1 : 0];
  LLF_PARAMETER_PAGE page;
  // Bytes that neither the entry nor the two assignments below supply stay 0xFF.
  std::memset(page.bytes, 0xFF, sizeof page.bytes);
  if (EntryMatched(table, r.entryIndex)) {
    const DWORD n = std::min<DWORD>(table.largestValueCount, FLASH_TABLE_V1::kMaxValues);
    for (DWORD i = 0; i < n; ++i) page.bytes[i] = static_cast<BYTE>(table.values[r.entryIndex][i]);
  }
  page.bytes[509] = static_cast<BYTE>(r.interleave);
  page.bytes[511] = static_cast<BYTE>(r.chipCount);
  USB_PARAM_BLOCK paramBlock;
  BuildUBlockV1(dlg, port, paramBlock);
  LLF_CONTEXT context{};
  // The context is given the addresses of two local objects, so both must outlive it; it is freed
  // before they go out of scope.
  LlfInitContext(r.handle, &context, &page, &paramBlock);
  LlfReadFlashIds(&context);
  LlfFreeContext(&context);
}

// The lines read from the open drive: the code-swap block, then the USB parameter block. A read that
// fails ends the text there.
void AppendDriveLines(CMpToolV1Dlg& dlg, int port, std::string& text) {
  PORT_RECORD_V1& r = dlg.ports[port];
  if (!dlg.EnsurePortOpen(port)) return;
  if (r.engineType == 1) ConfigureFlashInterface(dlg, port);

  PORT_COMMAND_V1 cmd;
  // The command refers to the handle inside the port record and does not hold a copy.
  cmd.phDevice = &r.handle;
  DWORD address = kNoEntry;
  ReadCcValue(cmd, &address);
  r.codeSwapAddress = address;
  BYTE block[512];
  // Address 0 counts as no code-swap block. This return also skips the USB parameter lines further
  // down.
  if (address == 0 || ReadPhysical(cmd, address, block, sizeof block) != 0) return;
  Append(text, "CodeSwap: %02X %02X\r\n", block[510], block[511]);
  // The stamp is stored low byte first: 78 56 34 12 gives 0x12345678. Four bytes of 0xFF mean no
  // stamp, and the date line is left out.
  const DWORD stamped = DWORD(block[kTimeAt]) | DWORD(block[kTimeAt + 1]) << 8 | DWORD(block[kTimeAt + 2]) << 16 |
                        DWORD(block[kTimeAt + 3]) << 24;
  if (stamped != 0xFFFFFFFFu) text += "Production date and time: " + TimeText(stamped) + "\r\n";
  const bool nameErased = std::all_of(block + kNameAt, block + kNameAt + kNameSize, [](BYTE b) { return b == 0xFF; });
  if (block[kNameAt] != 0 && !nameErased) text += "Config Name: " + Field(block + kNameAt, kNameSize) + "\r\n";

  BYTE u[512];
  if (ReadInfoSector(cmd, 1, u) != 0) return;
  // The low byte comes first in the block, so the pair is printed in reverse: 5A 2C appears as "2C
  // 5A".
  Append(text, "VID: %02X %02X\r\n", u[3], u[2]);
  Append(text, "PID: %02X %02X\r\n", u[5], u[4]);
  text += "Vendor Name: " + Field(u + 6, 8) + "\r\n";
  text += "Product Name: " + Field(u + 77, 16) + "\r\n";
  text += "Revision: " + Field(u + 14, 4) + "\r\n";
  text += "Serial Number: " + Field(u + 18, 24) + "\r\n";
  // The byte counts units of 2 mA, so 250 stands for 500 mA.
  Append(text, "Max Current: %d mA\r\n", u[122] * 2);
  // The sector count is stored high byte first, unlike the stamp. 00 20 00 00 is 2097152 sectors,
  // or 1024 MB. The 64-bit type matters because 8388608 sectors already make 4 GB, too much for 32
  // bits.
  const unsigned long long sectors =
      (unsigned long long)u[60] << 24 | (unsigned long long)u[61] << 16 | (unsigned long long)u[62] << 8 | u[63];
  Append(text, "Real Density: %llu Bytes (%llu MB)\r\n", sectors * 512, sectors * 512 / 1048576);
}

// The information windows open per main dialog, so that closing the tool closes them too.
struct OpenInfo {
  CMpToolV1Dlg* owner;
  CDialog* window;
};
std::mutex g_openInfoMutex;
std::vector<OpenInfo> g_openInfo;
std::vector<CMpToolV1Dlg*> g_closingOwners;

// The caller must hold g_openInfoMutex.
bool Closing(CMpToolV1Dlg* owner) {
  return std::find(g_closingOwners.begin(), g_closingOwners.end(), owner) != g_closingOwners.end();
}

struct InfoStart {
  CMpToolV1Dlg* dlg;
  int port;
};

DWORD InfoThreadProc(LPVOID param) {
  const InfoStart start = *static_cast<InfoStart*>(param);
  delete static_cast<InfoStart*>(param);
  start.dlg->ShowPortInfo(start.port);
  // Comes last because the dialog must stay alive while this thread uses it; nothing touches the
  // dialog after the count drops.
  --start.dlg->infoThreadsBusy;
  return 0;
}

}  // namespace

void ShowDriveInfo(CMpToolV1Dlg* dlg, int port, std::string& text) {
  if (WaitForSingleObject(dlg->runLock, 3000) != WAIT_OBJECT_0) return;
  dlg->ScanPorts();
  OpenPortDevice(dlg, port);
  const PORT_RECORD_V1& r = dlg->ports[port];
  Append(text, "Controller Version: %s\r\n", r.revision == 1 ? "QV4736AB" : "QV4736AA");
  const FLASH_TABLE_V1& table = dlg->flashTables[r.revision != 0 ? 1 : 0];
  if (!EntryMatched(table, r.entryIndex)) {
    text += "Flash Part No.: No matched Flash Part No.\r\n";
  } else {
    text += "Flash Part No.: " +
            Field(reinterpret_cast<const BYTE*>(table.names[r.entryIndex]), FLASH_TABLE_V1::kNameSize) + "\r\n";
    Append(text, "Total Flash Size: %d MB\r\n", GetPortCapacityMb(*dlg, port));
  }
  for (int chip = 0; chip < 8; ++chip) {
    const BYTE* id = r.flashIds + chip * 5;
    Append(text, "Flash ID %d: 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X\r\n", chip + 1, id[0], id[1], id[2], id[3], id[4]);
  }
  AppendDriveLines(*dlg, port, text);
  // Failed reads in AppendDriveLines return to this function, so they reach the release too. A new
  // early return above would keep the run lock taken.
  ReleaseSemaphore(dlg->runLock, 1, nullptr);
}

void CMpToolV1Dlg::ShowPortInfo(int port) {
  if (ports[port].devicePath[0] == 0) return;
  std::string text;
  ShowDriveInfo(this, port, text);
  QV3412_SHOW_INFO_Dlg info(text);
  {
    std::lock_guard lock(g_openInfoMutex);
    // Checked under the same lock as the insertion, so a dialog marked as closing gets no new
    // entry in between.
    if (Closing(this)) return;
    g_openInfo.push_back({this, &info});
  }
  // The mutex is not held here; otherwise CloseDriveInfoWindows would wait for the very window it
  // has to end.
  info.DoModal();
  std::lock_guard lock(g_openInfoMutex);
  std::erase_if(g_openInfo, [&](const OpenInfo& o) { return o.window == &info; });
}

void CloseDriveInfoWindows(CMpToolV1Dlg* dlg, bool closing) {
  std::lock_guard lock(g_openInfoMutex);
  // Removing the dialog first keeps it in the list at most once, and a call without closing lifts
  // an earlier mark.
  std::erase(g_closingOwners, dlg);
  if (closing) g_closingOwners.push_back(dlg);
  for (const OpenInfo& o : g_openInfo)
    if (o.owner == dlg && o.window->GetSafeHwnd() != nullptr) o.window->EndDialog(IDCANCEL);
}

void CMpToolV1Dlg::OnTileDblClk(int port) {
  // Counted before the thread exists, so that its decrement cannot run first. The thread takes
  // over and deletes the start data; if creation fails, both steps are undone here.
  ++infoThreadsBusy;
  auto* start = new InfoStart{this, port};
  HANDLE thread = CreateThread(nullptr, 0, &InfoThreadProc, start, 0, nullptr);
  if (thread) {
    SetThreadPriority(thread, THREAD_PRIORITY_NORMAL);
    CloseHandle(thread);
  } else {
    delete start;
    --infoThreadsBusy;
  }
}

void CMpToolV1Dlg::OnStatusTileDblClicked(UINT id) {
  for (int port = 1; port <= kPortCount; ++port)
    if (kStatusTileIds[port] == static_cast<int>(id)) OnTileDblClk(port);
}
