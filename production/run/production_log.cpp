// The production log: one text file per configuration load in the log folder, a line per event
// with the time of day, and the builders of the step-result lines.
#include "production/run/production_log.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "platform/ui/message_box.h"
#include "platform/win/mfc_files.h"
#include "platform/win/time_info.h"

namespace {

// Port 16 gives "<<< USB 16 >>> : ", 17 characters, and even the longest int stays within the 32
// bytes.
std::string Prefix(int port) {
  char text[32];
  std::snprintf(text, sizeof text, "<<< USB %i >>> : ", port);
  return text;
}

struct StatusText {
  int status;
  const char* text;
};

// The text of a status; `other` for a status the table does not hold.
template <std::size_t N>
const char* TextOf(const StatusText (&table)[N], int status, const char* other = "") {
  // The size N comes from the array itself, so a row can be added to a table without changing a
  // count. The first match wins.
  for (const StatusText& s : table)
    if (s.status == status) return s.text;
  return other;
}

}  // namespace

// The folder buffer, the output switch and the semaphore are borrowed and must outlive the log;
// only the message box function is owned.
CProductionLog::CProductionLog(const char* workingDirectory, const BYTE& outputLog, CSemaphore& lineLock,
                               MessageBoxFn messageBox)
    : m_workingDirectory(workingDirectory), m_outputLog(outputLog), m_lineLock(lineLock),
      m_messageBox(std::move(messageBox)) {}

// Has to run before the first line is logged: until then the name is empty and the path ends at
// the folder, which cannot be opened as a file.
void CProductionLog::MakeLogFileName() {
  char date[16] = {};
  char time[16] = {};
  _strdate(date);  // MM/DD/YY
  _strtime(time);  // hh:mm:ss
  std::lock_guard lock(m_logMutex);
  std::memset(m_logFileName, 0, sizeof m_logFileName);
  // Slashes and colons are not allowed in Windows file names, so the fields are cut out by offset
  // (year at 6, month at 0, day at 3) and joined with hyphens; 14:05:09 becomes "(Time 14-05-09)".
  // The name takes 29 characters plus the terminator, which leaves little room in the 32-byte
  // member.
  std::snprintf(m_logFileName, sizeof m_logFileName, "20%.2s-%.2s-%.2s(Time %.2s-%.2s-%.2s).LOG", date + 6, date,
                date + 3, time, time + 3, time + 6);
}

// Returns a copy made under the lock, so a caller never reads the buffer while MakeLogFileName
// rewrites it.
std::string CProductionLog::LogFileName() const {
  std::lock_guard lock(m_logMutex);
  return m_logFileName;
}

// The file lies inside the log folder: the folder name gets its separator.
std::string CProductionLog::LogFilePath() const {
  return std::string(m_workingDirectory) + "\\log\\" + LogFileName();
}

// Step-start lines go out under the log-line lock; after 6 s without it the line is written anyway.
void CProductionLog::LogStepStart(const char* format, int port) {
  // Only step-start lines depend on this switch; OpenPortLog itself does not look at it.
  if (m_outputLog == 0) return;
  CSingleLock lock(&m_lineLock, FALSE);
  const BOOL locked = lock.Lock(6000);
  char line[64];
  // A line longer than 63 characters is cut. The format must take exactly one int, the port.
  std::snprintf(line, sizeof line, format, port);
  OpenPortLog(line);
  // After a timeout this thread holds nothing, so there is nothing to give back.
  if (locked) lock.Unlock();
}

// Opens, appends and closes for each line, so no text waits in a buffer between events. The
// result-line writers ignore the return value; a loss is remembered in m_logUnwritten instead.
bool CProductionLog::OpenPortLog(const CString& text) {
  // Must stay outside the locked block: LogFileName takes the same m_logMutex, which is not
  // recursive, so calling it with the lock held would hang.
  const std::string path = LogFilePath();
  char time[16] = {};
  _strtime(time);
  bool written = false;
  {
    // The block ends before the message box below, so an open box does not hold up the lines of
    // other threads.
    std::lock_guard lock(m_logMutex);
    CStdioFile file;
    // The first open takes only an existing file and keeps its content; the second creates the
    // file for the first line under a new name.
    if (file.Open(path.c_str(), CFile::modeWrite | CFile::modeNoTruncate | CFile::typeText) ||
        file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeText)) {
      try {
        // A freshly opened file starts at position 0, where the write would go over the oldest
        // lines.
        file.SeekToEnd();
        file.WriteString((std::string(time) + "         " + text.str() + "\n").c_str());
        // Closing flushes the buffered text and can fail as well, so the line counts as written
        // only after it.
        file.Close();
        written = true;
      } catch (...) {
        // Abort closes the file without throwing, so the failure ends here and the line is
        // reported as lost.
        file.Abort();
      }
    }
  }
  if (!written) {
    m_logUnwritten = true;
    // An empty std::function would throw when called, hence the test.
    if (m_messageBox) m_messageBox(" open log file fail ", "Info", MB_ICONERROR);
  }
  return written;
}

