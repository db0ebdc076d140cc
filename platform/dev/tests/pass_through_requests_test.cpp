// The buffered pass-through request's structure as the storage stack reads it (32-bit layout): data
// after the 80-byte block, sense 48 bytes in.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/dev/pass_through_requests.h"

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

TEST(DirectPassThrough, PointsAtTheDataAndKeepsTheSenseAfterTheStructure) {
  BYTE data[512];
  const PASS_THROUGH_DIRECT_BLOCK block = DirectPassThrough(1, 10, 24, 0, 512, 20, data);
  EXPECT_EQ(sizeof block, 80u);
  EXPECT_EQ(block.spt.Length, 44);  // the structure's size in the 32-bit layout the drivers expect
  EXPECT_EQ(block.spt.ScsiStatus, 0);
  EXPECT_EQ(block.spt.PathId, 0);
  EXPECT_EQ(block.spt.TargetId, 1);
  EXPECT_EQ(block.spt.Lun, 0);
  EXPECT_EQ(block.spt.CdbLength, 10);
  EXPECT_EQ(block.spt.SenseInfoLength, 24);
  EXPECT_EQ(block.spt.DataIn, 0);
  EXPECT_EQ(block.spt.DataTransferLength, 512u);
  EXPECT_EQ(block.spt.TimeOutValue, 20u);
  // The pointer lies at offset 20 of the packed structure: read it by value, not through a reference.
  const PVOID buffer = block.spt.DataBuffer;
  EXPECT_EQ(buffer, data);
  EXPECT_EQ(block.spt.SenseInfoOffset, 48u);
  for (BYTE b : block.spt.Cdb) EXPECT_EQ(b, 0);
  for (BYTE b : block.sense) EXPECT_EQ(b, 0);
}
