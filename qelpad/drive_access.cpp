/*
 * Finds the maker's drive and sends it 10-byte SCSI commands by the transport that suits the
 * Windows version. Initialize picks that transport, and it has to run before FindDrive, which
 * otherwise finds nothing. In pass-through mode FindDrive leaves the matching volume open in
 * m_device, and later commands use that handle until CloseDrive. The public commands fill in a
 * command block and hand it to Send, directly or through Transfer, which splits long sector runs.
 * Most results are 0 for failure, and the functions that return a value use 0 the same way.
 */
#include "qelpad/drive_access.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/byte_order.h"
#include "platform/dev/letter_volume.h"
#include "platform/dev/modules.h"
#include "platform/dev/ntddscsi_defs.h"
#include "platform/win/files.h"
#include "platform/win/time_info.h"
#include "qelpad/zone_password_record.h"

// Compared as 7 bytes without the terminator, here and in the ASPI search. A text of another
// length needs those counts changed too.
const char g_makerVendorText[] = "QELVORA";
const char g_makerVidText[] = "2C5A";

CDriveAccess g_driveAccess;

namespace {

constexpr USHORT kRequestLength = 44;
constexpr UCHAR kTargetId = 1;
constexpr UCHAR kSenseLength = 24;
constexpr DWORD kSector = 512;
// Limits one command to 128 × 512 = 65,536 bytes.
constexpr DWORD kMaxPieceSectors = 128;
constexpr ULONG kTimeout = 2;
constexpr ULONG kRemovalTimeout = 120;

// The request and its sense buffer travel as one block. The filler puts sense exactly at
// kPassThroughSenseOffset, the offset SendPassThrough reports to the driver.
struct PassThroughBlock {
  SCSI_PASS_THROUGH_DIRECT spt;
  BYTE filler[kPassThroughSenseOffset - sizeof(SCSI_PASS_THROUGH_DIRECT)];
  BYTE sense[kPassThroughBlockSize - kPassThroughSenseOffset];
};
static_assert(sizeof(PassThroughBlock) == kPassThroughBlockSize);



}  // namespace

CDriveAccess::~CDriveAccess() {
  CloseDrive();
  ReleaseAspi();
}

// Can be called repeatedly, because the cleared members make the next call do nothing. Testing
// m_sendAspiCommand as well is enough, since Initialize keeps the library and its entry points
// together or drops them all.
void CDriveAccess::ReleaseAspi() {
  if (m_aspiLibrary && m_sendAspiCommand) FreeLibrary(m_aspiLibrary);
  m_aspiLibrary = nullptr;
  m_getAspiSupportInfo = nullptr;
  m_sendAspiCommand = nullptr;
  m_aspiSupportInfo = 0;
}

void CDriveAccess::Initialize() {
  m_lockText = "";
  m_autorunJob = "";
  // A repeated Initialize must not leak the volume handle or the library from the previous run, so
  // both are released before the new mode is used.
  CloseDrive();
  m_driveLetter = 0;
  m_accessMode = GetAccessMode();
  ReleaseAspi();
  if (m_accessMode == kAccessAspi) {
    m_aspiLibrary = LoadLibrary("WNASPI32.DLL");
    if (m_aspiLibrary) {
      m_getAspiSupportInfo =
          reinterpret_cast<GETASPI32SUPPORTINFO>(GetProcAddress(m_aspiLibrary, "GetASPI32SupportInfo"));
      m_sendAspiCommand = reinterpret_cast<SENDASPI32COMMAND>(GetProcAddress(m_aspiLibrary, "SendASPI32Command"));
    }
    if (m_getAspiSupportInfo && m_sendAspiCommand) {
      m_aspiSupportInfo = m_getAspiSupportInfo();
    } else {
      // An incomplete library: released, and every ASPI request fails.
      if (m_aspiLibrary) FreeLibrary(m_aspiLibrary);
      m_aspiLibrary = nullptr;
      m_getAspiSupportInfo = nullptr;
      m_sendAspiCommand = nullptr;
    }
  }
  // Needs m_accessMode already set, because the offset for one language depends on it.
  m_uiLanguageOffset = LanguageOffset(GetSystemDefaultLangID(), m_accessMode);
}

