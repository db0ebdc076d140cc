// Fresh file systems on the drive's zones by raw sector writes: FormatZone writes a zone's reserved
// area, FormatZoneTables its FATs and root directory with the values FormatZone recorded. A zone
// gets the FAT type its cluster count calls for: FAT12 below 4085 clusters, FAT16 up to 65524,
// FAT32 (36 reserved sectors, root in clusters 2 and 3) above.
#pragma once

#include "platform/win/win_types.h"

class CDriveAccess;

class CZoneFormat {
 public:
  explicit CZoneFormat(CDriveAccess& drive) : m_drive(drive) {}

  // 1 on success, 0 when the write failed.
  int FormatZone(DWORD firstLba, DWORD zoneSectors, DWORD serial);
  // The root directory's LBA (non-zero) on success, 0 on failure. Follows FormatZone of the same zone.
  DWORD FormatZoneTables(DWORD firstLba, const char* label);

  DWORD m_fatSectors = 0;
  DWORD m_reservedSectors = 0;
  BYTE m_sectorsPerCluster = 0;
  int m_fatBits = 16;

 private:
  // One write bracketed by PREVENT and ALLOW MEDIUM REMOVAL; ALLOW is sent after a failure too.
  int BracketedWrite(const BYTE* buffer, DWORD lba, DWORD count);
  CDriveAccess& m_drive;
};

// The label (at most labelSize - 1 characters) and serial of the drive's volume "X:\". When they
// cannot be read: an empty label and a serial made from the local date and time.
void ReadZoneVolumeIdentity(char letter, char* label, DWORD labelSize, DWORD& serial);
