// The parameter-block step of a port worker: composes the drive's USB parameter block, writes it
// with 0xD3 and compares what 0xD4 reads back; then the CD-ROM image and, on chip 3417-0100, the
// private-area record in info sector 2.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/win/time_info.h"
#include "production/config/tool_settings.h"
#include "base/byte_order.h"
#include "production/device/handler_protocol.h"
#include "production/device/port_error_codes.h"
#include "production/device/usb_param_block.h"
#include "production/run/app_globals.h"
#include "production/run/production_tool_dlg.h"
#include "stationlink/stationlink.h"

namespace {

constexpr BYTE kPrivateAreaSector = 2;

// The first failure wins: a code already in the record is kept.
void SetCode(PORT_RECORD& r, int code) {
  if (r.nErrorCode == 0) r.nErrorCode = code;
}

std::string TwoDigits(int v) {
  char t[4];
  std::snprintf(t, sizeof t, "%02u", static_cast<unsigned>(v) % 100u);
  return t;
}

// Puts `text` over the serial from position `at`, lengthening it where it is shorter.
void Overwrite(std::string& serial, std::size_t at, const std::string& text) {
  // Positions between the old end and `at` become '0' too: XY put at 5 over AB gives AB000XY.
  if (serial.size() < at + text.size()) serial.resize(at + text.size(), '0');
  serial.replace(at, text.size(), text);
}

// The date and computer-name options of default.ini on the configured serial text.
std::string ApplySerialOptions(std::string serial, const std::string& computerName) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const std::string date = "20" + TwoDigits(now.wYear) + TwoDigits(now.wMonth) + TwoDigits(now.wDay);
  // Both options write from position 0, the name option last, so where they overlap it replaces
  // the plain date.
  if (g_ToolSettings.DATEAPPSN) Overwrite(serial, 0, date);
  if (g_ToolSettings.PCNAMEAPPSN) {
    const std::size_t n = computerName.size() > 8 ? 3 : computerName.size();
    std::string head;
    // Characters 9 to 11 of the name, '0' past its end: STATION-0042 gives 004. The 14-digit stamp
    // then starts at position 3.
    for (std::size_t i = 8; i <= 10; ++i) head += i < computerName.size() ? computerName[i] : '0';
    Overwrite(serial, 0, head);
    Overwrite(serial, n, date + TwoDigits(now.wHour) + TwoDigits(now.wMinute) + TwoDigits(now.wSecond));
  }
  return serial;
}

bool Is(const CString& text, const char* value) { return std::strcmp(text.GetString(), value) == 0; }

int Number(const CString& text) { return LeadingDecimal(text.GetString()); }

}  // namespace

