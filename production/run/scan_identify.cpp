/*
 * Identifies the drive on one port and turns the findings into an outcome of text, lamp and flags,
 * which the caller applies. IdentifyScannedPort reopens the port, reads chip id and lamp kind,
 * identifies the flash, then compares the configured part name with each detail list. On a match
 * the production mark decides whether the text comes from the drive's info sector or from its
 * flash geometry. The steps share the port record and the active configuration, whose
 * FLASH_PART_NUMBER may be rewritten on the way, so their order matters.
 */
#include "production/run/scan_identify.h"

#include <cstdio>
#include <cstring>

#include "base/chip_ids.h"
#include "production/device/port_error_codes.h"
#include "production/device/vendor_cmd.h"
#include "production/run/port_tiles.h"
#include "production/run/scan_display_device.h"

namespace {

// Text of an info-sector field up to its first zero byte, within the sector.
std::string FieldText(const BYTE* block, int offset) {
  const char* p = reinterpret_cast<const char*>(block + offset);
  // The length is capped at the sector's end, so a field without a zero byte cannot run past the
  // 512 bytes: at offset 34 at most 478 characters are taken.
  return std::string(p, strnlen(p, 512 - static_cast<std::size_t>(offset)));
}

}  // namespace

std::string FormatScanSize(int mb) {
  char text[48];
  // 1023 gives "1023 MB" and 1536 gives "1.500 GB".
  if (mb < 1024)
    std::snprintf(text, sizeof text, "%i MB\r\n", mb);
  else
    std::snprintf(text, sizeof text, "%.3f GB\r\n", mb / 1024.0);
  return text;
}

// A null block leaves just the size line, and with no known size either the text is empty. The
// size sits between the block's fields, which is why the block is tested twice.
std::string UsbParamBlockText(DWORD chipId, const BYTE* block, int formattedMb, bool sizeKnown) {
  std::string text;
  char line[64];
  if (block != nullptr) {
    if (block[300] != 0) {
      std::snprintf(line, sizeof line, "Error: %d %d\r\n", block[300], block[301]);
      text += line;
    }
    text += FieldText(block, chipId == kChip3185_1109 ? 34 : 18);
    text += "\r\n";
  }
  if (sizeKnown) text += FormatScanSize(formattedMb);
  if (block != nullptr) {
    text += FieldText(block, 6);
    text += "\r\n";
    text += FieldText(block, 14);
    text += "\r\n";
  }
  return text;
}

