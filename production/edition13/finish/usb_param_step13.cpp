/*
 * Gives one port's drive its final parameter block. WriteUsbParameterBlock picks a layout from the
 * chip id, gathers the field values from the configuration, the port record and the drive's
 * capacity, then builds, writes and compares the block. ChooseSerial draws from c.SN, the counter
 * text the ports share, so it runs under the serial lock; the device work after it does not.
 * Layout C ends with a private area record.
 */
#include "production/edition13/finish/usb_param_step13.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win/time_info.h"
#include "production/device/port_error_codes.h"
#include "production/device/vendor_cmd.h"
#include "production/edition13/finish/content13.h"
#include "production/run/production_tool_dlg.h"
#include "production/step/serial_numbers.h"
#include "production/step/usb_param_step.h"
#include "stationlink/stationlink.h"

namespace e13 {
namespace {


// The first code set on a port stays, so a later failure can't hide an earlier one.
void SetCode(PORT_RECORD& r, int code) {
  if (r.nErrorCode == 0) r.nErrorCode = code;
}

bool Is(const CString& text, const char* value) { return std::strcmp(text.GetString(), value) == 0; }
bool Is(const char* text, const char* value) { return std::strcmp(text, value) == 0; }
int Number(const CString& text) { return LeadingDecimal(text.GetString()); }

// Clears the whole field first, because ChooseSerial takes a nonzero byte among the first 25 as a
// serial already given.
void SetPortSerial(PORT_RECORD& r, const char* text) {
  std::memset(r.szSerialNumber, 0, sizeof r.szSerialNumber);
  std::snprintf(r.szSerialNumber, sizeof r.szSerialNumber, "%.*s", kUsbSerialLength, text);
}

// "20YYMMDD" over the first eight characters of the serial text.
void ApplyDatePrefix(::PRODUCTION_CONFIG& c) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char date[16];
  std::snprintf(date, sizeof date, "20%02u%02u%02u", now.wYear % 100u, now.wMonth % 100u, now.wDay % 100u);
  std::string sn(c.SN, strnlen(c.SN, sizeof c.SN));
  if (sn.size() < 8) sn.resize(8, '0');
  // A 12-character serial keeps its last four characters; one of eight or fewer becomes the date
  // alone.
  sn.replace(0, 8, date);
  SetFixedText(c.SN, sn.c_str());
}

// The product line's first three bytes over the serial's; a shorter line brings its end along.
void ApplyLinePrefix(::PRODUCTION_CONFIG& c) {
  // LINE "AB" copies three bytes, the last its terminator, so the serial becomes just "AB"; "ABC"
  // copies no terminator and the serial's rest stays; an empty line empties the serial.
  const std::size_t n = std::min<std::size_t>(3, strnlen(c.LINE, sizeof c.LINE) + 1);
  std::memcpy(c.SN, c.LINE, n);
  c.SN[sizeof c.SN - 1] = '\0';
}

bool NoFormatting(const ::PRODUCTION_CONFIG& c) { return c.FORMAT_TYPE.CompareNoCase("none") == 0; }

// The serial field, chosen under the serial lock.
void ChooseSerial(STEP_CONTEXT& ctx, int port, UsbParamLayout layout, USB_PARAM_FIELDS& f) {
  ::PRODUCTION_CONFIG& c = *ctx.config;
  PORT_RECORD& rec = (*ctx.ports)[port];
  if (ctx.stationMode) {
    char station[32] = {};
    const int got = ctx.stationSerial ? ctx.stationSerial(station) : getSN(station);
    // Zero from either source means no serial: haveSerial is not set here, and c.SN is not
    // advanced in station mode.
    if (got != 0) {
      f.haveSerial = true;
      f.serial.assign(station, strnlen(station, kUsbSerialLength));
    }
    return;
  }
  if (ctx.useIni) ApplyLinePrefix(c);
  if (layout == UsbParamLayout::C && c.SN_MODE[0] == '3') {
    f.haveSerial = true;
    f.serialUnpadded = true;
    // A port that already holds a serial keeps it and c.SN is not advanced, so no new number is
    // drawn.
    if (std::any_of(rec.szSerialNumber, rec.szSerialNumber + 25, [](char ch) { return ch != 0; })) {
      f.serial.assign(rec.szSerialNumber, strnlen(rec.szSerialNumber, kUsbSerialLength));
    } else {
      // The drive and the port record take the current text before it is advanced for the next
      // drive.
      f.serial.assign(c.SN, strnlen(c.SN, kUsbSerialLength));
      SetPortSerial(rec, c.SN);
      SetFixedText(c.SN, ::IncrementSerial(CString(c.SN)).GetString());
    }
    return;
  }
  if (ctx.lastSerial) *ctx.lastSerial = c.SN;
  f.haveSerial = true;
  f.serial.assign(c.SN, strnlen(c.SN, sizeof c.SN));
  NextSerialNumber(ctx);
}

// The LUN table's inputs from the port's layout and the configuration.
void FillLuns(const STEP_CONTEXT& ctx, UsbParamLayout layout, const PORT_RECORD& rec, USB_PARAM_FIELDS& f) {
  const ::PRODUCTION_CONFIG& c = *ctx.config;
  USB_PARAM_LUNS& l = f.luns;
  l.lun0Flags = UsbParamLunFlags(layout, Number(c.WP), Is(c.DISK_TYPE, "Fixed"), Number(c.PRIVATE_WP), kUsbParamRules13);
  l.lun1Flags =
      UsbParamLunFlags(layout, Number(c.WP2), Is(c.DISK_TYPE2, "Fixed"), Number(c.PRIVATE_WP2), kUsbParamRules13);
  l.hiddenSectors = rec.dwHiddenSectors;
  l.lun0Size = rec.dwLun0Size, l.lun0PrivateSize = rec.dwLun0PrivateSize;
  l.lun1Size = rec.dwLun1Size, l.lun1PrivateSize = rec.dwLun1PrivateSize;
  l.cdromSize = rec.dwCdromSize;
  l.cdrom = Is(c.CDROM, "1");
  f.autorunCount = static_cast<WORD>(Number(c.AUTORUN_COUNT));
  // Texts from the configuration are bounded by their fields.
  f.lun0Password = c.LUN0_PRIVATE_PWD.Left(16).GetString(), f.lun0Hint = c.LUN0_PRIVATE_PWD_HINT.Left(32).GetString();
  f.lun1Password = c.LUN1_PRIVATE_PWD.Left(16).GetString(), f.lun1Hint = c.LUN1_PRIVATE_PWD_HINT.Left(32).GetString();
}

}  // namespace

