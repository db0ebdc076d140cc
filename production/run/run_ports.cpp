// The run supervisor's port-record work over its context (run_ports.h).
#include "production/run/run_ports.h"

#include <cstdio>
#include <cstring>

#include "base/leading_number.h"
#include "platform/ui/message_loop.h"
#include "platform/win/threads.h"
#include "production/device/port_error_codes.h"
#include "production/device/topology.h"

namespace {

void AppendHandlerCode(const RUN_PORTS_CONTEXT& ctx, const char* entry) {
  if (ctx.appendHandlerCode) ctx.appendHandlerCode(entry);
}

// An unset callback counts as a link that is down, which skips both board checks.
bool BoardLinkUp(const RUN_BOARD_CHECKS& board) { return board.linkUp && board.linkUp(); }

}  // namespace

bool ControllerFitsType(DWORD chipId, const std::string& type, bool anyQv4752Variant) {
  // The platform is the high word of the chip id. An id with any other high word, including 0,
  // passes unchecked.
  switch (chipId >> 16) {
    case 0x3185:
      return type == "QV4764" || type == "QV4769";
    case 0x3417:
      return type == "QV4739" || (anyQv4752Variant ? type.find("QV4752") != std::string::npos : type == "QV4752");
    default:
      return true;
  }
}

void PresetPortCodes(const RUN_PORTS_CONTEXT& ctx) {
  const WORD dut = ctx.handlerPortMask;
  for (int port = 1; port <= kToolPortCount; ++port) {
    PORT_RECORD& record = (*ctx.ports)[port];
    record.nErrorCode = 0;
    record.nSecondaryCode = 0;
    // Without a topology callback the port counts as absent, so every port in the mask gets the
    // missing-drive code.
    const TOPOLOGY_PORT_STATE view = ctx.topologyPort ? ctx.topologyPort(port) : TOPOLOGY_PORT_STATE{};
    if (view.kind == kPortKindDriveFailed) record.nErrorCode = DISK_ACCESS_ERROR;
    if (view.kind == kPortKindDriveNeedsDriver) record.nErrorCode = WIN2000_LOAD_QV_DRIVER_ERROR;
    // Port 1 is bit 0 and port 16 bit 15. This test comes last, so the missing-drive code replaces
    // one set from the status byte just above.
    if ((dut & (1u << (port - 1))) != 0 && !view.present) {
      record.nErrorCode = DISK_RRECOGNIZE_ERROR;
      if (ctx.countMissingDrive) ctx.countMissingDrive();
    }
  }
}

void CountMissingDrive(const RUN_PORTS_CONTEXT& ctx) {
  // The per-code counters are optional, but `config` must be set. FAIL is rewritten together with
  // failCount so that text and number agree.
  if (ctx.codeCounts != nullptr) ++ctx.codeCounts[DISK_RRECOGNIZE_ERROR];
  PRODUCTION_CONFIG& config = *ctx.config;
  ++config.failCount;
  std::snprintf(config.FAIL, sizeof config.FAIL, "%d", config.failCount);
}

bool ZeroNewLotCounts(const RUN_PORTS_CONTEXT& ctx) {
  // The exchange reads and clears the request in one step, so a request is served once and one
  // arriving later is kept for the next call.
  if (ctx.lotFieldsFlag == nullptr || ctx.lotFieldsFlag->exchange(0) == 0) return false;
  PRODUCTION_CONFIG& config = *ctx.config;
  config.passCount = 0;
  config.failCount = 0;
  std::strcpy(config.PASS, "0");
  std::strcpy(config.FAIL, "0");
  return true;
}

void CheckPortController(const RUN_PORTS_CONTEXT& ctx, int port) {
  PORT_RECORD& record = (*ctx.ports)[port];
  // Passing false demands the exact type name, so a type that merely contains QV4752 fails here
  // although CheckPortsBeforeStart accepts it.
  if (!ControllerFitsType(record.dwChipId, ctx.config->CONTROLLER_TYPE.str(), false)) {
    record.nErrorCode = CONTROLLER_MISMATCH_ERROR;
    record.nSecondaryCode = 2;
  }
}

void CheckPortsBeforeStart(const RUN_PORTS_CONTEXT& ctx, const std::function<bool(DWORD chipId)>& resolveCodeBank) {
  const std::string controller = ctx.config->CONTROLLER_TYPE.str();
  bool resolutionTried = false;
  bool resolved = false;
  for (int port = 1; port <= kToolPortCount; ++port) {
    PORT_RECORD& record = (*ctx.ports)[port];
    if (record.szDevicePath[0] == 0) continue;
    if (!ControllerFitsType(record.dwChipId, controller, true)) {
      record.nErrorCode = CONTROLLER_MISMATCH_ERROR;
      record.nSecondaryCode = 3;
    }
    // Ports that already carry a code, from the check above or from earlier, neither trigger the
    // code bank resolution nor have their code replaced by its failure.
    if (record.nErrorCode != 0) continue;
    if (!resolutionTried) {
      resolutionTried = true;
      resolved = resolveCodeBank && resolveCodeBank(record.dwChipId);
    }
    if (!resolved) {
      record.nErrorCode = CAN_NOT_FIND_FILE;
      record.nSecondaryCode = 5;
    }
  }
}

