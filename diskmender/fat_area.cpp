// The formatter's area writer: one image from sector 0 to the end of the root directory, written
// with raw sector writes and checked by reading the MBR and the boot sector back.
#include <cstring>
#include <new>
#include <vector>

#include "base/byte_order.h"
#include "diskmender/disk_device.h"
#include "platform/fs/fat_time.h"
#include "platform/win/time_info.h"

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
  std::vector<BYTE> image;
  try {
    image.assign(std::size_t(sectors) * 512, 0);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  BYTE* at = image.data();
  std::memcpy(at, m_mbr, 512);
  if (r == 0) return FALSE;

  BYTE* reserved = at + std::size_t(start) * 512;
  std::memcpy(reserved, bootSector, 512);
  if (fat32) {
    for (DWORD copy : {0u, 6u}) {
      if (copy + 2 >= r) break;
      BYTE* s = reserved + std::size_t(copy) * 512;
      std::memcpy(s, bootSector, 512);
      BYTE* info = s + 512;
      qv::PutLe32(info, 0x41615252);
      qv::PutLe32(info + 484, 0x61417272);
      // Cluster 2 holds the root directory.
      qv::PutLe32(info + 488, m_dataClusters - 1);
      qv::PutLe32(info + 492, 3);
      info[510] = 0x55, info[511] = 0xAA;
      BYTE* third = s + 1024;
      third[510] = 0x55, third[511] = 0xAA;
    }
  }

  for (DWORD k = 0; k < 2; ++k) {
    BYTE* fat = reserved + std::size_t(r + k * f) * 512;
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

  BYTE* root = reserved + std::size_t(r + 2 * f) * 512;
  const BYTE signature = bootSector[fat32 ? 66 : 38];
  if (m_cMode != 5 && m_cMode != 7 && signature == 0x29) {
    std::memcpy(root, bootSector + (fat32 ? 71 : 43), 11);
    root[11] = 0x08;
    SetFatTimestamp(root);
  }
  const BYTE diskId[4] = {0x01, 0x02, 0x03, 0x04};
  std::memcpy(at + 440, diskId, 4);

  if (!WriteRawSectors(drive, at, firstLba, sectors)) return FALSE;
  BYTE back[512];
  if (ReadSectors(drive, firstLba, back, 512) != kStatusOk || std::memcmp(back, at, 512) != 0) return FALSE;
  if (start == 0) return TRUE;
  if (ReadSectors(drive, firstLba + start, back, 512) != kStatusOk || std::memcmp(back, bootSector, 512) != 0)
    return FALSE;
  return TRUE;
}
