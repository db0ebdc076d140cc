/*
 * Writes a run's text log and shows the run's times on the dialog. The result functions turn a
 * port's stored result codes into sentences and pass them, behind the port's prefix, to
 * AppendLogLine(), which opens, extends and closes the file for each line. logFileName therefore
 * has to be set, by MakeLogFileName(), before the first line is logged. MarkRunStart() and
 * MarkRunEnd() take the times and prepare the lines that ShowStartTime() and ShowEndTime() log and
 * display, so a Mark call goes before its Show call.
 */
#include "singlechip/run_log.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/files.h"
#include "platform/win/mfc_files.h"
#include "platform/win/time_info.h"
#include "singlechip/config/error_codes.h"
#include "singlechip/mp_tool_dlg.h"

namespace {

std::string Prefix(int port) { return "<<< USB " + std::to_string(port) + " >>> : "; }

// fmt has to hold exactly two int conversions; a result longer than 95 characters is cut.
std::string Format(const char* fmt, int a, int b) {
  char text[96];
  std::snprintf(text, sizeof text, fmt, a, b);
  return text;
}

}  // namespace

std::string LogFileNameFor(int year, int month, int day, int hour, int minute, int second) {
  char name[40];
  // Taking the parts modulo 100 keeps two digits for each, so year 2031 gives 31 behind the fixed
  // 20. The time is written with dashes because a Windows file name cannot hold colons.
  std::snprintf(name, sizeof name, "20%02d-%02d-%02d(Time %02d-%02d-%02d).LOG", year % 100, month % 100, day % 100,
                hour % 100, minute % 100, second % 100);
  return name;
}

std::string TotalTimeText(double days) {
  // Times are kept to the millisecond: round there first, so that 59.5 s is not 59.4999... s.
  const std::int64_t ms = std::llround(days * 86400000.0);
  // The division truncates towards zero, so half a second is added away from zero first: 59500 ms
  // becomes 60000 and gives 60, 59499 ms gives 59, and -59500 ms gives -60. The length is negative
  // when the clock was set back during the run.
  const double seconds = static_cast<double>((ms + (ms < 0 ? -500 : 500)) / 1000);
  char text[48];
  // %g shows whole seconds without decimals up to 999999; from a million on it changes to exponent
  // form, such as 1e+06.
  std::snprintf(text, sizeof text, "%g Seconds", seconds);
  return text;
}

bool AppendLogLine(CMpToolV1Dlg& dlg, const std::string& text) {
  const std::string path = std::string(dlg.config.workingDirectory) + "\\" + dlg.logFileName;
  // OPEN_ALWAYS opens an existing log without emptying it and creates a missing one. The share
  // mode lets other programs read the log while it is open, but not write to it.
  HANDLE f = CreateFile(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    dlg.MessageBox(" open log file fail ", "Info", MB_ICONERROR);
    return false;
  }
  // A newly opened file is positioned at its start, so without this step the line would overwrite
  // the oldest ones.
  SetFilePointer(f, 0, nullptr, FILE_END);
  const std::string line = text + "\r\n";
  DWORD written = 0;
  WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(f);
  return true;
}

void LogPortHeader(int port, CMpToolV1Dlg& dlg) {
  const PORT_RECORD_V1& r = dlg.ports[port];
  const std::string p = Prefix(port);
  AppendLogLine(dlg, p + "Config Name is " + g_currentConfigName);
  AppendLogLine(dlg, p + "Production line is " + dlg.config.lineText);
  AppendLogLine(dlg, p + "iCurrentDeviceIndex = " + std::to_string(port) + " ");
  AppendLogLine(dlg, p + r.devicePath);
  // The length is bounded by the field's size, because a serial that fills the field has no
  // terminating zero.
  AppendLogLine(dlg, "<<< USB " + std::to_string(port) + " >>> : SN==>" +
                         std::string(r.serialNumber, strnlen(r.serialNumber, sizeof r.serialNumber)));
  char ids[40];
  std::snprintf(ids, sizeof ids, "0x%02x-0x%02x-0x%02x-0x%02x-0x%02x", r.flashIds[0], r.flashIds[1], r.flashIds[2],
                r.flashIds[3], r.flashIds[4]);
  AppendLogLine(dlg, p + "Flash ID ==> " + ids);
  std::string part;
  // Revision 0 uses the first flash table, any other value the second; LogCodeSwapResult() picks
  // its version text in the same way.
  const FLASH_TABLE_V1& table = dlg.flashTables[r.revision ? 1 : 0];
  // An index of 0xFFFFFFFF, or one past the table, leaves the part name empty. The test has to
  // come before names is indexed.
  if (r.entryIndex != 0xFFFFFFFFu && r.entryIndex < FLASH_TABLE_V1::kMaxEntries)
    part.assign(table.names[r.entryIndex], strnlen(table.names[r.entryIndex], FLASH_TABLE_V1::kNameSize));
  AppendLogLine(dlg, p + "Selected Part No. ==> " + part);
  AppendLogLine(dlg, p + "Number of Chips ==> " + std::to_string(static_cast<int>(r.chipCount)));
  AppendLogLine(dlg, p + "Flash Configuration ==> " + (r.interleave ? "WORD" : "BYTE") + " Mode");
}

