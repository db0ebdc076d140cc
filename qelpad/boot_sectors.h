// The sectors both drive makers write: master boot record, FAT12/16 and FAT32 boot sectors with
// FSInfo, the first FAT sector and the volume-label entry. Pure byte builders; the dialogs write.
#pragma once

#include "platform/win/win_types.h"

constexpr DWORD kSectorBytes = 512;
constexpr DWORD kFat16Reserved = 6;
constexpr DWORD kFat32Reserved = 36;
constexpr DWORD kFat16RootSectors = 32;
constexpr DWORD kPartitionStart = 63;

// Sectors per cluster of the FAT16 layout by volume size (each bound inclusive).
BYTE Fat16SectorsPerCluster(DWORD sectors);
// (sectors / sectors per cluster + 255) / 256.
DWORD Fat16FatSectors(DWORD sectors, BYTE sectorsPerCluster);

struct Fat32Shape {
  BYTE sectorsPerCluster = 0;
  DWORD fatSectors = 0;
  DWORD clusters = 0;
};
Fat32Shape Fat32ShapeFor(DWORD sectors);

// One partition of partitionSectors at LBA 63, active, type 0x0E (FAT16) or 0x0C (FAT32).
void FillMasterBootRecord(BYTE* sector, DWORD partitionSectors, bool fat16);

struct FatBootFields {
  DWORD hiddenSectors = 0;
  DWORD totalSectors = 0;
  BYTE sectorsPerCluster = 0;
  DWORD fatSectors = 0;
  DWORD serial = 0;
  int fatBits = 16;  // 12 or 16 for FillFat16BootSector
};
// Sector 0 of the 6-sector reserved area: 512 root entries, media F8, 63/255 geometry, zero label field.
void FillFat16BootSector(BYTE* sector, const FatBootFields& f);
// The whole 36-sector reserved area: boot sector, FSInfo (free = clusters - 1, next = 3), the
// loader's second part, and the copies of those three at sectors 6-8.
void FillFat32ReservedArea(BYTE* area, const FatBootFields& f, DWORD clusters);
// The first bytes of a fresh FAT: entries 0 and 1 (and the FAT32 root's end mark).
void FillFatStart(BYTE* fat, int fatBits);
// A volume-label directory entry: the label's characters up to its end (at most 11), blanks after,
// attribute 0x08, the packed time and date at bytes 22-25.
void FillLabelEntry(BYTE* entry, const char* label, DWORD dosDateTime);
// FAT directory time (low word) and date (high word) of the local clock.
DWORD PackDosDateTime();