// After a line was lost the log says so once it takes lines again; until then no run starts.
bool CProductionLog::LogWritesAgain() {
  if (!m_logUnwritten.load()) return true;
  // If this line fails too, OpenPortLog sets the flag and shows its box again, and the next call
  // tries once more. Ordinary lines that succeed do not clear the flag.
  if (!OpenPortLog("Lines of this log were lost: the file could not be written")) return false;
  m_logUnwritten = false;
  return true;
}

void CProductionLog::WriteFormatResultLine(int port, const PORT_RECORD& record) {
  static const StatusText kTexts[] = {{-2, "Didn't format disk because error raised in prior step"},
                                      {-1, "Ignore to format disk."},
                                      {0, "Format logic disk done"},
                                      {1, "Disk name is invalid"},
                                      {2, "Format logic disk fail"}};
  // A status outside the table leaves only the port prefix on the line. Port 3 with status 2 logs
  // "<<< USB 3 >>> : Format logic disk fail".
  OpenPortLog((Prefix(port) + TextOf(kTexts, record.nFormatResult)).c_str());
}

void CProductionLog::WriteCodeSwapResultLine(int port, const PORT_RECORD& record,
                                             std::span<const CODESWAP_IMAGE> images) {
  static const StatusText kTexts[] = {{-3, "Do not update CodeSwap data because error raised in prior step"},
                                      {-2, "No code swap file is loaded"},
                                      {-1, "Error: Open USB fail"},
                                      {0, "Pass:  Update code swap OK"},
                                      {1, "verify code swap data fail after writing"},
                                      {2, "Erase code swap block fail"},
                                      {3, "Write code swap data fail"},
                                      {4, "Read code swap data fail"}};
  // The version text is the name of the port's code-swap image (empty when none was loaded).
  const int index = record.nCodeSwapIndex;
  // The sign is tested before the cast, since -1 as a size_t would be a huge number. An index
  // outside the span gives no image and the line ends in "(CodeSwap Ver: )".
  const CODESWAP_IMAGE* image =
      index >= 0 && static_cast<std::size_t>(index) < images.size() ? &images[index] : nullptr;
  // strnlen stops at the array's end, so a name that fills szName without a terminator is still
  // read within bounds.
  const std::string version =
      image && image->bLoaded ? std::string(image->szName, strnlen(image->szName, sizeof image->szName)) : "";
  OpenPortLog(
      (Prefix(port) + TextOf(kTexts, record.nCodeSwapResult) + " (CodeSwap Ver: " + version + ")").c_str());
}

void CProductionLog::WriteUBlockResultLine(int port, const PORT_RECORD& record) {
  static const StatusText kTexts[] = {
      {-3, "Error: Open USB fail"},
      {-2, "NA:    Didn't update U BLOCK 1 data because error raised in prior step"},
      {-1, "NA:    Don't update U BLOCK 1 data because user stop"},
      {0, "Pass:  Update U BLOCK 1 OK"},
      {1, "Error: Write U BLOCK 1 Fail"},
      {2, "Error: Read U BLOCK 1 Fail"}};
  OpenPortLog((Prefix(port) + TextOf(kTexts, record.nParamBlockResult)).c_str());
}

void CProductionLog::WriteLlfResultLine(int port, const PORT_RECORD& record) {
  static const StatusText kTexts[] = {{-2, "NA:    Don't run LLF because error raised in prior step"},
                                      {-1, "NA:    Don't run LLF because user stop it"},
                                      {0, "Pass:  To run LLF OK"}};
  // Any status other than the three listed, 5 for instance, is logged as a failure.
  OpenPortLog((Prefix(port) + TextOf(kTexts, record.nLlfResult, "Error: To run LLF fail")).c_str());
}