bool WriteUsbParameterBlock(STEP_CONTEXT& ctx, int port) {
  ::PRODUCTION_CONFIG& c = *ctx.config;
  PORT_RECORD& rec = (*ctx.ports)[port];
  // Skipping here, before the port is opened or a serial drawn, uses up no number.
  if (ctx.eraseSelected || ctx.idle || c.preScanOnlyValue != 0) return true;
  const UsbParamLayout layout = UsbParamLayoutOf(rec.dwChipId, kUsbParamRules13);
  if (layout == UsbParamLayout::None) {
    SetCode(rec, USB_PARAM_ERROR);
    return false;
  }
  ctx.ports->OpenPort(port);
  CVendorCmd cmd(&rec.hDevice);
  cmd.SetTransportMode(rec.nTransportMode);

  USB_PARAM_FIELDS f;
  // Taken before this step can set a code of its own, so it tells of earlier failures only.
  f.portFailed = rec.nErrorCode != 0;
  {
    // FALSE leaves the lock open until Lock is called; leaving the block releases it, also on the
    // early return. Choice, advance and save share one hold, so two ports can't draw the same
    // number.
    CSingleLock serialLock(ctx.serialLock, FALSE);
    serialLock.Lock(INFINITE);
    if (ctx.dateAppSn) ApplyDatePrefix(c);
    SetUsbIdentity(c, f);
    // Taken after the date prefix, so a new date alone doesn't count as an advance and a restore
    // keeps the date.
    const std::string before(c.SN, strnlen(c.SN, sizeof c.SN));
    ChooseSerial(ctx, port, layout, f);
    // No drive leaves with a serial that a restart would hand out again: the next one reaches the
    // counter file first, or this drive gets none and the serial stays the next.
    const std::string next(c.SN, strnlen(c.SN, sizeof c.SN));
    if (next != before && ctx.keepSerialStart && !ctx.keepSerialStart(next)) {
      SetFixedText(c.SN, before.c_str());
      SetCode(rec, WRITE_U_BLOCK_ERROR);
      return false;
    }
  }
  if (layout == UsbParamLayout::A) f.diskType = Is(c.DISK_TYPE, "Removable") ? 0x00 : 0x80;

  DWORD capacity = 0;
  if (!ReadDriveCapacity(rec, cmd, capacity)) return false;
  if (layout == UsbParamLayout::A) {
    rec.dwSectorCount = capacity - rec.dwHiddenSectors;
  } else {
    rec.dwSectorCount = capacity;
    if (layout == UsbParamLayout::C && (f.portFailed || NoFormatting(c))) {
      // LUN 0 takes the whole capacity and the other areas drop to zero. This must come before
      // FillLuns, which copies these sizes into the block's fields.
      rec.dwLun0Size = capacity;
      rec.dwLun0PrivateSize = rec.dwLun1Size = rec.dwLun1PrivateSize = rec.dwCdromSize = rec.dwHiddenSectors = 0;
    }
    FillLuns(ctx, layout, rec, f);
  }
  f.capacity = rec.dwSectorCount;
  f.timeout = static_cast<BYTE>(ctx.timeout);
  if (layout != UsbParamLayout::C && Is(c.CONTROLLER_TYPE, "QV4764") &&
      (Is(c.CODEBANK_VER, "C070213A_F070213A") || Is(c.CODEBANK_VER, "C070328A_F070328A")))
    f.timeout = 0;
  if (layout == UsbParamLayout::C) f.hardwareWp = static_cast<BYTE>(Number(c.HARDWARE_WP));
  // Half the configured number: 500 gives 250. Up to 511 the result fits the byte.
  f.maxCurrentUnits = static_cast<BYTE>(LeadingDecimal(c.MAX_CURRENT) / 2);
  std::memcpy(f.led, c.ledParams, sizeof f.led);

  BYTE block[kUsbParamBlockSize] = {};
  BuildUsbParamBlock(layout, f, block, kUsbParamRules13);
  // The copy is made before the write, so it is there even when the write fails.
  if (ctx.portBlocks != nullptr) std::memcpy(ctx.portBlocks[port], block, sizeof block);
  if (!WriteAndCompareUsbParamBlock(rec, cmd, layout, block)) return false;
  // A CD-ROM area that the block no longer has (a failed or unformatted layout C drive) gets no image.
  if (layout != UsbParamLayout::A && Is(c.CDROM, "1") && rec.dwCdromSize != 0) {
    const bool written = ctx.writeCdromImage ? ctx.writeCdromImage(port) : WriteCdromImage(ctx, port);
    if (!written) {
      SetCode(rec, WRITE_CDROM_IMG_ERROR);
      return false;
    }
  }
  if (layout == UsbParamLayout::C) return WritePrivateAreaRecord(c, rec, cmd, ::CProductionToolDlg::BuildPrivateAreaRecord);
  return true;
}

void NextSerialNumber(STEP_CONTEXT& ctx) { ::NextSerialNumber(ctx, kSerialRules13); }

}  // namespace e13