// Returns TRUE also when the run's settings leave nothing to do, and FALSE once the port has
// failed, its code set through SetCode(). The serial and the capacity must be known before the
// block is built, and only a block that reads back equal lets the CD-ROM image and the
// private-area record follow.
int CProductionToolDlg::WriteUsbParameterBlock(int port) {
  PORT_RECORD& rec = m_ports[port];
  // A port that failed earlier stops here, before a serial number is spent on it.
  if (rec.nErrorCode != 0) return FALSE;
  if (IsDlgButtonChecked(IDC_ERASE_GOOD_MANUALLY) == BST_CHECKED || g_RunFlags.runFinished.load() != 0 ||
      m_config.preScanOnlyValue != 0)
    return TRUE;
  const UsbParamLayout layout = UsbParamLayoutOf(rec.dwChipId);
  // No layout for this chip, or no room for LUN0: no block can be written for the drive.
  if (layout == UsbParamLayout::None || (layout != UsbParamLayout::A && rec.dwLun0Size == 0)) {
    SetCode(rec, WRITE_U_BLOCK_ERROR);
    return FALSE;
  }
  // The copy test before this step leaves the handle closed.
  m_ports.OpenPort(port);

  BYTE block[kUsbParamBlockSize] = {};
  CVendorCmd cmd(&rec.hDevice);
  cmd.SetTransportMode(rec.nTransportMode);
  const ConfigEnvironment env = MakeConfigEnvironment();
  USB_PARAM_FIELDS f;

  // Held from reading m_config.SN until after NextSerialNumber(): the ports share the record, and
  // two of them inside this stretch could give two drives the same serial. FALSE leaves the lock
  // open until Lock().
  CSingleLock serialLock(&SerialNumberLock(), FALSE);
  serialLock.Lock(INFINITE);
  std::string serial = ApplySerialOptions(m_config.SN, m_computerName.GetString());
  SetFieldText(m_config.SN, serial.c_str());
  f.vid = static_cast<WORD>(m_config.vidValue);
  f.pid = static_cast<WORD>(m_config.pidValue);
  f.vendor = std::string(m_config.VENDOR_NAME, strnlen(m_config.VENDOR_NAME, 8));
  f.product = std::string(m_config.PRODUCT_NAME, strnlen(m_config.PRODUCT_NAME, 16));
  // Only the text itself counts: what follows its end in the field is not the configuration's.
  std::memcpy(f.revision, m_config.PRODUCT_REVISION, strnlen(m_config.PRODUCT_REVISION, 4));
  if (g_ToolSettings.KTXSpecial != 0) {
    char station[32] = {};
    // No serial from the station sets no error: f.haveSerial just keeps its initial value. The
    // running number is left alone on this path.
    if (getSN(station) != 0) {
      f.haveSerial = true;
      f.serial = std::string(station, strnlen(station, sizeof station));
    }
  } else {
    if (g_ToolSettings.UseIni) {
      const std::string line = m_config.LINE[0] ? std::string(m_config.LINE, strnlen(m_config.LINE, 3))
                                                : std::to_string(g_ToolSettings.ProductLine).substr(0, 3);
      Overwrite(serial, 0, line);
      SetFieldText(m_config.SN, serial.c_str());
    }
    m_lastSerialText = m_config.SN;
    {
      // The lot summary's serial range ends with the latest drive's serial.
      std::lock_guard lotLock(m_lotMutex);
      // m_lotMutex is taken while the serial lock is held. Code that needs both must keep this
      // order, or two threads can wait for each other.
      m_lotSerialEnd.assign(m_config.SN, strnlen(m_config.SN, kLotFieldSize - 1));
    }
    f.haveSerial = true;
    // Copied before NextSerialNumber() moves on. A later failure in this function does not give
    // the number back, so a failed drive can leave a gap.
    f.serial = m_config.SN;
    NextSerialNumber();
  }
  serialLock.Unlock();

  const bool removable = Is(m_config.DISK_TYPE, env.OptionText(IDS_OPT_REMOVABLE).c_str());
  if (layout == UsbParamLayout::A) f.diskType = removable ? 0x00 : 0x80;

  BYTE capacityData[8] = {};
  if (!cmd.SendVendorCommand(rec.hDevice, 0x25, 0, 0, sizeof capacityData, capacityData, 1, 0, 0)) {
    SetCode(rec, READ_CAPACITY_ERROR);
    return FALSE;
  }
  const DWORD lastLba = qv::Be32(capacityData);
  // Adding 1 to this value would wrap to a capacity of 0. A last address of 0x003FFFFF gives
  // 0x00400000 sectors.
  if (lastLba == 0xFFFFFFFF) {
    SetCode(rec, CAPACITY_ERROR);
    return FALSE;
  }
  const DWORD capacity = lastLba + 1;
  // Layout A has the hidden sectors taken off its capacity; the others keep the full figure and
  // carry the hidden count separately in f.luns.
  rec.dwSectorCount = layout == UsbParamLayout::A ? capacity - rec.dwHiddenSectors : capacity;
  f.capacity = rec.dwSectorCount;

  if (layout != UsbParamLayout::A) {
    const std::string fixed = env.OptionText(IDS_OPT_FIXED);
    rec.nLun0Flag = Is(m_config.DISK_TYPE, fixed.c_str()) ? 1 : 0;
    rec.nLun1Flag = Is(m_config.DISK_TYPE2, fixed.c_str()) ? 1 : 0;
    USB_PARAM_LUNS& l = f.luns;
    l.lun0Flags = UsbParamLunFlags(layout, Number(m_config.WP), rec.nLun0Flag != 0, Number(m_config.PRIVATE_WP));
    l.lun1Flags = UsbParamLunFlags(layout, Number(m_config.WP2), rec.nLun1Flag != 0, Number(m_config.PRIVATE_WP2));
    l.hiddenSectors = rec.dwHiddenSectors;
    l.lun0Size = rec.dwLun0Size, l.lun0PrivateSize = rec.dwLun0PrivateSize;
    l.lun1Size = rec.dwLun1Size, l.lun1PrivateSize = rec.dwLun1PrivateSize;
    l.cdromSize = rec.dwCdromSize;
    l.cdrom = Is(m_config.CDROM, "1");
    f.autorunCount = static_cast<WORD>(Number(m_config.AUTORUN_COUNT));
    f.lun0Password = m_config.LUN0_PRIVATE_PWD.GetString(), f.lun0Hint = m_config.LUN0_PRIVATE_PWD_HINT.GetString();
    f.lun1Password = m_config.LUN1_PRIVATE_PWD.GetString(), f.lun1Hint = m_config.LUN1_PRIVATE_PWD_HINT.GetString();
  }

  f.timeout = static_cast<BYTE>(g_ToolSettings.TIMEOUT);
  // For these two code banks the block carries 0 in place of the configured timeout, so this test
  // must stay below that assignment.
  if (layout != UsbParamLayout::C && Is(m_config.CONTROLLER_TYPE, "QV4764") &&
      (std::strcmp(m_config.CODEBANK_VER, "C070213A_F070213A") == 0 ||
       std::strcmp(m_config.CODEBANK_VER, "C070328A_F070328A") == 0))
    f.timeout = 0;
  if (layout == UsbParamLayout::C) f.hardwareWp = static_cast<BYTE>(Number(m_config.HARDWARE_WP));
  // USB states maximum current in steps of 2 mA: 500 becomes 250. Odd values round down, and from
  // 512 up the half no longer fits the byte.
  f.maxCurrentUnits = static_cast<BYTE>(LeadingDecimal(m_config.MAX_CURRENT) / 2);
  std::memcpy(f.led, m_config.ledParams, sizeof f.led);
  BuildUsbParamBlock(layout, f, block);

  const BYTE sector = UsbParamInfoSector(layout);
  if (!cmd.SendVendorCommand(rec.hDevice, 0xD3, sector, 0, kUsbParamBlockSize, block, 0, 0, 0)) {
    SetCode(rec, WRITE_U_BLOCK_ERROR);
    return FALSE;
  }
  BYTE readBack[kUsbParamBlockSize] = {};
  if (cmd.ReadInfoSector(sector, readBack) != CVendorCmd::kStatusOk) {
    SetCode(rec, READ_U_ERROR);
    return FALSE;
  }
  if (std::memcmp(readBack, block, sizeof block) != 0) {
    SetCode(rec, U_BLOCK_CPMPARE_ERROR);
    return FALSE;
  }

  if (layout != UsbParamLayout::A && Is(m_config.CDROM, "1")) {
    CSingleLock rwLock(&m_rwTestLock);
    // Outside platform 3417 the ports take turns here, unless QUICKMODE contains the bit of value
    // 4: 3 takes the lock, 5 and 6 do not. rwLock lets go at the end of this scope, so it covers
    // the comparison and the early return too.
    const bool locked = PlatformOfChip(rec.dwChipId) != kPlatform3417 && (g_ToolSettings.QUICKMODE & 4) == 0;
    if (locked) rwLock.Lock(INFINITE);
    if (!WriteCdromImage(port)) {
      SetCode(rec, WRITE_CDROM_IMG_ERROR);
      return FALSE;
    }
    if (Is(m_config.CDROM_CMP, "1")) VerifyCdromImage(port, cmd);
  }

  if (layout == UsbParamLayout::C) {
    // Both buffers are used again for other data. Clearing them keeps bytes of the parameter block
    // out of the new record.
    std::memset(block, 0, sizeof block);
    std::memset(readBack, 0, sizeof readBack);
    cmd.ReadInfoSector(sector, readBack);
    // The record uses the serial at offset 18 of the sector read from the drive, not f.serial,
    // which may be unset when the station gave none.
    const CString driveSerial(std::string(reinterpret_cast<const char*>(readBack) + 18,
                                          strnlen(reinterpret_cast<const char*>(readBack) + 18, kUsbSerialLength))
                                  .c_str());
    const CString password(m_config.LUN0_PRIVATE_PWD.Left(16));
    const CString hint(m_config.LUN0_PRIVATE_PWD_HINT.Left(32));
    // A drive whose record cannot be built fails rather than leaving a zero record behind.
    if (!BuildPrivateAreaRecord(block, driveSerial, password, hint, Number(m_config.AES_KEY_LENGTH)) ||
        !cmd.SendVendorCommand(rec.hDevice, 0xD3, kPrivateAreaSector, 0, kUsbParamBlockSize, block, 0, 0, 0)) {
      SetCode(rec, WRITE_U_BLOCK_ERROR);
      return FALSE;
    }
  }
  return TRUE;
}