// Asks for the extended version data first and falls back to the plain structure if that is
// refused. Windows NT from version 5 uses pass-through, while 4.0, 4.10 and 4.90 of the other line
// (95, 98 and ME) use ASPI.
BYTE CDriveAccess::GetAccessMode() {
  OSVERSIONINFOEX ex{};
  ex.dwOSVersionInfoSize = sizeof ex;
  OSVERSIONINFO plain{};
  DWORD platformId = 0, major = 0, minor = 0;
  if (GetVersionEx(&ex)) {
    platformId = ex.dwPlatformId, major = ex.dwMajorVersion, minor = ex.dwMinorVersion;
  } else {
    plain.dwOSVersionInfoSize = sizeof plain;
    if (!GetVersionEx(&plain)) return kAccessNone;
    platformId = plain.dwPlatformId, major = plain.dwMajorVersion, minor = plain.dwMinorVersion;
  }
  if (platformId == VER_PLATFORM_WIN32_NT) return major >= 5 ? kAccessPassThrough : kAccessNone;
  if (platformId == VER_PLATFORM_WIN32_WINDOWS && major == 4 && (minor == 0 || minor == 10 || minor == 90))
    return kAccessAspi;
  return kAccessNone;
}

// The low byte selects the language and drops the region: 0x040C and 0x0C0C both give 4000.
// Chinese looks at the whole identifier, so a Chinese region other than the two listed gives 0.
int CDriveAccess::LanguageOffset(LANGID language, BYTE accessMode) {
  switch (language & 0xFF) {
    case 0x04:  // Chinese
      return language == 0x0404 ? 500 : language == 0x0804 ? 2000 : 0;
    case 0x11:
      return accessMode == kAccessPassThrough ? 1000 : 0;
    case 0x12:
      return 1500;
    case 0x0A:
      return 2500;
    case 0x16:
      return 3000;
    case 0x10:
      return 3500;
    case 0x0C:
      return 4000;
    case 0x07:
      return 4500;
    case 0x19:
      return 5000;
    default:
      return 0;
  }
}

// On success the volume stays open and the caller must call CloseDrive. On failure the letter is 0
// and no handle is left open.
int CDriveAccess::FindDrive() {
  if (m_accessMode == kAccessAspi) return FindDriveAspi();
  if (m_accessMode != kAccessPassThrough) {
    m_driveLetter = 0;
    return 0;
  }
  CloseDrive();
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    HANDLE h = OpenLetterVolume(letter);
    if (h == INVALID_HANDLE_VALUE) continue;
    // IsMakerDrive sends its command through m_device, so the candidate has to be stored before it
    // is known to match.
    m_device = h;
    if (IsMakerDrive()) {
      m_driveLetter = letter;
      return 1;
    }
    CloseDrive();
  }
  m_driveLetter = 0;
  return 0;
}

int CDriveAccess::CloseDrive() {
  if (m_device == INVALID_HANDLE_VALUE) return 0;
  CloseHandle(m_device);
  m_device = INVALID_HANDLE_VALUE;
  return 1;
}

// Returns 1 when the state has changed. For a known drive that means it is gone, and its letter is
// cleared; otherwise it means a drive has just been found.
int CDriveAccess::CheckDrive(bool driveKnown) {
  if (driveKnown) {
    char root[4] = {m_driveLetter, ':', '\\', 0};
    if (m_driveLetter && GetDriveType(root) == DRIVE_REMOVABLE) return 0;
    m_driveLetter = 0;
    return 1;
  }
  if (!FindDrive()) return 0;
  // Just the letter is kept, so the volume is not held open between checks.
  CloseDrive();
  return 1;
}

// Sends INQUIRY for 36 bytes (0x24). Byte 0 must be 0, the type of a direct-access disk, and the
// vendor text starts at byte 8.
int CDriveAccess::IsMakerDrive() {
  BYTE cdb[10] = {0x12, 0, 0, 0, 0x24};
  BYTE data[36] = {};
  if (!Send(cdb, Direction::In, data, sizeof data, kTimeout)) return 0;
  return data[0] == 0 && std::memcmp(data + 8, g_makerVendorText, 7) == 0;
}

