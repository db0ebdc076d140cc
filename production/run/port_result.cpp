// A port's result after a run: tile text, lamp, LED, counters, the failure code written back into
// the drive's parameter block, the station route entry and the handler's code text.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/leading_number.h"
#include "production/config/tool_settings.h"
#include "production/device/port_error_codes.h"
#include "production/device/handler_protocol.h"
#include "production/device/power_board.h"
#include "production/device/port_open.h"
#include "production/device/serial_link.h"
#include "production/device/topology.h"
#include "production/device/vendor_cmd.h"
#include "production/run/port_result.h"
#include "production/run/production_tool_dlg.h"
#include "production/run/scan_display_device.h"

namespace {


// The sector that holds the parameter block depends on the chip. Reads and writes of the block
// both go through this function, so they meet the same sector.
BYTE ParamSectorOf(DWORD chipId) { return chipId == kChip3417_0100 ? 1 : 16; }

// The drive's serial in its parameter block.
std::string SerialOf(DWORD chipId, const BYTE* block) {
  // The text may fill the block without a terminator, so the search stops at the block's end: at
  // most 478 characters from offset 34, or 494 from offset 18.
  const int offset = chipId == kChip3185_1109 ? 34 : 18;
  const char* text = reinterpret_cast<const char*>(block + offset);
  return std::string(text, strnlen(text, 512 - offset));
}

bool ShowsSerial(DWORD chipId) { return chipId == kChip3185_0801 || chipId == kChip3185_1109 || chipId == kChip3417_0100; }

// The result is cut to 255 characters. The arguments go to a C format function, so a std::string
// has to be passed as its c_str().
template <class... A>
std::string Format(const char* format, A... args) {
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// Current readings count only when the serial link is enabled, the board was found and the
// measuring option is on.
bool MeasuresCurrent() {
  return g_SerialSettings.RS232Enable == 1 && g_bBoardFound.load() != 0 && g_ToolSettings.MeasureCurrent != 0;
}

}  // namespace

void CProductionToolDlg::SetPortLed(int port, int value) { ::SetPortLed(m_ports, port, value); }

bool CProductionToolDlg::AppendRouteEntry(const char* text) { return ::AppendRouteEntry(text); }

void CProductionToolDlg::ClearCodeCounts() {
  for (auto& count : m_codeCounts) count = 0;
}

// Does the drive and counter side of a result and returns what the window should show, without
// touching the window itself. The port is opened first and closed last, because the register and
// sector commands in between use its handle.
PORT_RESULT_VIEW ShowPortResult(const STEP_CONTEXT& ctx, int port) {
  PRODUCTION_CONFIG& config = *ctx.config;
  PORT_TABLE& ports = *ctx.ports;
  PORT_RECORD& record = ports[port];
  PORT_RESULT_VIEW view;
  ports.OpenPort(port);
  CVendorCmd cmd(&record.hDevice);
  cmd.SetTransportMode(record.nTransportMode);
  const DWORD chip = record.dwChipId;
  const bool lampHere = g_SerialSettings.RS232Enable == 0 || g_SerialSettings.AutoHandlerEnable != 0;
  const bool handler = g_SerialSettings.AutoHandlerEnable != 0;
  // The readings are indexed from 0 and used for ports up to 8; a later port gets an empty text.
  const std::string current = MeasuresCurrent() && port <= 8 ? g_CurrentReadings[port - 1] : "";
  BYTE block[512] = {};

  const bool passed = record.nErrorCode == 0;
  // Tells the pass branch that the block was read; the route entry and the handler's code of a
  // passed drive depend on it.
  bool blockRead = false;
  if (passed && config.preScanOnlyValue == 0) {
    std::memset(block, 0, sizeof block);
    if (cmd.ReadInfoSector(ParamSectorOf(chip), block) != 0)
      record.nErrorCode = READ_U_ERROR;
    else
      blockRead = true;
  }

  const double capacityMb = GetPortCapacityMb(record, config);
  // No step counts defect blocks, so the share of defects is 0 and the usable size 99 %.
  const double defectPercent = 0.0;
  // With a share of 0 the formula keeps 99 %: 32000 MB gives 31680. The cast drops the fraction.
  const int usableMb = static_cast<int>(capacityMb * (100.0 - defectPercent - 1.0) / 100.0);

  std::string route;
  if (!passed) {
    const int code = record.nErrorCode;
    // The mask keeps the index within 0 to 255, so code 300 would count under 44. A context
    // without counters skips the count.
    if (ctx.codeCounts) ++ctx.codeCounts[code & 0xFF];
    SetPortMapLastRunFailed(port, 1);
    ++config.failCount;
    if (lampHere) view.lamp = kLampFail;
    SetPortLed(ports, port, 0);
    cmd.WriteRegisterEx(0x400B, 0);
    view.showBox = true;
    std::string text = Format("Error: %d %d  ", code, record.nSecondaryCode);
    // Only the codes 62 to 65 add the defect share and the usable size to the error text.
    if (code >= 62 && code <= 65) {
      text += "\r\n\r\nToo Many\r\nDefect Blocks!";
      text += Format("\r\n-> %g %%", defectPercent);
      text += Format("\r\nSize: %d MB", usableMb);
    }
    if (MeasuresCurrent()) text += "Ist = " + current;
    view.boxText = text;
    if (handler) {
      // The handler gets a blank and at least two digits: code 7 becomes " 07", code 12 becomes "
      // 12". With the handler on, the block is not stamped and the route entry stays empty.
      AppendHandlerCodeText(Format(code < 10 ? " 0%i" : " %i", code).c_str());
    } else {
      std::memset(block, 0, sizeof block);
      // The block is read before it is stamped so that the write below returns its other bytes
      // unchanged. If the read fails nothing is written, and Z stands in for the serial: port 3
      // with code 45 gives "Dut 3,Z,F,45;".
      if (cmd.ReadInfoSector(ParamSectorOf(chip), block) != 0) {
        route = Format("Dut %d,", port) + "Z," + Format("F,%i;", code);
      } else {
        // Each code has one byte in the block, so only its low 8 bits are kept.
        block[300] = static_cast<BYTE>(code & 0xFF);
        block[301] = static_cast<BYTE>(record.nSecondaryCode & 0xFF);
        // Zero means the write succeeded. The outcome is kept in the port record and also picks
        // the status text.
        if (cmd.WriteInfoSector(ParamSectorOf(chip), block) == 0) {
          record.nParamBlockResult = 0;
          view.statusText = 26;
        } else {
          record.nParamBlockResult = 1;
          view.statusText = 27;
        }
        route = Format("Dut %d,", port) + SerialOf(chip, block) + "," + Format("F,%i;", code);
      }
    }
    // This counter lives in the configuration as text, apart from failCount: "41" is read as a
    // number and "42" is written back.
    const std::uint32_t failText = qv::LeadingDigitsWrapped(config.FAIL);
    std::snprintf(config.FAIL, sizeof config.FAIL, "%d", static_cast<int>(failText + 1));
    view.failText = config.FAIL;
  } else {
    SetPortMapLastRunFailed(port, 0);
    ++config.passCount;
    view.passText = Format("%d", config.passCount);
    if (lampHere) view.lamp = kLampPass;
    SetPortLed(ports, port, 100);
    // The register and value tables pair up by index, so the first register, 0x186 or 0x172, gets
    // 24. A chip with no table here is left alone. A new entry has to go into all three tables and
    // the loop's bound.
    static const WORD kLedRegs1109[] = {0x186, 0x187, 0x188, 0x189, 0x18A, 0x18B};
    static const WORD kLedRegs0801[] = {0x172, 0x173, 0x174, 0x175, 0x176, 0x177};
    static const BYTE kLedValues[] = {24, 4, 100, 50, 0, 7};
    const WORD* regs = chip == kChip3185_1109 ? kLedRegs1109 : chip == kChip3185_0801 ? kLedRegs0801 : nullptr;
    if (regs != nullptr)
      for (int i = 0; i < 6; ++i) cmd.WriteRegister(regs[i], kLedValues[i]);
    if (config.preScanOnlyValue == 0) {
      view.showBox = true;
      if (blockRead) {
        // For port 3 this gives "Dut 3,", the serial and a comma where the chip shows one, then
        // "P,0;".
        route = Format("Dut %d,", port) + (ShowsSerial(chip) ? SerialOf(chip, block) + "," : "") + "P,0;";
        AppendHandlerCodeText(" 00");
      }
      std::string text;
      if (ctx.eraseGoodManually) {
        // 2048 sectors of 512 bytes make one MB, so 7831552 sectors show as 3824 MB.
        text = Format("Size: %d MB", static_cast<int>(record.dwSectorCount / 2048));
      } else {
        int mb = 0;
        // Below 1024 the size is shown in MB, from there on in GB with three decimals: 1536
        // becomes 1.500 GB. A size that cannot be found is shown as unknown.
        if (!GetFormattedSizeMb(ports, port, mb))
          text = "Size: unknown \n";
        else if (mb < 1024)
          text = Format("Size: %d MB \n", mb);
        else
          text = Format("Size: %.3f GB \n", mb / 1024.0);
        if (ShowsSerial(chip)) text += SerialOf(chip, block) + "\r\n";
        text += std::string(config.VENDOR_NAME) + " \r\n" + config.PRODUCT_NAME + " \r\n";
      }
      if (MeasuresCurrent()) text += "Ist = " + current;
      view.boxText = text;
    } else if (config.PHYSCAN[0] == '1' || config.PHYSCAN[0] == '4') {
      view.showBox = true;
      view.boxText =
          "\r\nDefect Blocks" + Format("\r\n-> %g %%", defectPercent) + Format("\r\nSize: %d MB", usableMb);
      // The truncation matters for tiny capacities: 1 MB gives 0.99, which is cut to 0 and turns
      // the lamp to fail.
      if (usableMb <= 0) view.lamp = kLampFail;
    }
  }

  if (MeasuresCurrent()) {
    // The block is read anew, since some paths above never read it. Clearing it first keeps an
    // earlier serial out of the log line.
    std::memset(block, 0, sizeof block);
    cmd.ReadInfoSector(ParamSectorOf(chip), block);
    view.logLine = Format("PORT %i  ", port) + "SN : " + SerialOf(chip, block) + "  " + "Ist = " + current;
    if (ctx.productionLog) ctx.productionLog(view.logLine.c_str());
  }
  AppendRouteEntry(route.c_str());
  view.routeEntry = route;
  ports.ClosePort(port);
  return view;
}

// The free function finishes with the drive and closes the port before anything is painted here.
void CProductionToolDlg::ShowPortResult(int port) {
  STEP_CONTEXT ctx = MakeStepContext();
  // The radio is read only where the step looks at it: a passed drive outside PRE_SCAN_ONLY.
  ctx.eraseGoodManually = m_ports[port].nErrorCode == 0 && m_config.preScanOnlyValue == 0 &&
                          IsDlgButtonChecked(IDC_ERASE_GOOD_MANUALLY) != 0;
  const PORT_RESULT_VIEW view = ::ShowPortResult(ctx, port);
  PaintPortResult(port, view);
  // An empty text means that this counter did not change, so its field is left as it is.
  if (!view.failText.empty()) SetDlgItemText(IDC_FAIL, view.failText.c_str());
  if (!view.passText.empty()) SetDlgItemText(IDC_PASS, view.passText.c_str());
}

// Zero in the lamp or the status text means no change, so a view that leaves them unset keeps what
// the window shows.
void CProductionToolDlg::PaintPortResult(int port, const PORT_RESULT_VIEW& view) {
  if (view.lamp != 0) SetPortLamp(port, view.lamp);
  if (view.showBox) {
    const PORT_TILE_IDS& ids = kPortTileIds[port];
    GetDlgItem(ids.tile)->ShowWindow(SW_HIDE);
    GetDlgItem(ids.field)->ShowWindow(SW_SHOW);
    SetDlgItemText(ids.field, view.boxText.c_str());
  }
  if (view.statusText != 0) ShowStatusText(static_cast<int8_t>(view.statusText));
}
