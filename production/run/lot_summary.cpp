// The lot summary of the automatic handler's lots: D:\SUM\<lot>_<name>.txt, rewritten after every
// result report, and its copy in D:\summary.
#include "production/run/lot_summary.h"

#include <cstdio>
#include <iterator>
#include <string>
#include <utility>

#include "platform/ui/ui_types.h"
#include "platform/win/files.h"
#include "platform/win/threads.h"
#include "platform/win/time_info.h"
#include "production/config/atomic_file.h"
#include "production/device/handler_protocol.h"
#include "production/device/serial_link.h"
#include "production/run/error_codes.h"

std::string LotSummaryText(const std::string* lines, std::size_t lineCount, const std::function<DWORD(int)>& failures,
                           const std::function<void(std::string&, int)>& writeLabel) {
  std::string text;
  for (std::size_t i = 0; i < lineCount; ++i) text += lines[i] + "\r\n";
  for (int code = 1; code <= 255; ++code) {
    // The count is fetched once, so the test for zero and the printed number agree even if a
    // worker raises the counter in between.
    const DWORD count = failures(code);
    if (count == 0) continue;
    writeLabel(text, code);
    text += std::to_string(static_cast<int>(count)) + "\r\n";
  }
  return text + std::string(76, '<');
}

namespace {

// The date and the time are taken together in the constructor; the users below cut their pieces
// out by position, so the fixed MM/DD/YY and hh:mm:ss layouts matter.
struct LocalStamp {
  char date[16] = {};  // MM/DD/YY
  char time[16] = {};  // hh:mm:ss
  LocalStamp() {
    _strdate(date);
    _strtime(time);
  }
};

std::string LotStampText() {
  const LocalStamp now;
  char text[32];
  // Each %.2s takes two characters from its offset. With 03/25/24 and 14:05:09 the pieces are 24,
  // 03 and 25, which gives 2024/03/25 14:05:09. The century is fixed at 20.
  std::snprintf(text, sizeof text, "20%.2s/%.2s/%.2s %.8s", now.date + 6, now.date, now.date + 3, now.time);
  return text;
}

std::string LotNumber() { return LotField(1); }

std::string SummaryPath(const std::string& name) { return "D:\\SUM\\" + LotNumber() + "_" + name; }

}  // namespace

CLotSummary::CLotSummary(MessageBoxFn messageBox) : m_messageBox(std::move(messageBox)) {}

void CLotSummary::MakeSummaryFileName() {
  const LocalStamp now;
  char name[32];
  // The same moment as in LotStampText becomes 2024_03_25_14_05_09.txt: slashes and colons cannot
  // stand in a Windows file name.
  std::snprintf(name, sizeof name, "20%.2s_%.2s_%.2s_%.2s_%.2s_%.2s.txt", now.date + 6, now.date, now.date + 3,
                now.time, now.time + 3, now.time + 6);
  std::lock_guard lock(m_lotMutex);
  m_record.summaryName = name;
}

void CLotSummary::StampLotStartTime() {
  // The stamp is made before the lock is taken, so the mutex covers just the assignment.
  const std::string stamp = LotStampText();
  std::lock_guard lock(m_lotMutex);
  m_record.startTime = stamp;
}

void CLotSummary::StampLotEndTime() {
  const std::string stamp = LotStampText();
  std::lock_guard lock(m_lotMutex);
  m_record.endTime = stamp;
}

// Hands out a copy made under the lock; a reference would let the caller read the string while
// another thread replaces it.
std::string CLotSummary::SummaryFileName() const {
  std::lock_guard lock(m_lotMutex);
  return m_record.summaryName;
}

void CLotSummary::SetLotSerialRange(const std::string& start, const std::string& end) {
  std::lock_guard lock(m_lotMutex);
  // A text shorter than the limit, or an empty one, passes unchanged, since substr from position 0
  // accepts any length.
  m_record.serialStart = start.substr(0, kLotFieldSize - 1);
  m_record.serialEnd = end.substr(0, kLotFieldSize - 1);
}

void CLotSummary::SetLotSerialEnd(const std::string& serial) {
  std::lock_guard lock(m_lotMutex);
  m_record.serialEnd = serial.substr(0, kLotFieldSize - 1);
}

LOT_RECORD CLotSummary::Record() const {
  std::lock_guard lock(m_lotMutex);
  return m_record;
}

