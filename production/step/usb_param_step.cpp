/*
 * Fills the USB parameter block of one port's drive from the configuration, writes it and checks
 * it by reading it back. The block's layout, derived from the chip id, decides which fields and
 * follow-up steps apply: disk type on A, LUN data elsewhere, a CD-ROM image on layouts other than
 * A, a private-area record on C. The helpers share the port record, whose first error code stands,
 * and the configuration, whose serial text moves on to the next drive's. The private-area record
 * has to come after the block, because it takes the serial from there.
 */
#include "production/step/usb_param_step.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/byte_order.h"
#include "base/chip_ids.h"
#include "platform/win/time_info.h"
#include "production/device/port_error_codes.h"
#include "production/step/content_steps.h"
#include "production/step/serial_numbers.h"

namespace {

constexpr BYTE kPrivateAreaSector = 2;
constexpr DWORD kReadCapacityOp = 0x25, kWriteInfoOp = 0xD3;
constexpr BYTE kQuickModeNoLock = 4;

// Keeps the first failure: a code already in the record is not replaced by a later one.
void SetCode(PORT_RECORD& r, int code) {
  if (r.nErrorCode == 0) r.nErrorCode = code;
}

// The unsigned remainder stays within 0-99, so two digits and the terminator fit the buffer. A
// year of 2025 gives "25", to which the date adds "20" in front.
std::string TwoDigits(int v) {
  char t[4];
  std::snprintf(t, sizeof t, "%02u", static_cast<unsigned>(v) % 100u);
  return t;
}

// Puts `text` over the serial from position `at`, lengthening it where it is shorter.
void Overwrite(std::string& serial, std::size_t at, const std::string& text) {
  // Padding is "0" at the end, so a gap between the old text and `at` also holds zeros. Characters
  // behind the new text stay.
  if (serial.size() < at + text.size()) serial.resize(at + text.size(), '0');
  serial.replace(at, text.size(), text);
}

// The date and computer-name options of default.ini on the configured serial text.
std::string ApplySerialOptions(const STEP_CONTEXT& ctx, std::string serial) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const std::string date = "20" + TwoDigits(now.wYear) + TwoDigits(now.wMonth) + TwoDigits(now.wDay);
  if (ctx.dateAppSn) Overwrite(serial, 0, date);
  if (ctx.pcNameAppSn) {
    const std::string& name = ctx.computerName;
    const std::size_t n = name.size() > 8 ? 3 : name.size();
    std::string head;
    // Takes characters 9 to 11 of the computer name, with "0" for missing ones. "STATION-A12"
    // gives "A12"; the 14 digits of date and time then follow from position 3.
    for (std::size_t i = 8; i <= 10; ++i) head += i < name.size() ? name[i] : '0';
    Overwrite(serial, 0, head);
    Overwrite(serial, n, date + TwoDigits(now.wHour) + TwoDigits(now.wMinute) + TwoDigits(now.wSecond));
  }
  return serial;
}

bool Is(const CString& text, const char* value) { return std::strcmp(text.GetString(), value) == 0; }

int Number(const CString& text) { return LeadingDecimal(text.GetString()); }

// The serial field, chosen under the serial lock: the station's in station mode, else the
// configured serial text with the date, computer-name and production-line options, which then
// moves on to the next drive's.
void ChooseSerial(const STEP_CONTEXT& ctx, USB_PARAM_FIELDS& f) {
  PRODUCTION_CONFIG& c = *ctx.config;
  std::string serial = ApplySerialOptions(ctx, c.SN);
  // The options go into the configuration before the station branch, so they change the configured
  // text in station mode too.
  SetFieldText(c.SN, serial.c_str());
  if (ctx.stationMode) {
    char station[32] = {};
    if (ctx.stationSerial && ctx.stationSerial(station) != 0) {
      f.haveSerial = true;
      // The length is bounded by the buffer, so a serial that fills all 32 bytes needs no
      // terminator. The configured text does not move on in this mode.
      f.serial = std::string(station, strnlen(station, sizeof station));
    }
    return;
  }
  if (ctx.useIni) {
    const std::string line =
        c.LINE[0] ? std::string(c.LINE, strnlen(c.LINE, 3)) : std::to_string(ctx.productLine).substr(0, 3);
    Overwrite(serial, 0, line);
    SetFieldText(c.SN, serial.c_str());
  }
  if (ctx.lastSerial) *ctx.lastSerial = c.SN;
  if (ctx.lotSerialEnd) ctx.lotSerialEnd(std::string(c.SN, strnlen(c.SN, sizeof c.SN)));
  f.haveSerial = true;
  f.serial = c.SN;
  // Has to come last: it changes c.SN to the next serial, while the last serial, the lot's end and
  // this drive's field must all hold the current one.
  NextSerialNumber(ctx);
}

}  // namespace