void CheckBoardReadings(const RUN_PORTS_CONTEXT& ctx) {
  const RUN_BOARD_CHECKS& board = ctx.board;
  const WORD dut = board.dut;
  if (BoardLinkUp(board) && board.measureVoltage) {
    // A missing reading counts as 0, which gives every port in the mask the voltage code.
    const unsigned reading = board.voltageReading ? qv::LeadingDigitsWrapped(board.voltageReading) : 0;
    for (int port = 1; port <= 8; ++port) {
      const unsigned bit = 1u << (port - 1);
      // With a reading of 5 (binary 101) and a mask of 3 (binary 011), bits 1 and 2 differ, so
      // ports 2 and 3 get the code.
      if ((reading & bit) != (dut & bit)) (*ctx.ports)[port].nErrorCode = VOLTAGE_CHECK_ERROR;
    }
  }
  // Runs after the voltage check and writes the same field, so a port that fails both ends up with
  // the current code.
  if (BoardLinkUp(board) && board.measureCurrent) {
    if (board.clearCurrentRegister)
      for (int port = 1; port <= 8; ++port) board.clearCurrentRegister(port);
    if (board.measureCurrents) board.measureCurrents(dut);
    if (board.currentReadings != nullptr)
      for (int port = 1; port <= 8; ++port)
        if (qv::LeadingDigitsWrapped(board.currentReadings[port - 1]) > board.currentLimit)
          (*ctx.ports)[port].nErrorCode = CURRENT_CHECK_ERROR;
  }
}

void WaitForPorts(const RUN_PORTS_CONTEXT& ctx) {
  RUN_FLAGS& flags = *ctx.runFlags;
  int spin = 0;
  for (;;) {
    MSG msg;
    if (::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessage(&msg);
      // After a message the loop makes about 50 passes without the one-second sleep, so that a
      // burst of messages, taken one per pass, is handled quickly.
      spin = 50;
    }
    if (flags.stopRequest == 0) {
      bool busy = false;
      // Covers all the flags from index 0, unlike the port loops, which start at 1. Returning from
      // here leaves the run flags as they are; only the stop path below clears them.
      for (int i = 0; i < kPortRecordCount; ++i) busy = busy || ctx.portBusy[i].load() != 0;
      if (!busy) return;
    } else if (flags.runningPortCount > 0) {
      // Gives the workers time to finish. The port codes are written only after the running count
      // has dropped to 0.
      Sleep(500);
    } else {
      for (int port = 1; port <= kToolPortCount; ++port)
        if ((*ctx.ports)[port].szDevicePath[0] != 0) (*ctx.ports)[port].nErrorCode = USER_STOP_ERROR;
      flags.runActive = 0;
      flags.stopRequest = 0;
      flags.runInProgress = 0;
      return;
    }
    if (spin > 0)
      --spin;
    else
      Sleep(1000);
  }
}

void ShowPortResults(const RUN_PORTS_CONTEXT& ctx, bool autoScan) {
  for (int port = 1; port <= kToolPortCount; ++port) {
    const PORT_RECORD& record = (*ctx.ports)[port];
    if (record.szDevicePath[0] == 0) {
      char entry[16];
      // Codes other than 0 are not padded: 5 would give " 5", while AppendRefusedRunCodes writes "
      // 05".
      std::snprintf(entry, sizeof entry, record.nErrorCode == 0 ? " 00" : " %i", record.nErrorCode);
      AppendHandlerCode(ctx, entry);
      continue;
    }
    if (ctx.showPortResult) ctx.showPortResult(port);
    // The release follows the display, so the result is shown while the port is still held.
    if (!autoScan && ctx.releasePort) ctx.releasePort(port);
  }
}

void AppendRefusedRunCodes(const RUN_PORTS_CONTEXT& ctx, int code) {
  const WORD mask = ctx.handlerPortMask;
  for (int port = 1; port <= kToolPortCount; ++port) {
    char entry[16];
    // Adds an entry for all 16 ports, occupied or not: with mask 1 and code 50 the text is " 50"
    // followed by fifteen times " 00".
    std::snprintf(entry, sizeof entry, " %02i", (mask & (1u << (port - 1))) != 0 ? code : 0);
    AppendHandlerCode(ctx, entry);
  }
}
