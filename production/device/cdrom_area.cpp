/*
 * Copies an image file to the drive and checks the drive's CD-ROM unit against such a file. The
 * check first finds the unit in the parameter block and compares its size with the configured one,
 * and only then opens the image and reads sectors.
 */
#include "production/device/cdrom_area.h"

#include <cstring>
#include <vector>

#include "platform/win/files.h"
#include "base/byte_order.h"
#include "production/device/host_file.h"
#include "production/device/port_error_codes.h"

namespace {

constexpr DWORD kSector = 512;
constexpr DWORD kChunk = 65536;
constexpr BYTE kCdromLunType = 0x85;
constexpr int kLunEntrySize = 13;
constexpr int kMaxLunEntries = 3;
constexpr int kLunCountOffset = 59;

}  // namespace

BYTE UsbParamBlockSector(DWORD chipId) { return PlatformOfChip(chipId) == kPlatform3417 ? 1 : 16; }

int UsbParamLunTableOffset(DWORD chipId) { return chipId == kChip3417_0100 ? 60 : 64; }

bool WriteCdromArea(CVendorCmd& cmd, LPCSTR imagePath, DWORD startLba) {
  if (!HostFileExists(imagePath)) return false;
  HostFile file(imagePath);
  if (!file.valid()) return false;
  std::vector<BYTE> buffer(kChunk);
  DWORD lba = startLba;
  for (;;) {
    std::memset(buffer.data(), 0, buffer.size());
    DWORD n = file.Read(buffer.data(), kChunk);
    // The division drops a partial sector: 1300 bytes read give 2 sectors, and the last 276 bytes
    // are left out.
    DWORD sectors = n / kSector;
    if (sectors > 0 && cmd.Write10(lba, buffer.data(), sectors * kSector) != CVendorCmd::kStatusOk) return false;
    lba += sectors;
    // A short read marks the end of the file. An image of exact 64 KiB multiples takes one more
    // read, which returns nothing and writes nothing.
    if (n < kChunk) return true;
  }
}

int VerifyCdromArea(CVendorCmd& cmd, DWORD chipId, LPCSTR imagePath, DWORD configuredSectors) {
  BYTE block[kSector] = {};
  if (cmd.ReadInfoSector(UsbParamBlockSector(chipId), block) != CVendorCmd::kStatusOk) return READ_U_ERROR;
  if ((block[0] | block[1]) != 0xFF) return CDROM_U_BLOCK_TAG_ERROR;

  const int table = UsbParamLunTableOffset(chipId);
  // The count comes from the drive, so it is capped; three entries from offset 64 end at byte 103,
  // well inside the block.
  const int entries = block[kLunCountOffset] < kMaxLunEntries ? block[kLunCountOffset] : kMaxLunEntries;
  const BYTE* cdrom = nullptr;
  for (int i = 0; i < entries && !cdrom; ++i)
    if (block[table + i * kLunEntrySize] == kCdromLunType) cdrom = block + table + i * kLunEntrySize;
  if (!cdrom) return CDROM_UNIT_MISSING;
  // An entry holds its type in byte 0, the start sector in bytes 1 to 4 and the sector count in
  // bytes 5 to 8.
  const DWORD start = qv::Be32(cdrom + 1);
  const DWORD size = qv::Be32(cdrom + 5);
  if (configuredSectors != size) return CDROM_SIZE_MISMATCH;

  if (!HostFileExists(imagePath)) return CDROM_IMAGE_MISSING;
  HostFile file(imagePath);
  if (!file.valid()) return CDROM_IMAGE_OPEN_ERROR;

  BYTE onDrive[kSector];
  BYTE inFile[kSector];
  for (DWORD i = 0; i < size; ++i) {
    // Zeroed each time: a short transfer must not pass with the previous sector's bytes.
    std::memset(onDrive, 0, sizeof onDrive);
    if (cmd.Read10(start + i, onDrive, kSector) != CVendorCmd::kStatusOk) return CDROM_AREA_READ_ERROR;
    if (file.Read(inFile, kSector) < kSector) return CDROM_IMAGE_TOO_SHORT;
    if (std::memcmp(onDrive, inFile, kSector) != 0) return CDROM_AREA_MISMATCH;
  }
  return 0;
}
