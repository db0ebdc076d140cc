// Edition 1.3's lot summary: "<work>\SUM\<sub-lot>_<name>" with a copy in "<work>\summary\", written
// after every pass the automatic handler started.
#pragma once

#include <array>
#include <string>

#include "platform/win/win_types.h"

namespace e13 {

struct LOT_SUMMARY {
  std::string configName;
  std::string fields[4];  // operator, sub-lot, system number, handler number
  std::string codeBankVersion, controller;
  std::string startTime, endTime;
  std::string serialStart, serialEnd;
  int pass = 0, fail = 0;
  std::array<DWORD, 256> failures{};  // per result code
};

// The label of a code's failure line ("10 . WRITE_U_BLOCK_ERROR : : Total = "); empty for a code
// without one. WriteErrorCountLine appends it to the summary text.
std::string ErrorCountLabel(int code);
void WriteErrorCountLine(std::string& text, int code);
// The lines of the summary, CR LF between them, none after the last.
std::string LotSummaryText(const LOT_SUMMARY& summary);
// Appends the summary to its file (created when there is none) and copies the file; false when the
// file could not be opened or created, or its name would leave the folder.
bool WriteLotSummary(const std::string& workDir, const std::string& fileName, const LOT_SUMMARY& summary);

}  // namespace e13