void LogReadWriteCheckResult(int port, CMpToolV1Dlg& dlg) {
  const char* text = "";
  // A code without a case leaves the text empty, so the line holds just the port's prefix.
  switch (dlg.ports[port].checkResult) {
    case 0: text = "Pass:  Skip to run flash read/write check"; break;
    case 3: text = "Error: To check flash id error"; break;
    case -1: text = "Error: open usb fail"; break;
  }
  AppendLogLine(dlg, Prefix(port) + text);
}

void LogEraseGoodBlocksResult(int port, CMpToolV1Dlg& dlg) {
  const std::string q = "\"Erase all good blocks\"";
  std::string text;
  // Result codes have a meaning per step: -1 is a stop by the user here, but a failed open in
  // LogReadWriteCheckResult() and LogCodeSwapResult(). Values cannot be passed from one step's
  // field to another's.
  switch (dlg.ports[port].eraseResult) {
    case 0: text = "Pass:  To run " + q + " OK"; break;
    case -3: text = "NA:    Don't tun " + q + " "; break;
    case -2: text = "NA:    Don't tun " + q + " because error raised in prior step"; break;
    case -1: text = "NA:    Don't run " + q + " because user stop it"; break;
    default: text = "Error: To run " + q + " fail"; break;
  }
  AppendLogLine(dlg, Prefix(port) + text);
}

void LogLlfResult(int port, CMpToolV1Dlg& dlg) {
  const char* text;
  switch (dlg.ports[port].llfResult) {
    case 0: text = "Pass:  To run LLF OK"; break;
    case -1: text = "NA:    Don't run LLF because user stop it"; break;
    case -2: text = "NA:    Don't run LLF because error raised in prior step"; break;
    default: text = "Error: To run LLF fail"; break;
  }
  AppendLogLine(dlg, Prefix(port) + text);
}

void LogUBlockResult(int port, CMpToolV1Dlg& dlg) {
  const char* text = "";
  switch (dlg.ports[port].uBlockResult) {
    case 0: text = "Pass:  Update U BLOCK 1 OK"; break;
    case 1: text = "Error: Write U BLOCK 1 Fail"; break;
    case -3: text = "Error: Open USB fail"; break;
    case -2: text = "NA:    Didn't update U BLOCK 1 data because error raised in prior step"; break;
    case -1: text = "NA:    Don't update U BLOCK 1 data because user stop"; break;
  }
  AppendLogLine(dlg, Prefix(port) + text);
}

void LogCodeSwapResult(int port, CMpToolV1Dlg& dlg) {
  const char* text = "";
  switch (dlg.ports[port].codeSwapResult) {
    case 0: text = "Pass:  Update code swap OK"; break;
    case 1: text = "verify code swap data fail after writing"; break;
    case 2: text = "Erase code swap block fail"; break;
    case 3: text = "Write code swap data fail"; break;
    case 4: text = "Read code swap data fail"; break;
    case -3: text = "Do not update CodeSwap data because error raised in prior step"; break;
    case -2: text = "No code swap file is loaded"; break;
    case -1: text = "Error: Open USB fail"; break;
  }
  const std::string& version = dlg.codeSwapVersions[dlg.ports[port].revision ? 1 : 0];
  AppendLogLine(dlg, Prefix(port) + text + " (CodeSwap Ver: " + version + ")");
}

void LogFormatResult(int port, CMpToolV1Dlg& dlg) {
  const char* text = "";
  switch (dlg.ports[port].formatResult) {
    case 0: text = "Format logic disk done"; break;
    case 1: text = "Disk name is invalid"; break;
    case 2: text = "Format logic disk fail"; break;
    case -2: text = "Didn't format disk because error raised in prior step"; break;
    case -1: text = "Ignore to format disk."; break;
  }
  AppendLogLine(dlg, Prefix(port) + text);
}

