// A host folder tree copied into a volume that FormatLogicalDisk has just written, by writing its
// directory entries, FAT entries and clusters with READ(10)/WRITE(10), clusters handed out one
// after another from the DEVICE_TOOL's next free cluster. No step of the production run uses it.
#pragma once

#include "platform/win/win_types.h"
#include "production/device/port_record.h"
#include "production/device/topology.h"
#include "production/format/fat_entries.h"

// Where entries are added: a directory (first cluster, 0 for the root), the 4096-byte block of it
// that took the last entries, and the half-cluster flag (0 or 0.5).
struct FAT_DIR_POSITION {
  DWORD dwFirstCluster;
  DWORD dwBlockIndex;
  float fHalf;
};

// The entries of one name: the short entry and the long-name entries written before it.
struct FAT_NAME_ENTRIES {
  int nCount;  // long-name entries
  BYTE ShortEntry[kDirEntrySize];
  BYTE Entries[kMaxLongNameEntries][kDirEntrySize];  // highest ordinal first
};

// The folder's items into the directory at the position; the result of the last file copied (1
// when the folder holds none), -1 at the first file or folder that could not be copied.
int CopyFolderTreeToFat(PORT_RECORD& port, const char* folder, DEVICE_TOOL& tool, FAT_DIR_POSITION& position);
// 0, or -1 when the file cannot be opened or read, the volume or directory is full, a data write
// fails, or the volume is neither FAT16 nor FAT32.
int CopyFileToFat(PORT_RECORD& port, const char* path, DEVICE_TOOL& tool, FAT_DIR_POSITION& position);
// The new directory's first cluster; 0 when it could not be made.
DWORD MakeFatDirectory(PORT_RECORD& port, const char* path, DEVICE_TOOL& tool, FAT_DIR_POSITION& position);
// The entries of the host path's name (upper-cased): the short form alone when the name fits 8.3,
// else long-name entries before the host's 8.3 alias. Returns the long-name entry count.
int BuildFatNameEntries(const char* path, DWORD firstCluster, DWORD attributes, DWORD size, FAT_NAME_ENTRIES* out,
                        int fatType = 16);
// The record's entries as hex to the debug output.
void DumpDirEntries(const FAT_NAME_ENTRIES& record, const char* longName, const char* shortName, DWORD cluster);
