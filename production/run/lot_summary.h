// The lot summary of the automatic handler's lots: its text as both editions write it, and edition
// 2.0's lot record with the file D:\SUM\<lot>_<name>.txt and its copy in D:\summary.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include "platform/win/win_types.h"

// The summary's lines, CR LF after each, then for each code from 1 to 255 with failures its label
// (as the edition writes it) and its count, then the closing row of 76 '<'.
std::string LotSummaryText(const std::string* lines, std::size_t lineCount, const std::function<DWORD(int)>& failures,
                           const std::function<void(std::string&, int)>& writeLabel);

// What a lot announced by the handler has gathered: the file name and times from the machine's
// date and time, the serial range from the configuration and the parameter-block steps.
struct LOT_RECORD {
  std::string summaryName;          // 20YY_MM_DD_hh_mm_ss.txt; empty before the first lot
  std::string startTime, endTime;   // 20YY/MM/DD hh:mm:ss
  std::string serialStart, serialEnd;
};

// What the summary reads from outside the lot when it is written: the loaded configuration, the
// tool's version, the counters and the card size of the drive last opened.
struct LOT_SUMMARY_INPUTS {
  std::string configName, toolVersion;
  std::string vid, pid, codeBankVersion, controllerType, flashPartNumber;
  std::string cardSize;  // MB as decimal text
  int pass = 0, fail = 0;
  std::function<DWORD(int)> failures;  // the per-code counter of code 1 to 255
};

// The lot record, and the summary written from it under the lot number the handler's reader keeps.
// The handler's reader, the run thread and the ports' workers all reach it.
class CLotSummary {
 public:
  // Shows a message box (text, caption, type) for the window that owns the summary.
  using MessageBoxFn = std::function<int(LPCSTR text, LPCSTR caption, UINT type)>;

  explicit CLotSummary(MessageBoxFn messageBox);
  CLotSummary(const CLotSummary&) = delete;
  CLotSummary& operator=(const CLotSummary&) = delete;

  void MakeSummaryFileName();
  void StampLotStartTime();
  void StampLotEndTime();
  std::string SummaryFileName() const;
  // Each text cut to a lot field's length.
  void SetLotSerialRange(const std::string& start, const std::string& end);
  void SetLotSerialEnd(const std::string& serial);
  LOT_RECORD Record() const;

  // True when written or when no lot has been announced; false when the file could not be replaced
  // or the lot number would lead it out of its folder. The copy's outcome is not looked at.
  bool WriteLotSummary(const LOT_SUMMARY_INPUTS& inputs);
  // A summary that could not be written is noted on the handler's status and shown; the next run
  // does not start until it is written again. `again`: the operator asked for a run, and is told
  // even when the summary was unsaved before.
  void ReportLotSummaryWrite(bool written, bool again = false);
  // False while the summary stays unwritten.
  bool SaveUnsavedLotSummary(const LOT_SUMMARY_INPUTS& inputs);
  bool Unsaved() const { return m_unsaved.load(); }

  // A summary is written to "<name>.new" and renamed over its file; one left by a program that was
  // killed while it wrote is no summary at all.
  static void RemoveStaleSummaryCopies();

 private:
  const MessageBoxFn m_messageBox;
  mutable std::mutex m_lotMutex;
  LOT_RECORD m_record;
  std::atomic<bool> m_unsaved{false};
};
