// The file store in a drive's hidden sectors: a header and a directory of 32-byte entries in the
// first sectors of the area, the files' data behind them; every number big-endian. And the per-chip
// rules for the area's size and for reaching its sectors.
#pragma once

#include <string>
#include <vector>

#include "platform/win/win_types.h"
#include "production/device/port_record.h"
#include "production/device/vendor_cmd.h"

inline constexpr BYTE HIDDEN_AREA_SIGNATURE[10] = {0x5A, 0x69, 0xD2, 0x78, 0x11, 0x96, 0x4B, 0xEE, 0x2D, 0xA5};
// The header's directory-sector count is 16 bits wide: larger areas are used up to this size.
inline constexpr DWORD kHiddenAreaMaxSectors = 16u * 65535u;

#pragma pack(push, 1)
// Slot 0 of hidden sector 0.
struct HIDDEN_AREA_HEADER {
  BYTE Signature[10];
  BYTE DirSectors[2];
  BYTE DataSectors[4];
  BYTE UsedSectorsA[4];
  BYTE UsedSectorsB[4];
  BYTE NextFreeSector[4];
  BYTE EntryCount[4];
};
// A file's first entry; its continuation entries reuse the 32 bytes as number (0x40 on the last),
// 10 name bytes, 0x0F, 20 name bytes.
struct HIDDEN_DIR_ENTRY {
  BYTE Name[11];
  BYTE Zero;
  BYTE NameLength[2];
  BYTE Reserved1[6];
  BYTE FirstSectorHigh[2];
  BYTE Reserved2[4];
  BYTE FirstSectorLow[2];
  BYTE FileSize[4];
};
#pragma pack(pop)
static_assert(sizeof(HIDDEN_AREA_HEADER) == 32);
static_assert(sizeof(HIDDEN_DIR_ENTRY) == 32);

struct HIDDEN_AREA_INFO {
  WORD dirSectors = 0;
  DWORD dataSectors = 0;
  DWORD usedSectorsA = 0;
  DWORD usedSectorsB = 0;
  DWORD nextFreeSector = 0;
  DWORD entryCount = 0;
};

// Every sector access opens the port when its handle is closed and binds the command object to it.
struct HIDDEN_AREA_CONTEXT {
  int port = 0;
  PORT_TABLE* ports = nullptr;
  CVendorCmd* cmd = nullptr;
};

// Info sector that describes the hidden area: 1 on platform 3417, 16 on 3185, else 0.
BYTE HiddenInfoSectorIndex(DWORD chipId);

// Size of the hidden area in sectors; 0 when the chip has none; -1 when the port cannot be opened,
// the platform is unknown or the info sector cannot be read.
long long ReadHiddenCapacity(HIDDEN_AREA_CONTEXT& ctx);
// True with the size when the area exists.
bool GetHiddenCapacity(HIDDEN_AREA_CONTEXT& ctx, DWORD& size);

// One 512-byte hidden sector, by the chip's rule.
bool ReadHiddenAreaData(HIDDEN_AREA_CONTEXT& ctx, BYTE* buffer, DWORD length, DWORD sector);
bool WriteHiddenAreaData(HIDDEN_AREA_CONTEXT& ctx, BYTE* buffer, DWORD length, DWORD sector);

// An empty store over the whole area.
bool InitHiddenFat(HIDDEN_AREA_CONTEXT& ctx);
// The header read back from the drive; false when the area is missing or carries no signature.
bool GetHiddenFatInfo(HIDDEN_AREA_CONTEXT& ctx, HIDDEN_AREA_INFO& info);
// Header fields 10 to 31 of hidden sector 0 replaced by the record's values.
bool WriteHiddenHeader(BYTE index, HIDDEN_AREA_CONTEXT& ctx, const HIDDEN_AREA_INFO& info, BYTE* work);
// The entries of a file (first entry and continuation entries); their count, 0 for an empty name.
int BuildHiddenDirEntries(const std::string& name, std::vector<HIDDEN_DIR_ENTRY>& entries, DWORD fileSize,
                          DWORD firstDataSector);
// Entries into directory slots first + 1 to first + count.
bool WriteHiddenDirEntries(BYTE index, int count, DWORD first, HIDDEN_AREA_CONTEXT& ctx,
                           const HIDDEN_DIR_ENTRY* entries, BYTE* work);
// Appends one host file under the stored name.
bool WriteFileToHidden(HIDDEN_AREA_CONTEXT& ctx, LPCSTR hostPath, const std::string& storedName,
                       HIDDEN_AREA_INFO& info);