void LogPreCopyResult(int port, CMpToolV1Dlg& dlg) {
  const PORT_RECORD_V1& r = dlg.ports[port];
  const std::string counts = Format(", Copied dir# = %i, copied file# = %i", static_cast<int>(r.copiedFolders),
                                    static_cast<int>(r.copiedFiles));
  const std::string none = ", Copied dir# = 0, copied file# = 0";
  std::string text;
  // Only codes 0 and 3 print the record's counters. The other codes print fixed zeros, whatever
  // the counters hold.
  switch (r.preCopyResult) {
    case 0: text = "Copy file done" + counts; break;
    case 3: text = "Copy files fail" + counts; break;
    case 1: text = "Source directory is not exist" + none; break;
    case 2: text = "Creat target directory fail" + none; break;
    case -1: text = "Ignore to copy file" + none; break;
    default: text = none; break;
  }
  AppendLogLine(dlg, Prefix(port) + text);
}

bool& FormatOkFlag() {
  // Kept per thread because several port workers can be formatting at the same time. The callback
  // has no parameter for a port, so the flag is how its outcome gets back to the thread that
  // started the format.
  thread_local bool ok = false;
  return ok;
}

BOOL FormatExCallback(int command, DWORD, void* argument) {
  FormatOkFlag() = true;
  // Command 11 brings a pointer to a result byte, and 0 there means failure. A later call would
  // set the flag to true again, so the last call decides.
  if (command == 11 && argument && !*static_cast<const unsigned char*>(argument)) FormatOkFlag() = false;
  return TRUE;
}

namespace {

// Local time as days since the epoch, for the run's length.
double Days(const SYSTEMTIME& t) { return static_cast<double>(platform::UnixMsFromSystemTime(t)) / 86400000.0; }

std::string RunLine(const SYSTEMTIME& t) {
  char text[80];
  std::snprintf(text, sizeof text, "<<< ----- >>> : %02u/%02u/%02u  %02u:%02u:%02u", t.wMonth, t.wDay, t.wYear % 100u,
                t.wHour, t.wMinute, t.wSecond);
  return text;
}

// For the dialog: the year comes first, with four digits. RunLine() writes month, day and a
// two-digit year for the log, so the two texts are not interchangeable.
std::string Shown(const SYSTEMTIME& t) {
  char text[48];
  std::snprintf(text, sizeof text, "%04u/%02u/%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  return text;
}

}  // namespace

void CMpToolV1Dlg::MakeLogFileName() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  // The name is exact to one second, so two calls within the same second give one name, and
  // AppendLogLine() continues the same file.
  const std::string name = LogFileNameFor(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
  std::snprintf(logFileName, sizeof logFileName, "%s", name.c_str());
}

void CMpToolV1Dlg::MarkRunStart() {
  GetLocalTime(&startTime);
  startTimeValid = true;
  startLine = RunLine(startTime);
}

void CMpToolV1Dlg::MarkRunEnd() {
  GetLocalTime(&endTime);
  endTimeValid = true;
  endLine = RunLine(endTime);
}

void CMpToolV1Dlg::ShowStartTime() {
  AppendLogLine(*this, startLine);
  SetDlgItemText(1140, startTimeValid ? Shown(startTime).c_str() : "");
}

void CMpToolV1Dlg::ShowEndTime() {
  AppendLogLine(*this, endLine);
  SetDlgItemText(1141, endTimeValid ? Shown(endTime).c_str() : "");
  // Needs both times, so MarkRunStart() and MarkRunEnd() have to run before this.
  SetDlgItemText(1142, TotalTimeText(Days(endTime) - Days(startTime)).c_str());
}

bool CMpToolV1Dlg::LoadErrorCodeList() {
  auto* list = static_cast<CComboBox*>(GetDlgItem(1093));
  if (!list) return false;
  // Emptied first, so that loading again does not list the codes twice.
  list->ResetContent();
  std::vector<std::string> lines;
  if (!ReadErrorCodeLines(std::string(g_workingDirectory) + "\\ErrorCodes.txt", lines)) {
    // On failure the message takes the place of the codes as the selected row, so the combo box
    // itself shows what went wrong.
    list->AddString("Load error code table fail");
    list->SetCurSel(0);
    return false;
  }
  for (const std::string& text : lines) list->AddString(text.c_str());
  list->SetCurSel(0);
  return true;
}