void CProductionLog::WriteEraseGoodResultLine(int port, const PORT_RECORD& record) {
  static const StatusText kTexts[] = {
      {-3, "NA:    Don't run \"Erase all good blocks\" "},
      {-2, "NA:    Don't run \"Erase all good blocks\" because error raised in prior step"},
      {-1, "NA:    Don't run \"Erase all good blocks\" because user stop it"},
      {0, "Pass:  To run \"Erase all good blocks\" OK"}};
  OpenPortLog((Prefix(port) +
               TextOf(kTexts, record.nEraseGoodResult, "Error: To run \"Erase all good blocks\" fail"))
                  .c_str());
}

void CProductionLog::WriteFlashCheckResultLine(int port, const PORT_RECORD& record) {
  static const StatusText kTexts[] = {{-1, "Error: open usb fail"},
                                      {0, "Pass:  Skip to run flash read/write check"},
                                      {1, "Pass:  To run flash read/write ok"},
                                      {2, "Pass:  To run flash read/write ok but not finish yet"},
                                      {3, "Error: To check flash id error"}};
  // The outcome of the flash check is taken from nPortState, so the rows above follow that field's
  // values.
  OpenPortLog((Prefix(port) + TextOf(kTexts, record.nPortState)).c_str());
}

void CProductionLog::WriteCopyResultLine(int port, const PORT_RECORD& r) {
  static const StatusText kTexts[] = {{-1, "Ignore to copy file"},
                                      {0, "Copy file done"},
                                      {1, "Source directory is not exist"},
                                      {2, "Creat target directory fail"},
                                      {3, "Copy files fail"}};
  char counts[96];
  // The counts are shown only for a finished copy (0) or one that failed among the files (3); for
  // other results both print as 0, whatever the record holds.
  std::snprintf(counts, sizeof counts, ", Copied dir# = %i, copied file# = %i",
                r.nPreCopyResult == 0 || r.nPreCopyResult == 3 ? r.nCopiedDirs : 0,
                r.nPreCopyResult == 0 || r.nPreCopyResult == 3 ? r.nCopiedFiles : 0);
  OpenPortLog((Prefix(port) + TextOf(kTexts, r.nPreCopyResult) + counts).c_str());
}

// Each line is a separate OpenPortLog call, so lines of several ports can mix in the file; the
// prefix on each tells them apart.
void CProductionLog::WriteStartLines(int port, const PORT_RECORD& r, const CString& configName,
                                     const char* productionLine) {
  const std::string p = Prefix(port);
  char text[128];
  OpenPortLog((p + "Config Name is " + configName.str()).c_str());
  OpenPortLog((p + "Production line is " + productionLine).c_str());
  std::snprintf(text, sizeof text, "iCurrentDeviceIndex = %i ", port);
  OpenPortLog((p + text).c_str());
  OpenPortLog((p + r.szDevicePath).c_str());
  OpenPortLog((p + "SN==>" + r.szSerialNumber).c_str());
  // Each id is padded to two lower-case hex digits: 5 prints as 0x05.
  std::snprintf(text, sizeof text, "0x%02x-0x%02x-0x%02x-0x%02x-0x%02x", r.FlashIds[0], r.FlashIds[1], r.FlashIds[2],
                r.FlashIds[3], r.FlashIds[4]);
  OpenPortLog((p + "Flash ID ==> " + text).c_str());
  OpenPortLog((p + "Selected Part No. ==> " + r.strMatchedPartName.str()).c_str());
  std::snprintf(text, sizeof text, "%d", r.nFlashCount);
  OpenPortLog((p + "Number of Chips ==> " + text).c_str());
  OpenPortLog((p + "Flash Configuration ==> " + (r.nWordMode != 0 ? "WORD" : "BYTE") + " Mode").c_str());
}

void CProductionLog::WriteFrameLine(int kind) {
  if (kind == 0) OpenPortLog(("Start" + std::string(104, '-')).c_str());
  if (kind == 1) OpenPortLog(("End" + std::string(106, '-')).c_str());
}
