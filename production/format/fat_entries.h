// A FAT16/FAT32 volume's layout read from its boot sector, and the 32-byte directory entries
// (long-name entries and the 8.3 entry) built from a host file's find record, for the copies that
// write a volume's FATs and directories themselves.
#pragma once

#include <string>

#include "platform/win/files.h"
#include "platform/win/win_types.h"

struct FAT_GEOMETRY {
  BYTE bSectorsPerCluster;
  BYTE bFatCount;
  BYTE bFatEntrySize;  // 2 FAT16, 4 FAT32
  SHORT nFatType;      // 16 or 32
  DWORD dwBytesPerSector;
  DWORD dwBytesPerCluster;
  DWORD dwSectorsPerFat;
  DWORD dwReservedSectors;
  DWORD dwRootEntries;     // 0 for FAT32
  DWORD dwRootDirSectors;  // 0 for FAT32
  LONG lSystemSectors;
  DWORD dwTotalSectors;
  DWORD dwRootDirBytes;
  LONG lFirstDataSector;  // absolute sector of cluster 2
  LONG lPartitionStart;   // set by the caller before parsing
  LONG lFirstFatSector;
  LONG lSecondFatSector;  // 0 with one FAT
  LONG lRootDirSector;    // FAT32: the sector after the FATs
  DWORD dwClusterCount;   // data clusters, numbered from 2
};

inline constexpr int kDirEntrySize = 32;
inline constexpr int kMaxLongNameEntries = 20;

struct DIR_ENTRY_SET {
  int nLongNameCount;  // 0 for "." and ".."
  int nEntryBytes;     // (long-name count + 1) x 32
  DWORD dwFileSize;
  BYTE ShortEntry[kDirEntrySize];
  BYTE LongNameEntries[kMaxLongNameEntries][kDirEntrySize];  // highest ordinal first
};

// 12, 16 or 32 from the boot sector's type text, else 0.
int GetFatType(const BYTE* bootSector);

// Fills the geometry from a 512-byte boot sector; the absolute sectors count from base sector +
// the geometry's partition start. Null, with the record zeroed, for anything but FAT16 or FAT32.
FAT_GEOMETRY* ParseBootSector(FAT_GEOMETRY* geometry, const BYTE* bootSector, LONG baseSector);

// The entry set of one host file or folder: 1 with long-name entries, 0 for "." and "..".
int BuildDirEntries(const WIN32_FIND_DATAA& find, DIR_ENTRY_SET* set, DWORD firstCluster);
void BuildLongNameSet(const WIN32_FIND_DATAA& find, DIR_ENTRY_SET* set, DWORD firstCluster);
void BuildShortEntry(const WIN32_FIND_DATAA& find, const char* shortSource, BYTE* entry, DWORD firstCluster);
// longName: 0-terminated.
void BuildLongNameEntry(const WCHAR* longName, int index, int lastIndex, BYTE* entry, BYTE checksum);
// Copies name units into `slots` 16-bit slots; after the last character one 0x0000 slot, later
// slots are left alone. `remaining` counts the characters still to copy, -1 once terminated.
void CopyLongNameChars(const WCHAR*& source, BYTE* destination, int slotCount, int& remaining);
BYTE LongNameChecksum(const BYTE* shortName);

// FAT date and time of a UTC file time, in the machine's local time, little-endian.
void PackFatDate(BYTE* destination, const FILETIME& utc);
void PackFatTime(BYTE* destination, const FILETIME& utc);
void SetEntryFirstCluster(BYTE* entry, DWORD cluster);
// -1 in 4 bytes is the FAT32 end-of-chain mark 0x0FFFFFFF.
void StoreLittleEndian(BYTE* destination, LONG value, int byteCount);

// The short name a host name gets when the host gives none and the name does not fit 8.3 as it
// stands: two characters, four hex digits of the name, "~1", and up to three extension characters.
bool NeedsShortAlias(const std::string& upperName);
std::string MakeShortAlias(const std::string& upperName);

// Helpers of the set that the copies do not use.
bool IsDirectoryEntry(const BYTE* entries, int offset);
DWORD ReadEntryFirstClusterLow(const BYTE* entry);
DWORD ReadEntryFileSize(const BYTE* entry);
DWORD LastClusterOfEntry(const BYTE* entry, DWORD bytesPerCluster);
DWORD LastClusterOfEntryEnd(const BYTE* buffer, int endOffset, DWORD bytesPerCluster);
LONG FindFirstFreeFatEntry(const BYTE* fat, DWORD length, const FAT_GEOMETRY& geometry);
void AttributeText(std::string& text, DWORD attribute);
bool NonEmptyOrTopBit(BYTE value, const char* text);
