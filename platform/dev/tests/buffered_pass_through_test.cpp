// The buffered pass-through request's structure as the storage stack reads it (32-bit layout): data
// after the 80-byte block, sense 48 bytes in.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/dev/buffered_pass_through.h"

TEST(BufferedPassThrough, FieldsLieWhereTheStorageStackReadsThem) {
  const SCSI_PASS_THROUGH spt = BufferedPassThrough(2, 12, 18, 1, 0x10203, 60);
  std::vector<BYTE> bytes(sizeof spt);
  std::memcpy(bytes.data(), &spt, sizeof spt);
  const std::vector<BYTE> want = {
      44, 0,             // Length
      0,                 // ScsiStatus
      0, 2, 0,           // PathId, TargetId, Lun
      12, 18, 1,         // CdbLength, SenseInfoLength, DataIn
      0, 0, 0,           // padding to the 4-byte field at offset 12
      3, 2, 1, 0,        // DataTransferLength 0x10203
      60, 0, 0, 0,       // TimeOutValue, seconds
      80, 0, 0, 0,       // DataBufferOffset: after the block
      48, 0, 0, 0,       // SenseInfoOffset
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // Cdb, left to the caller
  EXPECT_EQ(bytes, want);
}
