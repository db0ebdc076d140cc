// The lot summary of the automatic handler's lots: D:\SUM\<lot>_<name>.txt, rewritten after every
// result report, and its copy in D:\summary.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/ui/message_box.h"
#include "platform/win/files.h"
#include "platform/win/time_info.h"
#include "production/config/atomic_file.h"
#include "production/config/tool_settings.h"
#include "production/device/handler_protocol.h"
#include "production/device/serial_link.h"
#include "production/run/app_globals.h"
#include "production/run/error_codes.h"
#include "production/run/lot_summary.h"
#include "production/run/production_tool_dlg.h"

std::string LotSummaryText(const std::string* lines, std::size_t lineCount, const std::function<DWORD(int)>& failures,
                           const std::function<void(std::string&, int)>& writeLabel) {
  std::string text;
  for (std::size_t i = 0; i < lineCount; ++i) text += lines[i] + "\r\n";
  for (int code = 1; code <= 255; ++code) {
    const DWORD count = failures(code);
    if (count == 0) continue;
    writeLabel(text, code);
    text += std::to_string(static_cast<int>(count)) + "\r\n";
  }
  return text + std::string(76, '<');
}

namespace {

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
  std::snprintf(text, sizeof text, "20%.2s/%.2s/%.2s %.8s", now.date + 6, now.date, now.date + 3, now.time);
  return text;
}

std::string LotNumber() { return LotField(1); }

}  // namespace

void CProductionToolDlg::MakeSummaryFileName() {
  const LocalStamp now;
  char name[32];
  std::snprintf(name, sizeof name, "20%.2s_%.2s_%.2s_%.2s_%.2s_%.2s.txt", now.date + 6, now.date, now.date + 3,
                now.time, now.time + 3, now.time + 6);
  std::lock_guard lock(m_lotMutex);
  m_lotSummaryName = name;
}

void CProductionToolDlg::StampLotStartTime() {
  const std::string stamp = LotStampText();
  std::lock_guard lock(m_lotMutex);
  m_lotStartTime = stamp;
}

void CProductionToolDlg::StampLotEndTime() {
  const std::string stamp = LotStampText();
  std::lock_guard lock(m_lotMutex);
  m_lotEndTime = stamp;
}

std::string CProductionToolDlg::SummaryFileName() const {
  std::lock_guard lock(m_lotMutex);
  return m_lotSummaryName;
}

void CProductionToolDlg::ReportLotSummaryWrite(bool written, bool again) {
  const bool before = m_summaryUnsaved.exchange(!written);
  if (written) return;
  std::string name;
  {
    std::lock_guard lock(m_lotMutex);
    name = m_lotSummaryName;
  }
  const std::string path = "D:\\SUM\\" + LotNumber() + "_" + name;
  UpdateStatus(("Lot summary not written: " + path + "\r\n").c_str());
  // A run that the unsaved summary refused ends as well: the operator has been told for that run.
  if (before && !again) return;
  MessageBox((" update file(" + path + ") fail ").c_str(), "Info", MB_OK | MB_ICONERROR);
}

// The lot's summary is rewritten whole, so writing it again makes up for every write that failed.
bool CProductionToolDlg::SaveUnsavedLotSummary() {
  if (!m_summaryUnsaved.load()) return true;
  ReportLotSummaryWrite(WriteLotSummary(), true);
  return !m_summaryUnsaved.load();
}

void CProductionToolDlg::SetLotSerialRange(const std::string& start, const std::string& end) {
  std::lock_guard lock(m_lotMutex);
  m_lotSerialStart = start.substr(0, kLotFieldSize - 1);
  m_lotSerialEnd = end.substr(0, kLotFieldSize - 1);
}

bool CProductionToolDlg::WriteLotSummary() {
  std::string name, start, end, serialStart, serialEnd;
  {
    std::lock_guard lock(m_lotMutex);
    name = m_lotSummaryName;
    start = m_lotStartTime;
    end = m_lotEndTime;
    serialStart = m_lotSerialStart;
    serialEnd = m_lotSerialEnd;
  }
  const std::string lot = LotNumber();
  const std::string path = "D:\\SUM\\" + lot + "_" + name;
  const std::string copy = "D:\\summary\\" + lot + "_" + name;
  const int pass = m_config.passCount;
  const int fail = m_config.failCount;
  if (path == "D:\\SUM\\_") return true;
  // The lot number comes from the handler's line: it must not lead the file out of the folder.
  if (!IsSafeLotName(lot.c_str())) return false;

  auto field = [](int index) { return LotField(index); };
  std::string cardSize;
  m_lotCardSize.Get(&cardSize);
  char totals[128];
  std::snprintf(totals, sizeof totals, "Total : %i     Pass : %i     Fail : %i", pass + fail, pass, fail);
  const std::string lines[] = {
      std::string(76, '>'),
      "Program Name : " + g_CurrentConfigName.str(),
      std::string("Test AP Ver : ") + g_ToolSettings.toolVersion,
      "OP NUM : " + field(0),
      "SUB_Lot : " + lot,
      "PC NUM : " + field(2),
      "Handler NUM : " + field(3),
      std::string("MID/OID(VID/PID) : ") + m_config.VID + "/" + m_config.PID,
      "ROOT(H/W ver) : ",
      std::string("F/W : ") + m_config.CODEBANK_VER,
      "FLASH SETTING DATABASE : ",
      "ISP1 : ",
      "ISP2 : ",
      "ISP3 : ",
      "ISP4 : ",
      "Card ISP : ",
      "Controller type : " + m_config.CONTROLLER_TYPE.str(),
      "Flash type : " + m_config.FLASH_PART_NUMBER.str(),
      "Card Size : " + cardSize + " (MB)",
      "Start Time : " + start,
      "End Time : " + end,
      "Serial Number(Start) : " + serialStart,
      "Serial Number(End) : " + serialEnd,
      "Lock Password : ",
      std::string(76, '='),
      totals,
      "",
      std::string(76, '='),
  };
  // The file and its copy are replaced whole (a text file: CR LF line ends), so that a crash while
  // they are written leaves the previous summary, never a torn one.
  const std::string text = LotSummaryText(
      lines, std::size(lines), [this](int code) { return CodeCount(code); },
      [](std::string& summary, int code) { WriteErrorCountLine(summary, code); });
  if (!prodcfg::ReplaceFileAtomically(path, text)) return false;
  prodcfg::ReplaceFileAtomically(copy, text);
  Sleep(1000);
  return true;
}
