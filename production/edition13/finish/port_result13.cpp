/*
 * Turns a port's error code into everything that is reported about it: counters, LED, lamp, box
 * text, route entry, handler text and log line. ShowPortResult first settles the final code, then
 * takes a failure or a pass branch, and both fill one view that the shared end of the method logs
 * and routes. The drive's information block supplies the serial, and on a failure it also receives
 * the codes. The daily log and the error-code list are plain text files below the working
 * directory.
 */
#include "production/edition13/finish/port_result13.h"

#include <cstdio>
#include <cstring>

#include "platform/win/mfc_files.h"
#include "platform/win/time_info.h"
#include "production/device/chip_ids.h"
#include "production/device/handler_protocol.h"
#include "production/device/port_error_codes.h"
#include "production/device/port_open.h"
#include "production/device/topology.h"
#include "production/device/vendor_cmd.h"
#include "production/run/scan_display_device.h"

namespace e13 {
namespace {

constexpr int kBlockSize = 512;
// Takes the serial's place in the log, and in some route entries, when the drive gives none.
const std::string kZeroSerial(24, '0');

// The result is cut at 255 characters. The arguments go through C varargs, so strings must be
// passed as c_str() and never as std::string.
template <class... A>
std::string Format(const char* format, A... args) {
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// The drive's serial in its parameter block, at most 24 characters; none for a chip without a layout.
std::string DriveSerial(DWORD chipId, const BYTE* block) {
  int at = -1;
  if (chipId == kChip3185_0801 || PlatformOfChip(chipId) == kPlatform3417) at = 18;
  if (chipId == kChip3185_1109) at = 34;
  if (at < 0) return {};
  const char* text = reinterpret_cast<const char*>(block + at);
  // The field may fill all 24 characters without a terminating null, so the length is bounded
  // here.
  return std::string(text, strnlen(text, 24));
}

// Must name the same chips as DriveSerial. An empty serial cannot replace this test, because a
// chip with a layout may also hold an empty serial field.
bool HasLayout(DWORD chipId) {
  return chipId == kChip3185_0801 || chipId == kChip3185_1109 || PlatformOfChip(chipId) == kPlatform3417;
}

// No step counts defect blocks: the share is 0 and the usable size 99 % of the capacity.
std::string DefectDisplay(const STEP_CONTEXT& ctx, const PORT_RECORD& rec, int& sizeMb) {
  const double share = 0.0;
  // With the share at 0 the factor is 99: a capacity of 1000 MB is shown as 990 MB.
  sizeMb = static_cast<int>((100.0 - share - 1.0) * GetPortCapacityMb(rec, *ctx.config) / 100.0);
  return Format("\r\n-> %g %%", share) + Format("\r\nSize: %d MB", sizeMb);
}

}  // namespace

PORT_RESULT_VIEW ShowPortResult(STEP_CONTEXT& ctx, int port) {
  ::PRODUCTION_CONFIG& c = *ctx.config;
  PORT_RECORD& rec = (*ctx.ports)[port];
  PORT_RESULT_VIEW view;
  ctx.ports->OpenPort(port);
  CVendorCmd cmd(&rec.hDevice);
  cmd.SetTransportMode(rec.nTransportMode);
  // The same sector number serves the check below, the second read and the write-back, so the
  // codes land in the block that was read.
  const BYTE sector = PlatformOfChip(rec.dwChipId) == kPlatform3417 ? 1 : 16;
  BYTE block[kBlockSize] = {};

  // Settled before counting: a pass whose block cannot be read is a failure with 14.
  if (rec.nErrorCode == 0 && c.preScanOnlyValue == 0 && cmd.ReadInfoSector(sector, block) != CVendorCmd::kStatusOk)
    rec.nErrorCode = READ_U_ERROR;

  // Read only after the check above, so that a pass whose block is unreadable takes the failure
  // branch.
  const int code = rec.nErrorCode;
  if (code != 0) {
    const int secondary = rec.nSecondaryCode;
    // The mask keeps the index within 0 to 255.
    if (ctx.codeCounts != nullptr) ++ctx.codeCounts[code & 0xFF];
    SetPortMapLastRunFailed(port, 1);
    ++c.failCount;
    view.lamp = kLampFail13;
    SetPortLed(*ctx.ports, port, 0, LedPatchEntry::ByChipId);
    cmd.WriteRegisterEx(0x400B, 0);
    view.showBox = true;
    view.boxText = Format("Error: %d %d", code, secondary);
    if (code >= 62 && code <= 65) {
      int sizeMb = 0;
      view.boxText += "\r\n\r\nToo Many\r\nDefect Blocks!" + DefectDisplay(ctx, rec, sizeMb);
    }
    // Read afresh, since for a failed port the block was either not read yet or could not be read.
    // Only bytes 300 and 301 change before the sector is written back, which keeps the drive's
    // other data, its serial included.
    std::memset(block, 0, sizeof block);
    if (cmd.ReadInfoSector(sector, block) == CVendorCmd::kStatusOk) {
      block[300] = static_cast<BYTE>(code);
      block[301] = static_cast<BYTE>(secondary);
      std::string serial = DriveSerial(rec.dwChipId, block);
      if (serial.empty()) serial = kZeroSerial;
      view.logLine = Format("%s,%u,F,%u %u", serial.c_str(), unsigned(port), unsigned(code), unsigned(secondary));
      view.statusText =
          cmd.WriteInfoSector(sector, block) == CVendorCmd::kStatusOk ? kStatusBlockUpdated : kStatusBlockNotUpdated;
      view.routeEntry = Format("Dut %d,", port) + Format("%s,", serial.c_str()) + Format("F,%i;", code);
    } else {
      // An unreadable block puts Z in the serial's place: port 3 with code 14 gives "Dut
      // 3,Z,F,14;".
      view.routeEntry = Format("Dut %d,", port) + "Z," + Format("F,%i;", code);
      view.logLine =
          Format("%s,%u,F,%u %u", kZeroSerial.c_str(), unsigned(port), unsigned(code), unsigned(secondary));
    }
    // Codes below 10 are padded to two digits: 5 gives " 05", 41 gives " 41".
    AppendHandlerCodeText(Format(code < 10 ? " 0%i" : " %i", code).c_str());
    // The fail count is also kept as text and raised from that text, so "199" becomes "200"
    // whatever failCount holds; the PASS text is written from passCount.
    const long long failText = LeadingDecimal(c.FAIL);
    std::snprintf(c.FAIL, sizeof c.FAIL, "%d", static_cast<int>(failText + 1));
  } else {
    SetPortMapLastRunFailed(port, 0);
    ++c.passCount;
    std::snprintf(c.PASS, sizeof c.PASS, "%d", static_cast<int>(c.passCount));
    view.lamp = kLampPass13;
    SetPortLed(*ctx.ports, port, 100, LedPatchEntry::ByChipId);
    static constexpr BYTE kLedValues[] = {24, 4, 100, 50, 0, 7};
    // The six values go to registers 390 to 395 or 370 to 375; -1 means that the chip gets none of
    // them.
    const int firstRegister = rec.dwChipId == kChip3185_1109 ? 390 : rec.dwChipId == kChip3185_0801 ? 370 : -1;
    if (firstRegister >= 0)
      for (int i = 0; i < 6; ++i) cmd.WriteRegister(static_cast<WORD>(firstRegister + i), kLedValues[i]);
    if (c.preScanOnlyValue == 0) {
      view.showBox = true;
      const std::string serial = DriveSerial(rec.dwChipId, block);
      // A chip without a layout leaves the serial field out altogether: port 2 gives "Dut 2,P,0;".
      view.routeEntry = Format("Dut %d,", port) + (HasLayout(rec.dwChipId) ? serial + "," : "") + Format("P,%i;", 0);
      AppendHandlerCodeText(" 00");
      if (ctx.eraseSelected) {
        // 2048 sectors of 512 bytes make one MB.
        view.boxText = Format("Size: %d MB", static_cast<int>(rec.dwSectorCount / 2048));
      } else {
        // A layout with the CD-ROM entry first: the controller learns where the data LUN starts.
        if (block[59] >= 2 && block[60] == 0x85)
          for (int i = 0; i < 4; ++i) cmd.WriteRegister(static_cast<WORD>(266 + i), block[74 + i]);
        int mb = 0;
        GetFormattedSizeMb(*ctx.ports, port, mb);
        // From 1024 MB on the size is shown in GB: 1536 gives "1.500 GB".
        view.boxText = mb < 1024 ? Format("Size: %d MB \n", mb) : Format("Size: %.3f GB \n", mb / 1024.0);
        view.boxText += serial + Format("%s \r\n", c.VENDOR_NAME) + Format("%s \r\n", c.PRODUCT_NAME);
      }
      // The log carries the serial the drive holds, also where the port's serial text has moved on.
      view.logLine = Format("%s,%u,P", serial.empty() ? kZeroSerial.c_str() : serial.c_str(), unsigned(port));
    } else {
      if (c.PHYSCAN[0] == '1' || c.PHYSCAN[0] == '4') {
        int sizeMb = 0;
        view.showBox = true;
        view.boxText = "\r\nDefect Blocks" + DefectDisplay(ctx, rec, sizeMb);
        if (sizeMb <= 0) view.lamp = kLampFail13;
      }
      // Every occupied port gives the line one route entry and one group of the handler text.
      view.routeEntry = Format("Dut %d,", port) + kZeroSerial + "," + Format("P,%i;", 0);
      AppendHandlerCodeText(" 00");
      view.logLine = Format("%s,%u,P", kZeroSerial.c_str(), unsigned(port));
    }
  }
  // The result is not looked at, so a log that cannot be written leaves the port's result as it
  // is.
  if (ctx.writeLog) BuildDailyLogName(ctx, port, view.logLine);
  if (!view.routeEntry.empty()) AppendRouteEntry(view.routeEntry.c_str());
  // Comes last because cmd works on the record's handle up to here.
  ctx.ports->ClosePort(port);
  return view;
}

bool BuildDailyLogName(const STEP_CONTEXT& ctx, int, const std::string& line) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  // Two digits are taken from the year and the century is fixed in the text, so 2031 gives a name
  // beginning with 2031.
  const std::string name = ctx.workingDirectory + "\\log\\" +
                           Format("20%02u-%02u-%02u-log.txt", now.wYear % 100u, now.wMonth % 100u, now.wDay % 100u);
  CStdioFile file;
  // modeNoTruncate keeps the lines already in today's file; without it modeCreate would empty the
  // file at each port. Opening leaves the position at the start, hence the seek to the end before
  // writing.
  if (!file.Open(name.c_str(), CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite | CFile::typeText))
    return false;
  try {
    file.SeekToEnd();
    file.WriteString((line + "\n").c_str());
    file.Close();
  } catch (const CFileException&) {
    return false;
  }
  return true;
}

bool OpenErrorCodeFile(const STEP_CONTEXT& ctx, std::vector<std::string>& items) {
  items.clear();
  CStdioFile file;
  if (!file.Open((ctx.workingDirectory + "\\ErrorCodes.txt").c_str(), CFile::modeRead | CFile::typeText)) {
    items.push_back("Load error code table fail");
    return false;
  }
  CString line;
  try {
    // A read error ends the list early: the items read so far stay and the result is still true.
    while (file.ReadString(line)) {
      const std::string text = line.GetString();
      if (text.empty() || text[0] == '/') continue;
      items.push_back(text);
    }
  } catch (const CFileException&) {
  }
  file.Close();
  return true;
}

}  // namespace e13