void SetUsbIdentity(const PRODUCTION_CONFIG& c, USB_PARAM_FIELDS& f) {
  f.vid = static_cast<WORD>(c.vidValue);
  f.pid = static_cast<WORD>(c.pidValue);
  // The fields may be filled to the end without a terminator, hence the bounded lengths here and
  // below.
  f.vendor.assign(c.VENDOR_NAME, strnlen(c.VENDOR_NAME, 8));
  f.product.assign(c.PRODUCT_NAME, strnlen(c.PRODUCT_NAME, 16));
  // Only the text itself counts: what follows its end in the field is not the configuration's.
  std::memcpy(f.revision, c.PRODUCT_REVISION, strnlen(c.PRODUCT_REVISION, 4));
}

bool ReadDriveCapacity(PORT_RECORD& rec, CVendorCmd& cmd, DWORD& capacity) {
  BYTE capacityData[8] = {};
  if (!cmd.SendVendorCommand(rec.hDevice, kReadCapacityOp, 0, 0, sizeof capacityData, capacityData, 1, 0, 0)) {
    SetCode(rec, READ_CAPACITY_ERROR);
    return false;
  }
  // READ CAPACITY returns the last sector's address, so 4095 means 4096 sectors. An address of
  // 0xFFFFFFFF wraps to 0 and is rejected below.
  capacity = qv::Be32(capacityData) + 1;
  if (capacity == 0) {
    SetCode(rec, CAPACITY_ERROR);
    return false;
  }
  return true;
}

// Three codes tell the failures apart: the write was refused, the read-back failed, or the bytes
// differ. The comparison covers the whole block.
bool WriteAndCompareUsbParamBlock(PORT_RECORD& rec, CVendorCmd& cmd, UsbParamLayout layout, const BYTE* block) {
  const BYTE sector = UsbParamInfoSector(layout);
  if (!cmd.SendVendorCommand(rec.hDevice, kWriteInfoOp, sector, 0, kUsbParamBlockSize, const_cast<BYTE*>(block), 0, 0,
                             0)) {
    SetCode(rec, WRITE_U_BLOCK_ERROR);
    return false;
  }
  BYTE readBack[kUsbParamBlockSize] = {};
  if (cmd.ReadInfoSector(sector, readBack) != CVendorCmd::kStatusOk) {
    SetCode(rec, READ_U_ERROR);
    return false;
  }
  if (std::memcmp(readBack, block, kUsbParamBlockSize) != 0) {
    SetCode(rec, U_BLOCK_CPMPARE_ERROR);
    return false;
  }
  return true;
}

bool WritePrivateAreaRecord(const PRODUCTION_CONFIG& c, PORT_RECORD& rec, CVendorCmd& cmd,
                            const PRIVATE_AREA_BUILDER& build) {
  BYTE block[kUsbParamBlockSize] = {};
  BYTE readBack[kUsbParamBlockSize] = {};
  cmd.ReadInfoSector(UsbParamInfoSector(UsbParamLayout::C), readBack);
  const char* onDrive = reinterpret_cast<const char*>(readBack) + 18;
  // The serial field starts at byte 18 and may fill its whole length, so the copy stops at
  // kUsbSerialLength even without a terminator.
  const CString driveSerial(std::string(onDrive, strnlen(onDrive, kUsbSerialLength)).c_str());
  // A drive whose record cannot be built fails rather than leaving a zero record behind.
  if (!build ||
      !build(block, driveSerial, c.LUN0_PRIVATE_PWD.Left(16), c.LUN0_PRIVATE_PWD_HINT.Left(32),
                                  Number(c.AES_KEY_LENGTH)) ||
      !cmd.SendVendorCommand(rec.hDevice, kWriteInfoOp, kPrivateAreaSector, 0, kUsbParamBlockSize, block, 0, 0, 0)) {
    SetCode(rec, WRITE_U_BLOCK_ERROR);
    return false;
  }
  return true;
}