// The ASPI path takes no timeout from the caller and uses its own waits.
int CDriveAccess::Send(const BYTE (&cdb)[10], Direction direction, BYTE* data, DWORD length, ULONG timeoutSeconds) {
  if (m_accessMode == kAccessPassThrough) return SendPassThrough(cdb, direction, data, length, timeoutSeconds);
  if (m_accessMode == kAccessAspi) return SendAspiRequest(cdb, direction, data, length);
  return 0;
}

int CDriveAccess::SendPassThrough(const BYTE (&cdb)[10], Direction direction, BYTE* data, DWORD length,
                                  ULONG timeoutSeconds) {
  if (m_device == INVALID_HANDLE_VALUE) return 0;
  PassThroughBlock block{};
  block.spt.Length = kRequestLength;
  block.spt.PathId = 0;
  block.spt.TargetId = kTargetId;
  block.spt.Lun = 0;
  block.spt.CdbLength = sizeof cdb;
  block.spt.SenseInfoLength = kSenseLength;
  block.spt.SenseInfoOffset = kPassThroughSenseOffset;
  block.spt.DataIn = direction == Direction::In ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
  // A command without data passes length 0 and no buffer, so the direction set above moves
  // nothing.
  block.spt.DataTransferLength = direction == Direction::None ? 0 : length;
  block.spt.DataBuffer = direction == Direction::None ? nullptr : data;
  block.spt.TimeOutValue = timeoutSeconds;
  std::memcpy(block.spt.Cdb, cdb, sizeof cdb);
  DWORD returned = 0;
  // Zero here means the request never completed in the driver. The SCSI status checked below
  // covers a request that was delivered but refused by the drive.
  if (!DeviceIoControl(m_device, IOCTL_SCSI_PASS_THROUGH_DIRECT, &block, sizeof block, &block, sizeof block,
                       &returned, nullptr))
    return 0;
  // A command the drive refuses is a failure too, so that no caller reports it as done.
  return block.spt.ScsiStatus == 0;
}

int CDriveAccess::PreventMediumRemoval(bool prevent) {
  BYTE cdb[10] = {0x1E, 0, 0, 0, static_cast<BYTE>(prevent ? 1 : 0)};
  return Send(cdb, Direction::None, nullptr, 0, kRemovalTimeout);
}

int CDriveAccess::ReadCapacity() {
  BYTE cdb[10] = {0x25};
  BYTE data[8] = {};
  if (!Send(cdb, Direction::In, data, sizeof data, kTimeout)) return 0;
  // The drive reports its last sector's address, so the count is one more: 0x001EFFFF gives
  // 2,031,616. Callers cast the int back to DWORD, which restores counts above 2^31.
  return static_cast<int>(qv::Be32(data) + 1);
}

// Sends runs longer than 128 sectors in pieces: 300 sectors from LBA 1000 become 128 at 1000, 128
// at 1128 and 44 at 1256. A failure stops the loop, but the pieces already sent stay done. A count
// of 0 succeeds without a command.
int CDriveAccess::Transfer(BYTE opcode, BYTE* buffer, DWORD firstLba, DWORD count, Direction direction) {
  DWORD lba = firstLba;
  while (count) {
    const DWORD piece = std::min(count, kMaxPieceSectors);
    // The address goes big-endian into bytes 2 to 5 and the count into bytes 7 and 8. A piece
    // never exceeds 128, so byte 8 alone can hold it.
    BYTE cdb[10] = {opcode, 0, 0, 0, 0, 0, 0, 0, static_cast<BYTE>(piece), 0};
    qv::PutBe32(cdb + 2, lba);
    if (!Send(cdb, direction, buffer, piece * kSector, kTimeout)) return 0;
    lba += piece;
    buffer += piece * kSector;
    count -= piece;
  }
  return 1;
}

