// What a production step takes from the window that runs it: the line's ports and active record,
// its shared locks, the default.ini settings the steps read and the window's facilities. Both
// editions fill one, so that a step runs the same for either and without a window.
#pragma once

#include <atomic>
#include <functional>
#include <random>
#include <string>

#include "platform/win/cstring.h"
#include "platform/win/sync_classes.h"
#include "production/config/production_config.h"
#include "production/device/port_record.h"
#include "production/device/usb_param_block.h"

class CFile;
class CVendorCmd;

// Builds the private-area record (info sector 2) of a drive's serial with LUN 0's password and hint
// and the AES key length: nonzero when built.
using PRIVATE_AREA_BUILDER =
    std::function<int(BYTE* block, const CString& serial, const CString& password, const CString& hint, int keyLength)>;

struct STEP_CONTEXT {
  PRODUCTION_CONFIG* config = nullptr;  // the active record; the block step advances its serial text
  PORT_TABLE* ports = nullptr;
  CSemaphore* serialLock = nullptr;       // guards every serial text
  CString* lastSerial = nullptr;          // printed by the lot summary
  std::mt19937* serialRandom = nullptr;   // S/N mode '1': one generator, seeded once per process
  // Makes the next serial start durable (the counter file); false when it cannot. Unset: not kept.
  std::function<bool(const std::string& serial)> keepSerialStart;
  // default.ini
  bool stationMode = false;  // [KTX] KTXSpecial
  bool dateAppSn = false;    // [OTHERS] "DATEAPPSN "
  bool useIni = true;        // [ProductLine] UseIni
  DWORD timeout = 0;         // [OTHERS] TIMEOUT
  // Radio button 1263 "Erase Good Manually", 1234 "Erase Good" or 1235 "Erase All" is checked.
  bool eraseSelected = false;
  // The main dialog's idle flag: no run's workers are running.
  bool idle = false;
  // Radio button 1263 "Erase Good Manually" is checked: the format step does nothing.
  bool eraseGoodManually = false;
  // The status area's text by number (21 "format disk...", 22 "format disk done", ...); may be unset.
  std::function<void(int text)> showStatus;
  // The station's serial source, the station library's getSN in the tool. Unset: edition 2.0's
  // block step gets no serial, edition 1.3's calls getSN.
  std::function<int(char* buffer)> stationSerial;
  // The CD-ROM image step for a port; unset: the edition's own.
  std::function<bool(int port)> writeCdromImage;
  // The read/write test: the stop flag, the lock of platform 3185 ports, the 2 MB pattern table
  // (4096 rows of 512 bytes) and default.ini EN_RW_DEFAULT.
  const std::atomic<int>* stopRequest = nullptr;
  CSemaphore* rwTestLock = nullptr;
  const BYTE* testPattern = nullptr;
  bool enRwDefault = false;
  // The edition's test pass over first..last LBA (pass kind, pattern mode or fill type, command
  // object, port, test file); the tests and the file-copy test run every pass through it.
  std::function<int(DWORD first, DWORD last, int kind, int pattern, CVendorCmd* cmd, int port, CFile* file)>
      rwTestPass;
  // Draws a port's progress in red on its tile; may be unset.
  std::function<void(int port, int percent)> drawProgress;
  // Waits between test passes; unset: Sleep.
  std::function<void(DWORD ms)> pause;
  // PATTERN_MODE as a pattern mode.
  int patternMode = 0;
  // An option text of the string table in the current language (the base id, 2135 "Quick Test"...);
  // unset: the English texts.
  std::function<std::string(UINT baseId)> optionText;
  // default.ini QUICKMODE; bit 2: the steps of platform 3185 ports take no R/W test lock.
  BYTE quickMode = 0;
  // "PORT <port> ... STRAT" (a format with one %i) into the production log at a step's start;
  // may be unset.
  std::function<void(const char* format, int port)> logStepStart;
  // A line into the production log; may be unset.
  std::function<void(const char* line)> productionLog;
  // Results: the lot's failure counter of every code (256; may be null), default.ini WRITE_LOG
  // and the working directory that holds "log\" and "ErrorCodes.txt".
  std::atomic<DWORD>* codeCounts = nullptr;
  bool writeLog = false;
  std::string workingDirectory;
  // The main dialog's message box (OK button, application title) shown from the worker; may be
  // unset (automatic-handler mode shows none).
  std::function<void(const char* text)> messageBox;
  // The tool's private-area record; unset: none can be built.
  PRIVATE_AREA_BUILDER buildPrivateAreaRecord;
  // default.ini "PCNAMEAPPSN " with the computer's name, and ProductLine; the lot summary's serial
  // range, which ends with the latest drive's serial (may be unset).
  bool pcNameAppSn = false;
  std::string computerName;
  unsigned productLine = 899;
  std::function<void(const std::string& serial)> lotSerialEnd;
  // Per-port copies (index = port) of the block last built; may be null.
  BYTE (*portBlocks)[kUsbParamBlockSize] = nullptr;
};

// The option text of the context's language.
inline std::string OptionText(const STEP_CONTEXT& ctx, UINT baseId) {
  return ctx.optionText ? ctx.optionText(baseId) : ConfigEnvironment{}.OptionText(baseId);
}