SCAN_PORT_OUTCOME IdentifyScannedPort(const SCAN_IDENTIFY_CONTEXT& ctx, int port) {
  PORT_TABLE& ports = *ctx.ports;
  PRODUCTION_CONFIG& config = *ctx.config;
  FlashListTables& tables = *ctx.flashTables;
  PORT_RECORD& r = ports[port];
  SCAN_PORT_OUTCOME out;
  const auto show = [&out](std::string text) {
    out.showText = true;
    out.text = std::move(text);
  };

  r.nErrorCode = 0;
  r.nSecondaryCode = 0;
  // Closing first makes OpenPort start afresh instead of meeting a handle left from an earlier
  // scan.
  ports.ClosePort(port);
  if (!ports.OpenPort(port)) {
    out.markAbsent = true;
    return out;
  }
  CVendorCmd cmd(&r.hDevice);
  cmd.SetTransportMode(r.nTransportMode);
  BYTE memory[512] = {};
  cmd.ReadMemory(0x1C1, memory);
  cmd.ReadChipId(&r.dwChipId);
  // Cleared so that bytes of the first read cannot pass for the lamp flag if the second read
  // delivers nothing; the lamp is then the plain ready one.
  std::memset(memory, 0, sizeof memory);
  cmd.ReadMemory(0x9065, memory);
  const int readyLamp = (memory[0] & 0x08) != 0 ? kLampReadyFlagged : kLampReady;
  // The name stored on the drive must be in the configuration before IdentifyPortFlash runs, as
  // that call receives the configuration.
  if (ctx.mixedFlash) {
    const std::string stored = ReadCodeVersionText(ports, port);
    if (!stored.empty()) config.FLASH_PART_NUMBER = stored.c_str();
  }

  IdentifyPortFlash(port, ports, tables, config);
  if (r.nErrorCode != 0) {
    ports.ClosePort(port);
    return out;
  }
  // Unknown flash still lights the ready lamp, but identified stays false and the port stays open.
  if (r.nFlashMatched == 0) {
    show(ctx.loadString(2168).append("\r\n"));
    out.lamp = readyLamp;
    return out;
  }
  // Set before the part names are compared, so a drive whose name matches no list counts as
  // identified too.
  out.identified = true;
  // The entry index belongs to the first list that matched the flash id: detail list 0.
  if (ctx.scanDefault && r.nMatchedEntryIndex < 0 && config.CODEBANK_VER[0] != 0 && tables.DetailCount() > 0 &&
      tables.detail) {
    const int k = tables.firstMatchIndex;
    if (k >= 0 && k < kFlashListEntries) {
      // Takes the name at the first match index and identifies again with it. The change stays in
      // the active configuration after this call.
      config.FLASH_PART_NUMBER = tables.detail[0].partNames[k];
      IdentifyPortFlash(port, ports, tables, config);
    }
  }

  if (ctx.mixedFlash && !r.strMatchedPartName.IsEmpty()) config.FLASH_PART_NUMBER = r.strMatchedPartName;
  // Copied after the last possible change of the part number, so every list is compared with the
  // same final name.
  const std::string wanted = config.FLASH_PART_NUMBER.str();
  // Each list the part name does not match shows the warning until one matches; the lamp keeps the
  // last one set and a port once marked absent stays so.
  for (int i = 0; i < tables.DetailCount(); ++i) {
    const int entry = r.nMatchedEntryIndex;
    const bool equal = entry >= 0 && entry < kFlashListEntries && wanted == tables.detail[i].partNames[entry];
    if (!equal) {
      // The text is replaced, not appended: if list 0 differs and list 1 matches, the warning from
      // list 0 gives way to the drive's text.
      show(ctx.loadString(2169).append("\r\n").append(ctx.loadString(2170)));
      if (r.nErrorCode == 0)
        out.lamp = readyLamp;
      else
        out.markAbsent = true;
      continue;
    }
    r.strMatchedPartName = wanted.c_str();
    std::string text = wanted + "\r\n";
    if (ctx.supportList && !tables.IsSupportedPart(wanted)) {
      // An unsupported part does not stop the work: the code stays in the record, the drive's text
      // is still built, and the lamp choice below accepts this code like 0.
      r.nErrorCode = SCAN_RESULT_ERROR;
      text += "This flash can not be supported\r\n";
    }
    BYTE block[512];
    if (ReadLunStatusPatched(ports, port, block, tables, i) == 1) {
      // The upper half of the chip id selects the sector: 0x34170001 >> 16 is 0x3417 and reads
      // sector 1, other families read sector 16.
      const BYTE sectorIndex = (r.dwChipId >> 16) == 0x3417 ? 1 : 16;
      CVendorCmd info(&r.hDevice);
      info.SetTransportMode(r.nTransportMode);
      // A read the drive refuses with CHECK CONDITION still reports success and fills nothing.
      std::memset(block, 0, sizeof block);
      const bool read = info.ReadInfoSector(sectorIndex, block) == CVendorCmd::kStatusOk;
      int mb = 0;
      const bool sized = GetFormattedSizeMb(ports, port, mb);
      text += UsbParamBlockText(r.dwChipId, read ? block : nullptr, mb, sized);
    } else {
      char line[64];
      std::snprintf(line, sizeof line, "--------------------\r\n%d MB\r\n", ::GetPortCapacityMb(r, config));
      text += line;
      text += "QELVORA\r\nUSB_DRIVE\r\n";
    }
    show(std::move(text));
    // Recorded before the mixed-flash callback, which is handed nothing but the port number.
    r.nDetailFileIndex = i;
    if (ctx.mixedFlash && ctx.fillMixedFlashBlock) ctx.fillMixedFlashBlock(port);
    if (r.nErrorCode == 0 || r.nErrorCode == SCAN_RESULT_ERROR)
      out.lamp = readyLamp;
    else
      out.markAbsent = true;
    break;
  }
  return out;
}
