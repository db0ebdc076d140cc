// The write test and the file test of a port: sector ranges filled with the test patterns, written
// to the drive with WRITE(10) or to a file on its volume and read back.
#pragma once

#include <cstdint>

#include "platform/win/win_types.h"
#include "singlechip/port_command.h"

class CMpToolV1Dlg;

// Pattern 0: the sector's number seeds the calling thread's C runtime generator and the sector is
// the low bytes of 512 values; 1: 0xFF; 2: 0x00.
void FillPattern(int pattern, DWORD sectorCount, BYTE* buffer, std::uint64_t firstSector);

// Flags of one RangeWriteTest call, cleared at its start. writeFailed also covers a buffer that
// cannot be had and a file transfer that fails or comes short.
struct RANGE_TEST_FLAGS {
  bool writeFailed = false;
  bool compareFailed = false;
};

// Modes: 1 WRITE(10) through cmd, 2 write to file, 3 read file and compare with pattern 0.
RANGE_TEST_FLAGS RangeWriteTest(std::uint64_t firstSector, std::uint64_t lastSector, int mode, int pattern,
                                PORT_COMMAND_V1* cmd, HANDLE file);

// 0, or -1 (failed or declined), or -2 (declined after an earlier error).
int ReadWriteTest(CMpToolV1Dlg& dlg, int port);
int FileCopyTest(CMpToolV1Dlg& dlg, int port);

// The test percentage as the settings dialog allows it (0 to 100).
int RwTestPercent(const char* text);