int WriteUsbParameterBlock(const STEP_CONTEXT& ctx, int port) {
  PRODUCTION_CONFIG& c = *ctx.config;
  PORT_RECORD& rec = (*ctx.ports)[port];
  if (rec.nErrorCode != 0) return FALSE;
  // Skipped drives count as success. These checks, like the layout check below, come before
  // ChooseSerial, so such drives use up no serial.
  if (ctx.eraseGoodManually || ctx.idle || c.preScanOnlyValue != 0) return TRUE;
  const UsbParamLayout layout = UsbParamLayoutOf(rec.dwChipId);
  // No layout for this chip, or no room for LUN0: no block can be written for the drive.
  if (layout == UsbParamLayout::None || (layout != UsbParamLayout::A && rec.dwLun0Size == 0)) {
    SetCode(rec, WRITE_U_BLOCK_ERROR);
    return FALSE;
  }
  // The copy test before this step leaves the handle closed.
  ctx.ports->OpenPort(port);
  CVendorCmd cmd(&rec.hDevice);
  cmd.SetTransportMode(rec.nTransportMode);

  USB_PARAM_FIELDS f;
  {
    // The lock covers only the choice of the serial, not the drive commands, so ports do not wait
    // for each other's transfers. A serial chosen here stays used even if a later command fails.
    CSingleLock serialLock(ctx.serialLock, FALSE);
    serialLock.Lock(INFINITE);
    SetUsbIdentity(c, f);
    ChooseSerial(ctx, f);
  }

  const bool removable = Is(c.DISK_TYPE, OptionText(ctx, IDS_OPT_REMOVABLE).c_str());
  // Any text other than the removable option gives 0x80 here. The other layouts test for the fixed
  // option instead, so there an unknown text leaves the flag at 0.
  if (layout == UsbParamLayout::A) f.diskType = removable ? 0x00 : 0x80;

  DWORD capacity = 0;
  if (!ReadDriveCapacity(rec, cmd, capacity)) return FALSE;
  // Layout A reports the capacity without the hidden sectors: 4096 with 96 hidden gives 4000. The
  // others report the full count and pass the hidden sectors separately.
  rec.dwSectorCount = layout == UsbParamLayout::A ? capacity - rec.dwHiddenSectors : capacity;
  f.capacity = rec.dwSectorCount;

  if (layout != UsbParamLayout::A) {
    const std::string fixed = OptionText(ctx, IDS_OPT_FIXED);
    rec.nLun0Flag = Is(c.DISK_TYPE, fixed.c_str()) ? 1 : 0;
    rec.nLun1Flag = Is(c.DISK_TYPE2, fixed.c_str()) ? 1 : 0;
    USB_PARAM_LUNS& l = f.luns;
    l.lun0Flags = UsbParamLunFlags(layout, Number(c.WP), rec.nLun0Flag != 0, Number(c.PRIVATE_WP));
    l.lun1Flags = UsbParamLunFlags(layout, Number(c.WP2), rec.nLun1Flag != 0, Number(c.PRIVATE_WP2));
    l.hiddenSectors = rec.dwHiddenSectors;
    l.lun0Size = rec.dwLun0Size, l.lun0PrivateSize = rec.dwLun0PrivateSize;
    l.lun1Size = rec.dwLun1Size, l.lun1PrivateSize = rec.dwLun1PrivateSize;
    l.cdromSize = rec.dwCdromSize;
    l.cdrom = Is(c.CDROM, "1");
    f.autorunCount = static_cast<WORD>(Number(c.AUTORUN_COUNT));
    f.lun0Password = c.LUN0_PRIVATE_PWD.GetString(), f.lun0Hint = c.LUN0_PRIVATE_PWD_HINT.GetString();
    f.lun1Password = c.LUN1_PRIVATE_PWD.GetString(), f.lun1Hint = c.LUN1_PRIVATE_PWD_HINT.GetString();
  }

  f.timeout = static_cast<BYTE>(ctx.timeout);
  if (layout != UsbParamLayout::C && Is(c.CONTROLLER_TYPE, "QV4764") &&
      (std::strcmp(c.CODEBANK_VER, "C070213A_F070213A") == 0 || std::strcmp(c.CODEBANK_VER, "C070328A_F070328A") == 0))
    f.timeout = 0;
  if (layout == UsbParamLayout::C) f.hardwareWp = static_cast<BYTE>(Number(c.HARDWARE_WP));
  // USB states the maximum current in units of 2 mA: "500" becomes 250. Values up to 511 fit the
  // byte.
  f.maxCurrentUnits = static_cast<BYTE>(LeadingDecimal(c.MAX_CURRENT) / 2);
  std::memcpy(f.led, c.ledParams, sizeof f.led);
  BYTE block[kUsbParamBlockSize] = {};
  BuildUsbParamBlock(layout, f, block);
  if (!WriteAndCompareUsbParamBlock(rec, cmd, layout, block)) return FALSE;

  if (layout != UsbParamLayout::A && Is(c.CDROM, "1")) {
    // Created unlocked outside the condition below, so that a lock taken there lasts through the
    // image write and compare and is released on the failure return too. The R/W test uses the
    // same lock, and platform 3417 and quick mode bit 2 go without it there as well.
    CSingleLock rwLock(ctx.rwTestLock);
    const bool locked =
        PlatformOfChip(rec.dwChipId) != kPlatform3417 && (ctx.quickMode & kQuickModeNoLock) == 0;
    if (locked) rwLock.Lock(INFINITE);
    if (!(ctx.writeCdromImage ? ctx.writeCdromImage(port) : WriteCdromImage(ctx, port))) {
      SetCode(rec, WRITE_CDROM_IMG_ERROR);
      return FALSE;
    }
    if (Is(c.CDROM_CMP, "1")) VerifyCdromImage(ctx, port, cmd);
  }
  if (layout == UsbParamLayout::C && !WritePrivateAreaRecord(c, rec, cmd, ctx.buildPrivateAreaRecord)) return FALSE;
  return TRUE;
}
