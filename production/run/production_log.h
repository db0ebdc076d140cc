// The production log: one text file per configuration load in the log folder, a line per event
// with the time of day, and the builders of the step-result lines. Any thread may write a line.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <span>
#include <string>

#include "platform/win/cstring.h"
#include "platform/win/sync_classes.h"
#include "platform/win/win_types.h"
#include "production/device/port_record.h"

class CProductionLog {
 public:
  // Shows a message box (text, caption, type) for the window that owns the log.
  using MessageBoxFn = std::function<int(LPCSTR text, LPCSTR caption, UINT type)>;

  // `workingDirectory` and `outputLog` are read at each use: the configuration reader records the
  // folder again on every load, and the tool settings can change while the log lives.
  CProductionLog(const char* workingDirectory, const BYTE& outputLog, CSemaphore& lineLock,
                 MessageBoxFn messageBox);
  CProductionLog(const CProductionLog&) = delete;
  CProductionLog& operator=(const CProductionLog&) = delete;

  void MakeLogFileName();
  std::string LogFileName() const;
  std::string LogFilePath() const;
  bool OpenPortLog(const CString& text);
  // "PORT %i ... STRAT" at a step's start when OUTPUTLOG is on.
  void LogStepStart(const char* format, int port);
  // After a line was lost: true once the log took the line that says so (or none was lost).
  bool LogWritesAgain();

  void WriteFormatResultLine(int port, const PORT_RECORD& record);
  void WriteStartLines(int port, const PORT_RECORD& record, const CString& configName, const char* productionLine);
  // The version text is the name of the record's code-swap image among `images`.
  void WriteCodeSwapResultLine(int port, const PORT_RECORD& record, std::span<const CODESWAP_IMAGE> images);
  void WriteUBlockResultLine(int port, const PORT_RECORD& record);
  void WriteLlfResultLine(int port, const PORT_RECORD& record);
  void WriteEraseGoodResultLine(int port, const PORT_RECORD& record);
  void WriteFlashCheckResultLine(int port, const PORT_RECORD& record);
  void WriteCopyResultLine(int port, const PORT_RECORD& record);
  void WriteFrameLine(int kind);

 private:
  const char* const m_workingDirectory;
  const BYTE& m_outputLog;
  CSemaphore& m_lineLock;
  const MessageBoxFn m_messageBox;
  char m_logFileName[32] = {};
  // Guards the file name and each line's open, append and close.
  mutable std::mutex m_logMutex;
  std::atomic<bool> m_logUnwritten{false};
};
