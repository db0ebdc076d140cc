// The formatter's area writer: one image from sector 0 to the end of the root directory, written
// with raw sector writes and checked by reading the MBR and the boot sector back.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "base/byte_order.h"
#include "diskmender/disk_device.h"
#include "platform/fs/fat_boot_sector.h"
#include "platform/fs/fat_time.h"
#include "platform/win/time_info.h"

namespace {

using Sector = std::array<BYTE, 512>;
constexpr DWORD kRawWriteSectors = 32;  // the most one raw write carries

}  // namespace

void SetFatTimestamp(BYTE* entry) {
  FILETIME utc{}, local{};
  GetSystemTimeAsFileTime(&utc);
  FileTimeToLocalFileTime(&utc, &local);
  const platform::fat::FatStamp stamp = platform::fat::FileTimeToStamp(local, 0);
  qv::PutLe16(entry + 14, stamp.time);
  qv::PutLe16(entry + 16, stamp.date);
  qv::PutLe16(entry + 18, stamp.date);
  qv::PutLe16(entry + 22, stamp.time);
  qv::PutLe16(entry + 24, stamp.date);
}

BOOL CDiskDevice::WriteFatArea(HANDLE drive, const BYTE* bootSector, DWORD firstLba) {
  const bool fat32 = m_fatType == 32;
  const DWORD start = m_partitionStart, r = m_reservedSectors, f = m_fatSize;
  const DWORD rootSectors = fat32 ? m_sectorsPerCluster : 32;
  const DWORD sectors = start + r + 2 * f + rootSectors;
  if (r == 0) return FALSE;
  // The image is zero but for a handful of sectors; only those are kept, and each raw write's chunk
  // is filled from them, so a large volume's FATs cost no memory of their size.
  std::map<DWORD, Sector> image;
  auto at = [&image](DWORD sector) { return image.try_emplace(sector).first->second.data(); };
  std::memcpy(at(0), m_mbr, 512);

  std::memcpy(at(start), bootSector, 512);
  if (fat32) {
    for (DWORD copy : {0u, 6u}) {
      if (copy + 2 >= r) break;
      std::memcpy(at(start + copy), bootSector, 512);
      // Cluster 2 holds the root directory.
      platform::fat::PutFsInfoSector(at(start + copy + 1), m_dataClusters - 1, 3);
      BYTE* third = at(start + copy + 2);
      third[510] = 0x55, third[511] = 0xAA;
    }
  }

  for (DWORD k = 0; k < 2; ++k) {
    BYTE* fat = at(start + r + k * f);
    if (m_fatType == 12) {
      const BYTE head[] = {0xF8, 0xFF, 0xFF};
      std::memcpy(fat, head, sizeof head);
    } else if (m_fatType == 16) {
      const BYTE head[] = {0xF8, 0xFF, 0xFF, 0xFF};
      std::memcpy(fat, head, sizeof head);
    } else {
      const BYTE head[] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
      std::memcpy(fat, head, sizeof head);
    }
  }

  const BYTE signature = bootSector[fat32 ? 66 : 38];
  if (m_cMode != 5 && m_cMode != 7 && signature == 0x29) {
    BYTE* root = at(start + r + 2 * f);
    std::memcpy(root, bootSector + (fat32 ? 71 : 43), 11);
    root[11] = 0x08;
    SetFatTimestamp(root);
  }
  const BYTE diskId[4] = {0x01, 0x02, 0x03, 0x04};
  std::memcpy(at(0) + 440, diskId, 4);

  std::vector<BYTE> chunk(std::size_t(kRawWriteSectors) * 512);
  for (DWORD s = 0; s < sectors; s += kRawWriteSectors) {
    const DWORD n = std::min(kRawWriteSectors, sectors - s);
    std::memset(chunk.data(), 0, std::size_t(n) * 512);
    for (auto it = image.lower_bound(s); it != image.end() && it->first < s + n; ++it)
      std::memcpy(chunk.data() + std::size_t(it->first - s) * 512, it->second.data(), 512);
    if (!WriteRawSectors(drive, chunk.data(), firstLba + s, n)) return FALSE;
  }
  BYTE back[512];
  if (ReadSectors(drive, firstLba, back, 512) != kStatusOk || std::memcmp(back, at(0), 512) != 0) return FALSE;
  if (start == 0) return TRUE;
  if (ReadSectors(drive, firstLba + start, back, 512) != kStatusOk || std::memcmp(back, bootSector, 512) != 0)
    return FALSE;
  return TRUE;
}
