/*
 * Builds the text of a lot summary and appends it to the sub-lot's file. WriteLotSummary checks
 * both name parts, opens the file, takes the whole text from LotSummaryText, and copies the file
 * once its handle is closed. LotSummaryText fixes the head lines and hands them to the shared
 * formatter with two callbacks, one reading the count of a code and one appending its label. The
 * labels come from a table made at compile time from the shared error code list.
 */
#include "production/edition13/run/lot_summary13.h"

#include <cstdio>
#include <iterator>

#include "platform/win/files.h"
#include "platform/win/threads.h"
#include "production/device/handler_protocol.h"
#include "production/device/port_error_codes.h"
#include "production/run/lot_summary.h"

namespace e13 {
namespace {

struct CodeName {
  int code;
  const char* name;
};

// Edition 1.3's labels spell one name their own way.
constexpr const char* LabelName(int code, const char* name) {
  return code == COPY_FILE_TEST_ERROR ? "COPY_FILE_TEST_EROR" : name;
}

// The macro turns each entry of the shared list into its value and its spelled name, so a code
// added there gets a label here without an edit.
constexpr CodeName kCodeNames[] = {
#define QV_LOT_LABEL(name, value) {value, LabelName(value, #name)},
    QV_NAMED_PORT_ERROR_CODES(QV_LOT_LABEL)
#undef QV_LOT_LABEL
};

// These codes get two blanks between their colons, the rest one: 20 ends in " :  : Total = " but
// 10 in " : : Total = ".
bool WideColons(int code) {
  return code == 20 || code == 44 || code == 52 || code == 75 || code == 80 || code == 84 || code == 255;
}

}  // namespace

// The first entry with the code wins. Numbers are padded to two digits, so 5 starts with "05 . ",
// while 255 keeps all three.
std::string ErrorCountLabel(int code) {
  for (const CodeName& c : kCodeNames) {
    if (c.code != code) continue;
    char number[8];
    std::snprintf(number, sizeof number, "%02d", code);
    return std::string(number) + " . " + c.name + (WideColons(code) ? " :  : Total = " : " : : Total = ");
  }
  return {};
}

void WriteErrorCountLine(std::string& text, int code) { text += ErrorCountLabel(code); }

std::string LotSummaryText(const LOT_SUMMARY& s) {
  char totals[128];
  std::snprintf(totals, sizeof totals, "Total : %i     Pass : %i     Fail : %i", s.pass + s.fail, s.pass, s.fail);
  const std::string lines[] = {
      std::string(76, '>'),
      "Database : " + s.configName,
      "OP_NUM : " + s.fields[0],
      "SUB_LOT : " + s.fields[1],
      "SYSTEM NUM : " + s.fields[2],
      "HANDLER NUM : " + s.fields[3],
      "MID/OID : ",
      "Root : ",
      "F/W : " + s.codeBankVersion,
      "Flash Setting Database : ",
      "ISP1 : ",
      "ISP2 : ",
      "ISP3 : ",
      "ISP4 : ",
      "Card ISP : ",
      "Controller : " + s.controller,
      "Start Time : " + s.startTime,
      "End Time : " + s.endTime,
      "Serial Number (Start) : " + s.serialStart,
      "Serial Number (End) : " + s.serialEnd,
      "Lock Password : ",
      std::string(76, '='),
      totals,
      "",
      std::string(76, '='),
  };
  // The leading :: is needed because the function of the same name in this namespace hides the
  // shared one. The count is read without a range check, so codes must stay within 0 to 255.
  return ::LotSummaryText(
      lines, std::size(lines), [&s](int code) { return s.failures[static_cast<std::size_t>(code)]; },
      [](std::string& text, int code) { WriteErrorCountLine(text, code); });
}

bool WriteLotSummary(const std::string& workDir, const std::string& fileName, const LOT_SUMMARY& s) {
  // The sub-lot comes from the handler's line: it must not lead the file out of its folder.
  if (!IsSafeLotName(s.fields[1].c_str()) || !IsSafeLotName(fileName.c_str())) return false;
  const std::string name = s.fields[1] + "_" + fileName;
  const std::string path = workDir + "\\SUM\\" + name;
  // Share mode 0 keeps the file to this handle, so it has to be closed before CopyFile can read
  // it.
  HANDLE file = CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  SetFilePointer(file, 0, nullptr, FILE_END);
  const std::string text = LotSummaryText(s);
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  // A short write counts as a failure and leaves the earlier copy as it was.
  if (!ok || written != text.size()) return false;
  CopyFile(path.c_str(), (workDir + "\\summary\\" + name).c_str(), FALSE);
  Sleep(1000);
  return true;
}

}  // namespace e13