void CLotSummary::ReportLotSummaryWrite(bool written, bool again) {
  // The exchange stores the new state and returns the old one in a single step, so when several
  // threads report a failure at once only one of them sees the change from saved to unsaved. A
  // first failure shows the box, a second one only updates the status, and a second one with
  // `again` set shows the box once more.
  const bool before = m_unsaved.exchange(!written);
  if (written) return;
  // SummaryFileName releases the lot mutex before it returns, so the message box below never stays
  // open with the lock held.
  const std::string path = SummaryPath(SummaryFileName());
  UpdateStatus(("Lot summary not written: " + path + "\r\n").c_str());
  // A run that the unsaved summary refused ends as well: the operator has been told for that run.
  if (before && !again) return;
  m_messageBox((" update file(" + path + ") fail ").c_str(), "Info", MB_OK | MB_ICONERROR);
}

// The lot's summary is rewritten whole, so writing it again makes up for every write that failed.
bool CLotSummary::SaveUnsavedLotSummary(const LOT_SUMMARY_INPUTS& inputs) {
  // With nothing outstanding the disk is not touched and the run may go on.
  if (!m_unsaved.load()) return true;
  ReportLotSummaryWrite(WriteLotSummary(inputs), true);
  return !m_unsaved.load();
}

// Works from one snapshot of the record and one reading of the lot number, so the file, its copy
// and the text inside name the same lot even if the handler announces another meanwhile.
bool CLotSummary::WriteLotSummary(const LOT_SUMMARY_INPUTS& in) {
  const LOT_RECORD lot = Record();
  const std::string number = LotNumber();
  const std::string path = "D:\\SUM\\" + number + "_" + lot.summaryName;
  const std::string copy = "D:\\summary\\" + number + "_" + lot.summaryName;
  // This exact path arises when both the lot number and the file name are empty, that is, before
  // any lot. It counts as success, so no failure is reported for it.
  if (path == "D:\\SUM\\_") return true;
  // The lot number comes from the handler's line: it must not lead the file out of the folder.
  if (!IsSafeLotName(number.c_str())) return false;

  char totals[128];
  // With 95 passed and 5 failed the line reads Total 100, Pass 95, Fail 5; the total is computed
  // here and not counted separately.
  std::snprintf(totals, sizeof totals, "Total : %i     Pass : %i     Fail : %i", in.pass + in.fail, in.pass, in.fail);
  const std::string lines[] = {
      std::string(76, '>'),
      "Program Name : " + in.configName,
      "Test AP Ver : " + in.toolVersion,
      "OP NUM : " + LotField(0),
      "SUB_Lot : " + number,
      "PC NUM : " + LotField(2),
      "Handler NUM : " + LotField(3),
      "MID/OID(VID/PID) : " + in.vid + "/" + in.pid,
      "ROOT(H/W ver) : ",
      "F/W : " + in.codeBankVersion,
      "FLASH SETTING DATABASE : ",
      "ISP1 : ",
      "ISP2 : ",
      "ISP3 : ",
      "ISP4 : ",
      "Card ISP : ",
      "Controller type : " + in.controllerType,
      "Flash type : " + in.flashPartNumber,
      "Card Size : " + in.cardSize + " (MB)",
      "Start Time : " + lot.startTime,
      "End Time : " + lot.endTime,
      "Serial Number(Start) : " + lot.serialStart,
      "Serial Number(End) : " + lot.serialEnd,
      "Lock Password : ",
      std::string(76, '='),
      totals,
      "",
      std::string(76, '='),
  };
  // The file and its copy are replaced whole (a text file: CR LF line ends), so that a crash while
  // they are written leaves the previous summary, never a torn one.
  const std::string text = LotSummaryText(lines, std::size(lines), in.failures,
                                          [](std::string& summary, int code) { WriteErrorCountLine(summary, code); });
  // The main file decides the result, and the copy is attempted only once that file is in place.
  if (!prodcfg::ReplaceFileAtomically(path, text)) return false;
  prodcfg::ReplaceFileAtomically(copy, text);
  // A successful write keeps the calling thread for another second; the early returns above do
  // not.
  Sleep(1000);
  return true;
}

// Call it only while no summary is being written: a file in progress matches the pattern just as a
// left-over one does.
void CLotSummary::RemoveStaleSummaryCopies() {
  for (const char* folder : {"D:\\SUM\\", "D:\\summary\\"}) {
    WIN32_FIND_DATA data{};
    HANDLE find = FindFirstFile((std::string(folder) + "*.txt.new").c_str(), &data);
    // No match and a missing folder both end here, and the other folder is still searched.
    if (find == INVALID_HANDLE_VALUE) continue;
    // FindFirstFile has already delivered the first match, so the body runs before FindNextFile is
    // asked.
    do {
      // The find data holds the bare name, so the folder is put in front again.
      DeleteFile((std::string(folder) + data.cFileName).c_str());
    } while (FindNextFile(find, &data));
    FindClose(find);
  }
}
