// The run supervisor's work on the port records, over a context instead of the window: the
// automatic handler's presets, the controller checks before the workers, the power board's
// readings, the wait for the workers, and the handler's code text of the ports the run reports
// itself. Both editions build the context; the window keeps its lamps, texts and message boxes.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "platform/win/win_types.h"
#include "production/config/production_config.h"
#include "production/device/port_record.h"
#include "production/run/app_globals.h"

// The power board's checks after the workers, ports 1 to 8.
struct RUN_BOARD_CHECKS {
  // The board's link is on and the board was found; asked before each check. Unset: down.
  std::function<bool()> linkUp;
  bool measureVoltage = false;  // default.ini MeasureVoltage
  bool measureCurrent = false;  // default.ini MeasureCurrent
  WORD dut = 0;                 // default.ini [RS232] DUT
  unsigned currentLimit = 0;    // default.ini CURRENTLIMIT
  // The board's adin8051 reply, taken before the workers started: a decimal text whose bits are the
  // ports that carry a voltage.
  const char* voltageReading = nullptr;
  // The ad7904 replies (eight decimal texts), read after measureCurrents has run.
  const char (*currentReadings)[5] = nullptr;
  // Port 1-8's current register (0x400B) cleared through its own open and close; may be unset.
  std::function<void(int port)> clearCurrentRegister;
  // The board's ad7904 command with the DUT mask, waited for; may be unset.
  std::function<void(WORD dut)> measureCurrents;
};

// What the presets read of a tool port in the last topology scan.
struct TOPOLOGY_PORT_STATE {
  bool present = false;  // the port map shows a device
  BYTE kind = 0;         // the hub slot's status byte
};

struct RUN_PORTS_CONTEXT {
  PORT_TABLE* ports = nullptr;
  PRODUCTION_CONFIG* config = nullptr;  // the active record: counts, FAIL text, CONTROLLER_TYPE
  std::atomic<BYTE>* portBusy = nullptr;  // kPortRecordCount flags, index = port
  RUN_FLAGS* runFlags = nullptr;
  std::atomic<DWORD>* codeCounts = nullptr;  // the lot's 256 per-code failure counters; may be null
  // The handler's port mask: default.ini's DUT until a START_TEST replaces it.
  WORD handlerPortMask = 0;
  // The handler's request to zero the lot's counts (set by "@LOT"); null: none.
  std::atomic<BYTE>* lotFieldsFlag = nullptr;
  // Tool port 1-16 as the last topology scan left it; unset: no port shows a drive.
  std::function<TOPOLOGY_PORT_STATE(int port)> topologyPort;
  // A port of the handler's mask without a drive; the edition decides whether it counts. Unset:
  // not counted.
  std::function<void()> countMissingDrive;
  // One entry of the handler's code text; may be unset.
  std::function<void(const char* entry)> appendHandlerCode;
  // An occupied port's result display, and its release after it; may be unset.
  std::function<void(int port)> showPortResult;
  std::function<void(int port)> releasePort;
  RUN_BOARD_CHECKS board;
};

// The run's controller check: platform 3185 takes QV4764 and QV4769, platform 3417 QV4739 and
// QV4752 (or any type holding "QV4752" when its variants count); other platforms are not checked.
bool ControllerFitsType(DWORD chipId, const std::string& type, bool anyQv4752Variant);

// Automatic-handler presets of ports 1-16: codes cleared, then 45 for a drive the scan could not
// read, 95 for one on the system's storage stack, and 50 for a port of the mask without a drive,
// which countMissingDrive is told of.
void PresetPortCodes(const RUN_PORTS_CONTEXT& ctx);
// Edition 2.0's count of a missing drive: code 50's counter and the fail count with its FAIL text.
void CountMissingDrive(const RUN_PORTS_CONTEXT& ctx);
// A new lot's zero pass and fail counts and texts, when the handler asked for them (the request is
// taken); true when zeroed, so that the window shows them.
bool ZeroNewLotCounts(const RUN_PORTS_CONTEXT& ctx);

// Edition 2.0's check of a port as its worker starts: a controller that does not fit the type
// exactly gets code 44 with secondary code 2.
void CheckPortController(const RUN_PORTS_CONTEXT& ctx, int port);
// Edition 1.3's check of every occupied port before the first worker starts: the controller with
// any QV4752 variant (code 44, secondary 3); then the run's code bank, resolved once, by the first
// port still without a code (`resolveCodeBank` with its chip id). A failed resolution gives that
// port, and every later one without a code, code 94 with secondary 5: the table may still hold an
// earlier run's images.
void CheckPortsBeforeStart(const RUN_PORTS_CONTEXT& ctx, const std::function<bool(DWORD chipId)>& resolveCodeBank);

// The power board's voltage check (code 103 where a port's bit differs between the reading and the
// DUT mask), then its current check (code 102 above the limit).
void CheckBoardReadings(const RUN_PORTS_CONTEXT& ctx);

// The run thread's wait for its workers, pumping its messages: until no port is busy, or after a
// stop until the running-port count is 0, which gives every occupied port the user-stop code and
// ends the run's flags.
void WaitForPorts(const RUN_PORTS_CONTEXT& ctx);

// Each port's result once the workers have ended: an occupied port's display (released unless Auto
// Scan keeps it), an empty port's entry in the handler's code text (" 00" or " <code>").
void ShowPortResults(const RUN_PORTS_CONTEXT& ctx, bool autoScan);

// A run under the automatic handler that does not start still answers it: each port of its mask
// with the code in two digits at least, the others with 00.
void AppendRefusedRunCodes(const RUN_PORTS_CONTEXT& ctx, int code);
