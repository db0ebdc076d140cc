// The single-chip tool's run log, PRODUCTION_LOG_V1 (one text file per loaded configuration, named
// by the time it was made), the run's start, end and total time, the port lines of each run, and
// the format step's completion callback.
#pragma once

#include <string>

#include "platform/win/win_types.h"

class CMpToolV1Dlg;

// "20YY-MM-DD(Time hh-mm-ss).LOG" for a local time.
std::string LogFileNameFor(int year, int month, int day, int hour, int minute, int second);
// "%g Seconds" of a run's length in days, rounded half away from zero to whole seconds.
std::string TotalTimeText(double days);

// Appends text and a line end to the dialog's log; " open log file fail " and false when the file
// can neither be opened nor created.
bool AppendLogLine(CMpToolV1Dlg& dlg, const std::string& text);

void LogPortHeader(int port, CMpToolV1Dlg& dlg);
void LogReadWriteCheckResult(int port, CMpToolV1Dlg& dlg);
void LogEraseGoodBlocksResult(int port, CMpToolV1Dlg& dlg);
void LogLlfResult(int port, CMpToolV1Dlg& dlg);
void LogUBlockResult(int port, CMpToolV1Dlg& dlg);
void LogCodeSwapResult(int port, CMpToolV1Dlg& dlg);
void LogFormatResult(int port, CMpToolV1Dlg& dlg);
void LogPreCopyResult(int port, CMpToolV1Dlg& dlg);

// The format step's progress callback: every call marks the calling thread's format as done,
// command 11 with a failing argument as failed; always asks to continue.
BOOL FormatExCallback(int command, DWORD subAction, void* argument);
// The calling thread's flag (reset to false by the format step before it starts).
bool& FormatOkFlag();
