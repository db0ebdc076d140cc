// Whole-sector reads and writes on a port's command object, the test patterns that the read/write
// test writes and compares, and the byte step of the code images' CRC.
#pragma once

#include "platform/win/sync_classes.h"
#include "platform/win/win_types.h"
#include "production/device/crc16_step.h"
#include "production/device/port_record.h"
#include "production/device/vendor_cmd.h"

inline constexpr DWORD kSectorSize = 512;

// READ(10) / WRITE(10) of count x 512 bytes at the LBA; the command object's status.
int ReadSectors(DWORD lba, WORD sectorCount, BYTE* buffer, CVendorCmd& cmd);
int WriteSectors(DWORD lba, WORD sectorCount, BYTE* buffer, CVendorCmd& cmd);

// What the patterns share with the main dialog: the pattern lock and sector counter of pattern 0
// and the 2 MB test-pattern buffer of pattern 3 (null: pattern 3 leaves the buffer as it is).
struct TEST_PATTERN_CONTEXT {
  CSemaphore* patternLock = nullptr;
  DWORD* sectorCounter = nullptr;
  const BYTE* testPattern = nullptr;
};

inline constexpr DWORD kTestPatternSectors = 4096;  // sectors of the 2 MB test-pattern buffer

// Fills sectorCount x 512 bytes of the buffer with the pattern of the sectors from firstLba:
// 0 numbered random sectors, 1 0xFF, 2 0x00, 3 the test-pattern buffer, 4 and 5 the block
// checkerboard of the port's flash geometry; other patterns leave the buffer unchanged.
void FillTestPattern(DWORD firstLba, WORD sectorCount, BYTE* buffer, BYTE pattern, const PORT_RECORD& port,
                     TEST_PATTERN_CONTEXT& context);

// Checkerboard unit of a port in sectors and the units per flash block.
struct CHECKERBOARD_GEOMETRY {
  unsigned long long unitSectors;
  unsigned long long unitsPerBlock;
};
CHECKERBOARD_GEOMETRY CheckerboardGeometry(const PORT_RECORD& port);

