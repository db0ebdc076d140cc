// The FAT formatter: a master boot record with one partition, the boot sector (on FAT32 with its
// FSInfo sector and backups), both FATs and a root directory holding the volume label, written by
// raw sector writes and read back. The layout stays in the DEVICE_TOOL's formatter members.
#pragma once

#include "platform/win/win_types.h"
#include "production/device/topology.h"

// FAT types a caller asks for.
inline constexpr int kFormatFat16 = 1;  // FAT16, or FAT12 when the volume has fewer than 4085 clusters
inline constexpr int kFormatFat32 = 2;

// Formats the volume of sectorCount sectors whose MBR goes at startSector. transportFlag nonzero:
// DeviceIoControl carries the commands, zero: the maker's bulk driver. allocationUnit: 0 (by size)
// or 512..65536 bytes. refusalCode receives 1 (FAT16) or 2 (FAT32) when the requested type cannot
// be built for the size and unit; it is not written otherwise. 1 when written and verified, else 0.
// rules: another edition's layout rules (format_rules.h), which take no allocation unit and write
// no refusal code; null: this formatter's own.
int FormatLogicalDisk(DEVICE_TOOL& tool, LPCSTR devicePath, LPCSTR label, int fatType, DWORD startSector,
                      DWORD sectorCount, int transportFlag, DWORD allocationUnit, int* refusalCode,
                      const struct FORMAT_RULES* rules = nullptr);

// The layout of a volume without writing: sectors from the volume's first sector to the end of the
// root directory (FAT16) or of the first cluster (FAT32); -1 for another type or a size no class covers.
int FormatterSetFat32Geometry(DEVICE_TOOL& tool, DWORD sectorCount, int fatType);

// Layout, MBR image and boot sector (bootSector: the copy to be written). fatType 0 takes FAT32 for
// any size it covers, above 2 FAT16 where it has a class. 1, or 0 when no valid volume results.
int FormatterBuildBootSectors(DEVICE_TOOL& tool, DWORD sectorCount, BYTE* mbrImage, BYTE* bootImage, BYTE* bootSector,
                              int fatType, LPCSTR label, int applySizeClass);

// Builds the system area in memory, writes it from startSector and reads the MBR and boot sector back.
int FormatterBuildFormatBuffer(DEVICE_TOOL& tool, HANDLE device, const BYTE* bootSector, DWORD startSector);

// One READ(10): 0 success, 1 invalid handle, 2 the transport or the drive failed.
int FormatterReadSectors(DEVICE_TOOL& tool, HANDLE device, DWORD sector, BYTE* buffer, DWORD byteCount);
// WRITE(10) in pieces of at most 128 sectors: 1 success, 0 at the first failed piece.
int FormatterWriteSectors(DEVICE_TOOL& tool, HANDLE device, const BYTE* buffer, DWORD sector, DWORD sectorCount);