int CDriveAccess::ReadSectors(BYTE* buffer, DWORD firstLba, DWORD count) {
  return Transfer(0x28, buffer, firstLba, count, Direction::In);
}

int CDriveAccess::WriteSectors(const BYTE* buffer, DWORD firstLba, DWORD count) {
  // The pass-through only reads an outgoing buffer.
  return Transfer(0x2A, const_cast<BYTE*>(buffer), firstLba, count, Direction::Out);
}

int CDriveAccess::ReadChipId() {
  BYTE cdb[10] = {0xCA};
  BYTE data[kSector] = {};
  if (!Send(cdb, Direction::In, data, sizeof data, kTimeout)) return 0;
  // Joins the first two bytes with the high one first: 0x12 and 0x34 give 0x1234.
  return (data[0] << 8) | data[1];
}

// The buffer must have room for 512 bytes, whatever the index.
int CDriveAccess::ReadInfoSector(BYTE* buffer, BYTE index) {
  BYTE cdb[10] = {0xD4, 0, 0, 0, 0, index};
  return Send(cdb, Direction::In, buffer, kSector, kTimeout);
}

int CDriveAccess::ReadWriteProtectState() {
  BYTE info[kSector] = {};
  if (!ReadInfoSector(info, 1)) return 0;
  // A byte value of 0 and a failed read give the same result.
  return info[121];
}

int CDriveAccess::ReadLunStatus() {
  BYTE cdb[10] = {0xD8, 0x02};
  ZONE_PASSWORD_RECORD record{};
  if (!Send(cdb, Direction::In, reinterpret_cast<BYTE*>(&record), sizeof record, kTimeout)) return 0;
  std::memcpy(m_zonePassword, record.password, 8);
  std::memcpy(m_zoneHint, record.hint, 8);
  // The record's fields are copied as 8 bytes without a terminator, so the ninth byte of each
  // member ends the string. A failed command leaves both members as they were.
  m_zonePassword[8] = 0;
  m_zoneHint[8] = 0;
  std::memset(&record, 0, sizeof record);
  return 1;
}

int CDriveAccess::WriteLunStatus() {
  BYTE cdb[10] = {0xD8, 0x03};
  ZONE_PASSWORD_RECORD record;
  std::memcpy(record.password, m_zonePassword, 8);
  std::memcpy(record.hint, m_zoneHint, 8);
  const int ok = Send(cdb, Direction::Out, reinterpret_cast<BYTE*>(&record), sizeof record, kTimeout);
  std::memset(&record, 0, sizeof record);
  return ok;
}

int CDriveAccess::SwitchZone() {
  BYTE cdb[10] = {0xD8, 0x04};
  return Send(cdb, Direction::None, nullptr, 0, kTimeout);
}

int CDriveAccess::ReadZoneTotal() {
  BYTE cdb[10] = {0xD8, 0x09};
  BYTE data[8] = {};
  if (!Send(cdb, Direction::In, data, sizeof data, kTimeout)) return 0;
  // The total is in the first 4 of the 8 bytes returned, high byte first.
  return static_cast<int>(qv::Be32(data));
}

int CDriveAccess::SetZoneSizes(DWORD visibleSectors, DWORD securitySectors) {
  BYTE cdb[10] = {0xD8, 0x0A};
  BYTE data[8];
  // Both counts go out high byte first, the visible one in front: 65,536 is sent as 00 01 00 00.
  qv::PutBe32(data, visibleSectors);
  qv::PutBe32(data + 4, securitySectors);
  return Send(cdb, Direction::Out, data, sizeof data, kTimeout);
}

// Carries no data. The DOS disk build sends it after the master boot record, after the boot sector
// and again before copying files.
int CDriveAccess::SendD80B() {
  BYTE cdb[10] = {0xD8, 0x0B};
  return Send(cdb, Direction::None, nullptr, 0, kTimeout);
}

int CDriveAccess::SetWriteProtect(bool on) {
  BYTE cdb[10] = {0xD8, 0x0D, static_cast<BYTE>(on ? 1 : 0)};
  return Send(cdb, Direction::None, nullptr, 0, kTimeout);
}
