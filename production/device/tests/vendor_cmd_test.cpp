/*
 * Checks CVendorCmd from both ends: the control block it hands to the driver, taken from the
 * fixture's ioctl log, and the SCSI request that the mock device receives. A shared table holds
 * one call per row with its expected command bytes, direction, length and timeout, and the
 * parameterized tests run it over the pass-through transport (mode 1) and the bulk driver (mode
 * 0). The separate tests cover refused commands, sense data, decoding of answers and a round trip
 * through a memory drive. A test opens the fixture first and then lends the address of its handle
 * to the command object. Bound commands return 0 for success, 1 for a closed port and 2 for a
 * failed command, while SendVendorCommand returns 1 or 0.
 */
#include "production/device/vendor_cmd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "testing/doubles/memory_scsi_device.h"
#include "testing/device_fixture/device_fixture.h"

using platform::MockScsiResponse;
using qv::ScsiDirection;
using qv::ScsiFailure;
using qvtest::DeviceFixture;

namespace {

// Holds whatever a row's call may write to. The tests put known values in the outputs beforehand,
// so that "left alone" can be told from "set to zero". `data` is as large as the longest transfer
// in the table, the 65536 bytes of Read10, and its 0x5C filler shows whether a failed call touched
// it.
struct Buffers {
  std::vector<BYTE> data = std::vector<BYTE>(65536, 0x5C);
  DWORD chipId = 0;
  LONG cc = 0;
  DWORD lastLba = 0;
  int count = 0;
};

// How the data travels in pass-through mode. Direct passes a pointer to the caller's memory, so
// the control block stays at 80 bytes; Buffered carries the data inside the block, behind those 80
// bytes. On the bulk driver the slot shows only in the tag.
enum class Slot { Direct, Buffered };

// One command and what it must look like on the wire. The trailing members have defaults, so a row
// names them only when it differs; since they are filled by position, a new member belongs at the
// end, or the existing rows shift. `timeout` is in seconds.
struct Row {
  const char* name;
  std::function<int(CVendorCmd&, Buffers&, HANDLE)> call;
  std::vector<BYTE> cdb;  // the command block; CdbLength bytes
  qv::ScsiDirection dir;      // None: no data
  DWORD length;
  ULONG timeout;
  Slot slot;
  UCHAR senseLength = 0;
  UCHAR targetId = 0;
  bool nullBuffer = false;  // a command without data passes no buffer
  bool generic = false;     // SendVendorCommand: 1/0 result, handle given as argument
  bool byPath = false;      // opens its own handle
};

// Addresses go into the command big-endian and byte lengths become counts of 512-byte sectors:
// ReadPhysical of 1024 bytes at 0x00012345 gives 00 01 23 45 in bytes 2 to 5 and 00 02 in bytes 7
// and 8. Some rows pass an argument wider than its field to pin down the reduction: area 0xFF
// arrives as 0x07, and SetWriteProtect(7) and StartStopUnit(5) both send 1.
const std::vector<Row>& Rows() {
  using D = qv::ScsiDirection;
  static const std::vector<Row> rows = {
      {"WriteRegister", [](CVendorCmd& v, Buffers&, HANDLE) { return v.WriteRegister(0x600B, 0xFF); },
       {0xC1, 0, 0x60, 0x0B, 0xFF, 0, 0, 0, 0, 0}, D::None, 0, 6, Slot::Direct},
      {"WriteRegisterEx", [](CVendorCmd& v, Buffers&, HANDLE) { return v.WriteRegisterEx(0x9050, 0x5A); },
       {0xC1, 0, 0x90, 0x50, 0x5A, 0, 0, 0, 0, 0}, D::None, 0, 6, Slot::Direct},
      {"ReadMemory", [](CVendorCmd& v, Buffers& b, HANDLE) { return v.ReadMemory(0x0178, b.data.data()); },
       {0xC0, 0, 0x01, 0x78, 0, 0, 0, 0, 0, 0}, D::In, 512, 6, Slot::Direct},
      {"SendC2Short", [](CVendorCmd& v, Buffers&, HANDLE) { return v.SendC2Short(0x1234, 0x56); },
       {0xC2, 0, 0x12, 0x34, 0x56, 0, 0, 0, 0, 0}, D::None, 0, 6, Slot::Direct},
      {"ReadChipId", [](CVendorCmd& v, Buffers& b, HANDLE) { return v.ReadChipId(&b.chipId); },
       {0xCA, 0, 0, 0, 0, 0, 0, 0, 0, 0}, D::In, 512, 6, Slot::Direct},
      {"ReadCcValue", [](CVendorCmd& v, Buffers& b, HANDLE) { return v.ReadCcValue(&b.cc); },
       {0xCC, 0, 0, 0, 0, 0, 0, 0, 0, 0}, D::In, 512, 6, Slot::Direct},
      {"ReadFlashIds", [](CVendorCmd& v, Buffers& b, HANDLE) { return v.ReadFlashIds(b.data.data(), &b.count); },
       {0xC8, 0, 0, 0, 0, 0, 0, 0, 0, 0}, D::In, 512, 6, Slot::Buffered},
      {"ReadPhysical", [](CVendorCmd& v, Buffers& b, HANDLE) { return v.ReadPhysical(0x00012345, b.data.data(), 1024); },
       {0xC4, 0, 0x00, 0x01, 0x23, 0x45, 0, 0x00, 0x02, 0}, D::In, 1024, 6, Slot::Direct},
      {"WritePhysical keeps three area bits",
       [](CVendorCmd& v, Buffers& b, HANDLE) { return v.WritePhysical(0x00ABCDEF, b.data.data(), 22528, 0xFF); },
       {0xC3, 0, 0x00, 0xAB, 0xCD, 0xEF, 0x07, 0x00, 0x2C, 0}, D::Out, 22528, 6, Slot::Direct},
      {"SendC5", [](CVendorCmd& v, Buffers&, HANDLE) { return v.SendC5(0x01020304, 0x0506); },
       {0xC5, 0, 0x01, 0x02, 0x03, 0x04, 0, 0x05, 0x06, 0}, D::None, 0, 6, Slot::Direct},
      {"SendC7", [](CVendorCmd& v, Buffers&, HANDLE) { return v.SendC7(); },
       {0xC7, 0, 0, 0, 0, 0, 0, 0, 0, 0}, D::None, 0, 6, Slot::Direct},
      {"ReadBlockInfo", [](CVendorCmd& v, Buffers& b, HANDLE) { return v.ReadBlockInfo(0x00004000, b.data.data(), 512); },
       {0xCE, 0, 0x00, 0x00, 0x40, 0x00, 0, 0, 0, 0}, D::In, 512, 6, Slot::Direct},
      {"WriteD1Block keeps the low flag bit",
       [](CVendorCmd& v, Buffers& b, HANDLE) { return v.WriteD1Block(0x200, b.data.data(), 512, 0x03); },
       {0xD1, 0, 0, 0, 0x02, 0x00, 0, 0, 0x01, 0}, D::Out, 512, 6, Slot::Direct},
      {"WriteInfoSector", [](CVendorCmd& v, Buffers& b, HANDLE) { return v.WriteInfoSector(16, b.data.data()); },
       {0xD3, 0, 0, 0, 0, 16, 0, 0, 0, 0}, D::Out, 512, 6, Slot::Direct},
      {"ReadInfoSector", [](CVendorCmd& v, Buffers& b, HANDLE) { return v.ReadInfoSector(2, b.data.data()); },
       {0xD4, 0, 0, 0, 0, 2, 0, 0, 0, 0}, D::In, 512, 2, Slot::Direct},
      {"ReadLunStatus", [](CVendorCmd& v, Buffers& b, HANDLE) { return v.ReadLunStatus(b.data.data()); },
       {0xD8, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}, D::In, 512, 6, Slot::Direct},
      {"ReadHiddenSectors",
       [](CVendorCmd& v, Buffers& b, HANDLE) { return v.ReadHiddenSectors(0x00000105, b.data.data(), 2048); },
       {0xD8, 0x07, 0, 0, 0x01, 0x05, 0, 0, 0x04, 0}, D::In, 2048, 6, Slot::Direct},
      {"WriteHiddenSectors",
       [](CVendorCmd& v, Buffers& b, HANDLE) { return v.WriteHiddenSectors(0x00000105, b.data.data(), 1024); },
       {0xD8, 0x08, 0, 0, 0x01, 0x05, 0, 0, 0x02, 0}, D::Out, 1024, 2, Slot::Direct, 24},
      {"SendD80B", [](CVendorCmd& v, Buffers&, HANDLE) { return v.SendD80B(); },
       {0xD8, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0}, D::None, 0, 6, Slot::Direct},
      {"SetWriteProtect on", [](CVendorCmd& v, Buffers&, HANDLE) { return v.SetWriteProtect(7); },
       {0xD8, 0x0D, 1, 0, 0, 0, 0, 0, 0, 0}, D::None, 0, 6, Slot::Direct, 0, 0, true},
      {"SetWriteProtect off", [](CVendorCmd& v, Buffers&, HANDLE) { return v.SetWriteProtect(0); },
       {0xD8, 0x0D, 0, 0, 0, 0, 0, 0, 0, 0}, D::None, 0, 6, Slot::Direct, 0, 0, true},
      {"SendD80F", [](CVendorCmd& v, Buffers&, HANDLE) { return v.SendD80F(); },
       {0xD8, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0}, D::None, 0, 6, Slot::Direct},
      {"RebootController high", [](CVendorCmd& v, Buffers&, HANDLE) { return v.RebootController(1); },
       {0xD8, 0x10, 0xA0, 0, 0, 0, 0, 0, 0, 0}, D::None, 0, 6, Slot::Direct, 0, 0, true},
      {"RebootController low", [](CVendorCmd& v, Buffers&, HANDLE) { return v.RebootController(0); },
       {0xD8, 0x10, 0x60, 0, 0, 0, 0, 0, 0, 0}, D::None, 0, 6, Slot::Direct, 0, 0, true},
      {"Read10", [](CVendorCmd& v, Buffers& b, HANDLE) { return v.Read10(0x00101000, b.data.data(), 65536); },
       {0x28, 0, 0x00, 0x10, 0x10, 0x00, 0, 0x00, 0x80, 0}, D::In, 65536, 6, Slot::Direct},
      {"Write10", [](CVendorCmd& v, Buffers& b, HANDLE) { return v.Write10(0x1000, b.data.data(), 4096); },
       {0x2A, 0, 0, 0, 0x10, 0x00, 0, 0, 0x08, 0}, D::Out, 4096, 2, Slot::Direct},
      {"WriteOneSector", [](CVendorCmd& v, Buffers& b, HANDLE) { return v.WriteOneSector(77, b.data.data()); },
       {0x2A, 0, 0, 0, 0, 77, 0, 0, 0x01, 0}, D::Out, 512, 2, Slot::Direct},
      {"ReadCapacity", [](CVendorCmd& v, Buffers& b, HANDLE) { return v.ReadCapacity(&b.lastLba); },
       {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, D::In, 8, 6, Slot::Buffered},
      {"RequestSense goes with a 10-byte length",
       [](CVendorCmd& v, Buffers&, HANDLE) { return v.RequestSense(); },
       {0x03, 0, 0, 0, 18, 0, 0, 0, 0, 0}, D::In, 18, 6, Slot::Buffered},
      {"StartStopUnit start", [](CVendorCmd& v, Buffers&, HANDLE) { return v.StartStopUnit(5); },
       {0x1B, 0, 0, 0, 1, 0}, D::None, 0, 6, Slot::Buffered},
      {"StartStopUnit stop", [](CVendorCmd& v, Buffers&, HANDLE) { return v.StartStopUnit(0); },
       {0x1B, 0, 0, 0, 0, 0}, D::None, 0, 6, Slot::Buffered},
      {"TestUnitReady", [](CVendorCmd& v, Buffers&, HANDLE) { return v.TestUnitReady(); },
       {0x00, 0, 0, 0, 0, 0}, D::None, 0, 6, Slot::Buffered},
      {"Inquiry", [](CVendorCmd& v, Buffers& b, HANDLE) { return v.Inquiry(b.data.data()); },
       {0x12, 0, 0, 0, 36, 0}, D::In, 36, 6, Slot::Buffered},
      {"InquiryByPath", [](CVendorCmd& v, Buffers& b, HANDLE) { return v.InquiryByPath(DeviceFixture::kPath, b.data.data()); },
       {0x12, 0, 0, 0, 36, 0}, D::In, 36, 6, Slot::Buffered, 0, 0, false, false, true},
      {"SendVendorCommand C3 out",
       [](CVendorCmd& v, Buffers& b, HANDLE h) {
         // The sector count and the byte length are separate arguments that must agree here: 56 *
         // 512 = 28672. The 0 after the buffer selects sending to the device, and the last
         // argument, 7, lands in byte 6 of the command.
         return v.SendVendorCommand(h, 0xC3, 0x00001000, 56, 28672, b.data.data(), 0, 0x00, 7);
       },
       {0xC3, 0, 0, 0, 0x10, 0x00, 7, 0x00, 0x38, 0}, D::Out, 28672, 5, Slot::Direct, 24, 1, false, true},
      {"SendVendorCommand C4 in",
       [](CVendorCmd& v, Buffers& b, HANDLE h) {
         // Here the argument after the buffer is 1, which selects reading from the device. The C6
         // row below also passes 1 but has length 0, and it must still go out as a command without
         // data.
         return v.SendVendorCommand(h, 0xC4, 0x00ABCDEF, 1, 512, b.data.data(), 1, 0x00, 0);
       },
       {0xC4, 0, 0x00, 0xAB, 0xCD, 0xEF, 0, 0x00, 0x01, 0}, D::In, 512, 5, Slot::Direct, 24, 1, false, true},
      {"SendVendorCommand C6 sub-code and mode",
       [](CVendorCmd& v, Buffers&, HANDLE h) { return v.SendVendorCommand(h, 0xC6, 2, 1, 0, nullptr, 1, 0x5A, 0x3C); },
       {0xC6, 0x5A, 0, 0, 0, 2, 0x3C, 0, 1, 0}, D::None, 0, 5, Slot::Direct, 24, 1, true, true},
  };
  return rows;
}

// Checks the pass-through control block. Its first 80 bytes are a 44-byte structure, padding up to
// 48 and a 32-byte sense area; buffered data follows at offset 80. Inquiry, for example, is
// buffered with 36 bytes and so needs a block of 116, given as both input and output size.
void ExpectPassThroughBlock(const Row& row, const qvtest::IoctlRecord& rec) {
  const DWORD expectSize = row.slot == Slot::Direct ? 80 : 80 + row.length;
  EXPECT_EQ(rec.code, row.slot == Slot::Direct ? IOCTL_SCSI_PASS_THROUGH_DIRECT : IOCTL_SCSI_PASS_THROUGH);
  EXPECT_EQ(rec.inSize, expectSize);
  EXPECT_EQ(rec.outSize, expectSize);
  // A fatal assertion in a helper leaves only the helper, but that is enough to keep the byte
  // reads below inside the record.
  ASSERT_GE(rec.in.size(), 80u);
  const BYTE* b = rec.in.data();
  // Fields common to both forms, as bytes of the block.
  EXPECT_EQ(b[0] | (b[1] << 8), 44);
  EXPECT_EQ(b[2], 0) << "ScsiStatus";
  EXPECT_EQ(b[3], 0) << "PathId";
  EXPECT_EQ(b[4], row.targetId) << "TargetId";
  EXPECT_EQ(b[5], 0) << "Lun";
  EXPECT_EQ(b[6], row.cdb.size()) << "CdbLength";
  EXPECT_EQ(b[7], row.senseLength) << "SenseInfoLength";
  // Commands without data count as "in"; only a write clears this field.
  EXPECT_EQ(b[8], row.dir == qv::ScsiDirection::Out ? 0 : 1) << "DataIn";
  std::vector<BYTE> cdb16(row.cdb);
  // Padding the expected command to the full 16 bytes also checks that nothing is left over behind
  // CdbLength.
  cdb16.resize(16, 0);
  if (row.slot == Slot::Buffered) {
    SCSI_PASS_THROUGH spt;
    std::memcpy(&spt, b, sizeof spt);
    EXPECT_EQ(spt.DataTransferLength, row.length);
    EXPECT_EQ(spt.TimeOutValue, row.timeout);
    EXPECT_EQ(spt.DataBufferOffset, 80u);
    EXPECT_EQ(spt.SenseInfoOffset, 48u);
    EXPECT_EQ(std::vector<BYTE>(spt.Cdb, spt.Cdb + 16), cdb16);
  } else {
    SCSI_PASS_THROUGH_DIRECT spt;
    std::memcpy(&spt, b, sizeof spt);
    EXPECT_EQ(spt.DataTransferLength, row.length);
    EXPECT_EQ(spt.TimeOutValue, row.timeout);
    EXPECT_EQ(spt.SenseInfoOffset, 48u);
    // Zero length does not imply a null pointer: WriteRegister moves no data yet passes a buffer
    // address, and only the rows marked `nullBuffer` pass none.
    EXPECT_EQ(spt.DataBuffer == nullptr, row.nullBuffer);
    EXPECT_EQ(std::vector<BYTE>(spt.Cdb, spt.Cdb + 16), cdb16);
  }
  // The sense area must go out zeroed even when SenseInfoLength is 0, so old memory contents never
  // look like sense data.
  for (int i = 48; i < 80; ++i) EXPECT_EQ(b[i], 0) << "sense byte " << i;
}

// Checks the bulk driver's input: a USB command block wrapper, signature "USBC", extended by a
// TimeOut that the USB layout does not have. The control code depends on direction alone, and a
// command without data uses the "in" code and flag 0x80. The data buffer is passed as the ioctl's
// output buffer for writes too, hence outSize equals the transfer length both ways.
void ExpectCbw(const Row& row, const qvtest::IoctlRecord& rec) {
  const bool flagsIn = row.dir != qv::ScsiDirection::Out;
  EXPECT_EQ(rec.code, flagsIn ? 0x22000Du : 0x220012u);
  EXPECT_EQ(rec.inSize, 36u);
  EXPECT_EQ(rec.outSize, row.length);
  ASSERT_EQ(rec.in.size(), 36u);
  USB_CBW cbw;
  std::memcpy(&cbw, rec.in.data(), sizeof cbw);
  EXPECT_EQ(std::memcmp(rec.in.data(), "USBC", 4), 0);
  // The tag is the only field here that tells the two slots apart.
  EXPECT_EQ(cbw.dCBWTag, row.slot == Slot::Direct ? kCbwTagDirect : kCbwTagBuffered);
  EXPECT_EQ(cbw.dCBWDataTransferLength, row.length);
  EXPECT_EQ(cbw.bmCBWFlags, flagsIn ? 0x80 : 0x00);
  EXPECT_EQ(cbw.bCBWLUN, 0);
  EXPECT_EQ(cbw.bCBWCBLength, row.cdb.size());
  std::vector<BYTE> cdb16(row.cdb);
  cdb16.resize(16, 0);
  EXPECT_EQ(std::vector<BYTE>(cbw.CBWCB, cbw.CBWCB + 16), cdb16);
  EXPECT_EQ(cbw.TimeOut, row.timeout);
}

class VendorCmdModes : public ::testing::TestWithParam<int> {};

}  // namespace

// Runs each row on a drive that accepts it and compares the driver-side record and the device-side
// request with the same row. Both must hold exactly one entry, so a retry or an extra command
// fails the test, also for InquiryByPath with its own handle.
TEST_P(VendorCmdModes, EveryCommandReachesTheDeviceAsItsRowSays) {
  const int mode = GetParam();
  DeviceFixture dev;
  ASSERT_NE(dev.Open(), INVALID_HANDLE_VALUE);
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    // The log and the mock outlive a row, so both are emptied before the call; otherwise the
    // counts of one below would include earlier rows.
    dev.log->Clear();
    dev.mock->ClearRequests();
    Buffers b;
    // Gives neighbouring bytes different values, so written data that arrives shifted by a few
    // bytes is noticed. The pattern repeats every 256 bytes and therefore cannot reveal swapped
    // sectors; the round-trip test covers that.
    for (std::size_t i = 0; i < b.data.size(); ++i) b.data[i] = static_cast<BYTE>(i * 13);
    CVendorCmd cmd(&dev.handle);
    cmd.SetTransportMode(mode);
    EXPECT_EQ(row.call(cmd, b, dev.handle), row.generic ? 1 : 0);
    if (!row.generic) {
      EXPECT_EQ(cmd.GetStatus(), 0);
    }

    auto ioctls = dev.log->Records();
    // Must be fatal, because entry 0 is read right after it.
    ASSERT_EQ(ioctls.size(), 1u);
    if (mode == 1)
      ExpectPassThroughBlock(row, ioctls[0]);
    else
      ExpectCbw(row, ioctls[0]);

    auto reqs = dev.mock->Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].cdb, row.cdb);
    EXPECT_EQ(reqs[0].direction, row.length ? row.dir : qv::ScsiDirection::None);
    EXPECT_EQ(reqs[0].length, row.length);
    EXPECT_EQ(reqs[0].timeoutSeconds, row.timeout);
    EXPECT_EQ(reqs[0].lun, 0);
    if (row.dir == qv::ScsiDirection::Out) {
      EXPECT_EQ(reqs[0].data, std::vector<BYTE>(b.data.begin(), b.data.begin() + row.length));
    }
  }
}

// A bound handle that is INVALID_HANDLE_VALUE must stop the command before any ioctl, with result
// and status 1. Outputs are not treated alike: ReadCapacity and ReadFlashIds zero theirs even now,
// whereas ReadChipId and ReadCcValue leave theirs alone and reset them only when a command was
// sent and failed.
TEST_P(VendorCmdModes, ClosedPortSendsNothing) {
  DeviceFixture dev;
  ASSERT_NE(dev.Open(), INVALID_HANDLE_VALUE);
  HANDLE closed = INVALID_HANDLE_VALUE;
  for (const Row& row : Rows()) {
    // These rows do not go through the bound handle, so closing it would not stop them.
    if (row.generic || row.byPath) continue;
    SCOPED_TRACE(row.name);
    Buffers b;
    b.chipId = 0x1234;
    b.cc = 77;
    b.lastLba = 99;
    b.count = 5;
    CVendorCmd cmd(&closed);
    cmd.SetTransportMode(GetParam());
    EXPECT_EQ(row.call(cmd, b, closed), 1);
    EXPECT_EQ(cmd.GetStatus(), 1);
    EXPECT_EQ(b.chipId, 0x1234u);  // left as it was
    EXPECT_EQ(b.cc, 77);
    EXPECT_EQ(b.lastLba, row.cdb[0] == 0x25 ? 0u : 99u);  // capacity reads 0
    EXPECT_EQ(b.count, row.cdb[0] == 0xC8 ? 0 : 5);
    EXPECT_EQ(b.data[0], 0x5C);
  }
  // without any handle variable the port is closed too
  CVendorCmd none;
  EXPECT_EQ(none.TestUnitReady(), 1);
  EXPECT_TRUE(dev.log->Records().empty());
  EXPECT_EQ(dev.mock->RequestCount(), 0u);
}

// The port is open but the transfer fails: bound commands give 2, SendVendorCommand gives 0. A
// failed read also overwrites its output with a failure value, 0 for the chip id, the capacity and
// the flash count, and -1 for ReadCcValue. InquiryByPath gives 2 as well, since its open succeeds
// and only the command fails.
TEST_P(VendorCmdModes, IoFailureGivesStatusTwoAndFailureOutputs) {
  DeviceFixture dev;
  ASSERT_NE(dev.Open(), INVALID_HANDLE_VALUE);
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    Buffers b;
    b.chipId = 0x1234;
    b.cc = 77;
    b.lastLba = 99;
    b.count = 5;
    // Covers one command only, so it is armed again for each row.
    dev.mock->FailNext(1);
    CVendorCmd cmd(&dev.handle);
    cmd.SetTransportMode(GetParam());
    EXPECT_EQ(row.call(cmd, b, dev.handle), row.generic ? 0 : 2);
    if (row.generic) continue;
    EXPECT_EQ(cmd.GetStatus(), 2);
    EXPECT_EQ(b.chipId, row.cdb[0] == 0xCA ? 0u : 0x1234u);
    EXPECT_EQ(b.cc, row.cdb[0] == 0xCC ? -1 : 77);
    EXPECT_EQ(b.lastLba, row.cdb[0] == 0x25 ? 0u : 99u);
    EXPECT_EQ(b.count, row.cdb[0] == 0xC8 ? 0 : 5);
    // Only buffered rows promise an untouched buffer, as their data is copied out after success. A
    // direct transfer works on the caller's memory itself, so nothing is claimed for it.
    if (row.slot == Slot::Buffered) {
      EXPECT_EQ(b.data[0], 0x5C);  // nothing copied from a failed read
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Transport, VendorCmdModes, ::testing::Values(1, 0),
                         [](const auto& info) { return info.param == 1 ? "PassThrough" : "BulkDriver"; });

// A pass-through ioctl can succeed while the drive answers CHECK CONDITION in ScsiStatus, so the
// call's own success is not enough to report 0. Each armed condition hits just the next command,
// which is why it is repeated before every call that should fail.
TEST(VendorCmd, RefusedCommandFailsInBothTransports) {
  DeviceFixture dev;
  ASSERT_NE(dev.Open(), INVALID_HANDLE_VALUE);
  CVendorCmd cmd(&dev.handle);
  BYTE buf[512];
  for (int mode : {1, 0}) {
    SCOPED_TRACE(mode);
    cmd.SetTransportMode(mode);
    // CHECK CONDITION is a failed command on the buffered and on the direct slot alike
    dev.mock->CheckConditionNext(1, 0x05, 0x24, 0);
    EXPECT_EQ(cmd.TestUnitReady(), 2);
    EXPECT_EQ(cmd.GetStatus(), 2);
    dev.mock->CheckConditionNext(1, 0x03, 0x0C, 0);
    EXPECT_EQ(cmd.Write10(0, buf, 512), 2);
    dev.mock->CheckConditionNext(1, 0x05, 0x24, 0);
    EXPECT_EQ(cmd.WriteInfoSector(1, buf), 2);
    // read outputs of a refused read are those of a failed one
    LONG cc = 0;
    dev.mock->CheckConditionNext(1, 0x05, 0x24, 0);
    EXPECT_EQ(cmd.ReadCcValue(&cc), 2);
    EXPECT_EQ(cc, -1);
    DWORD chip = 7;
    dev.mock->CheckConditionNext(1, 0x05, 0x24, 0);
    EXPECT_EQ(cmd.ReadChipId(&chip), 2);
    EXPECT_EQ(chip, 0u);
    DWORD last = 7;
    dev.mock->CheckConditionNext(1, 0x02, 0x3A, 0);
    EXPECT_EQ(cmd.ReadCapacity(&last), 2);
    EXPECT_EQ(last, 0u);
    // With nothing armed the same object works again, so an earlier failure does not stick.
    EXPECT_EQ(cmd.TestUnitReady(), 0);
    dev.mock->CheckConditionNext(1, 0x05, 0x24, 0);
    EXPECT_EQ(cmd.SendVendorCommand(dev.handle, 0xC0, 0, 0, 512, buf, 1, 0, 0), 0);
    EXPECT_EQ(cmd.SendVendorCommand(dev.handle, 0xC0, 0, 0, 512, buf, 1, 0, 0), 1);
  }
  // SendVendorCommand uses the handle it is given, not the borrowed one, and keeps the status
  HANDLE closed = INVALID_HANDLE_VALUE;
  CVendorCmd unbound(&closed);
  EXPECT_EQ(unbound.SendVendorCommand(dev.handle, 0xC7, 0, 0, 0, nullptr, 1, 0, 0), 1);
  EXPECT_EQ(unbound.GetStatus(), 0);
  EXPECT_EQ(unbound.SendVendorCommand(INVALID_HANDLE_VALUE, 0xC7, 0, 0, 0, nullptr, 1, 0, 0), 0);
}

// After a failed command the drive is asked why with REQUEST SENSE (fixed-format sense data, key
// in the low half of byte 2): NOT READY and UNIT ATTENTION say the unit is not ready; any other
// key, or no answer, is a refusal. The failed command's status stays.
TEST(VendorCmd, UnitNotReadyTellsANotReadyDriveFromARefusal) {
  DeviceFixture dev;
  ASSERT_NE(dev.Open(), INVALID_HANDLE_VALUE);
  struct Case {
    const char* name;
    int key;  // -1: REQUEST SENSE itself fails
    bool notReady;
  } cases[] = {
      {"not ready, medium not present", 0x02, true},
      {"unit attention", 0x06, true},
      {"illegal request", 0x05, false},
      {"medium error", 0x03, false},
      {"no sense", 0x00, false},
      {"sense unreadable", -1, false},
  };
  for (int mode : {1, 0}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mode ? " pass-through" : " bulk driver"));
      CVendorCmd cmd(&dev.handle);
      cmd.SetTransportMode(mode);
      // This failure always carries key 2, whatever the case expects. The "illegal request" case
      // must still answer false, which shows that the verdict comes from the REQUEST SENSE answer
      // queued below and not from the first failure.
      dev.mock->CheckConditionNext(1, 0x02, 0x3A, 0);
      DWORD last = 0;
      ASSERT_EQ(cmd.ReadCapacity(&last), 2);
      // Drops the capacity request, so the single request counted below is the REQUEST SENSE.
      dev.mock->ClearRequests();
      // The answer has the upper bits of byte 2 set, so the key must be masked before it is
      // compared: key 2 arrives as 0xE2, and 0xE2 & 0x0F is 2. Comparing the whole byte would
      // match no case.
      if (c.key < 0)
        dev.mock->FailNext(1, ScsiFailure::IoError);
      else
        dev.mock->QueueResponse(MockScsiResponse::Data(
            {0x70, 0, static_cast<BYTE>(0xE0 | c.key), 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0, 0, 0, 0, 0}));
      EXPECT_EQ(cmd.UnitNotReady(), c.notReady);
      EXPECT_EQ(cmd.GetStatus(), 2);
      const auto sent = dev.mock->Requests();
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].cdb, (std::vector<std::uint8_t>{0x03, 0, 0, 0, 18, 0, 0, 0, 0, 0}));
      EXPECT_EQ(sent[0].length, 18u);
    }
  }
}

// Answers are decoded big-endian from their first four bytes. 34 17 01 00 becomes 0x34170100 and
// the 0xEE after it is ignored; FF FF FF FE must come out signed, as -2. For the capacity only the
// last sector number is returned, not the block length (00 00 02 00, 512) that follows it.
TEST(VendorCmd, ReadOutputsOnSuccess) {
  DeviceFixture dev;
  ASSERT_NE(dev.Open(), INVALID_HANDLE_VALUE);
  for (int mode : {1, 0}) {
    SCOPED_TRACE(mode);
    CVendorCmd cmd;
    cmd.SetHandlePtr(&dev.handle);
    cmd.SetTransportMode(mode);
    DWORD chip = 0;
    dev.mock->QueueResponse(MockScsiResponse::Data({0x34, 0x17, 0x01, 0x00, 0xEE}));
    EXPECT_EQ(cmd.ReadChipId(&chip), 0);
    EXPECT_EQ(chip, 0x34170100u);
    LONG cc = 0;
    dev.mock->QueueResponse(MockScsiResponse::Data({0xFF, 0xFF, 0xFF, 0xFE}));
    EXPECT_EQ(cmd.ReadCcValue(&cc), 0);
    EXPECT_EQ(cc, -2);
    DWORD last = 0;
    dev.mock->QueueResponse(MockScsiResponse::Data({0x00, 0x3B, 0xFF, 0xFF, 0, 0, 2, 0}));
    EXPECT_EQ(cmd.ReadCapacity(&last), 0);
    EXPECT_EQ(last, 0x003BFFFFu);
    BYTE inquiry[36] = {};
    std::vector<BYTE> answer(36, 'Q');
    dev.mock->QueueResponse(MockScsiResponse::Data(answer));
    EXPECT_EQ(cmd.Inquiry(inquiry), 0);
    EXPECT_EQ(std::vector<BYTE>(inquiry, inquiry + 36), answer);
  }
}

// Eight slots of five bytes each start with a maker byte, and a slot counts when that byte equals
// slot 0's. In the first row the makers at offsets 0, 5, 10 and 15 are 98, 98, 00 and 45, which
// gives 2. In the second row slot 0 holds 00: the count must be 0, although the empty slots after
// it hold the same value.
TEST(VendorCmd, FlashIdCountTakesSlotsWithChipZerosMakerByte) {
  const struct {
    std::vector<BYTE> ids;
    int count;
  } cases[] = {
      {{0x98, 0xD7, 0, 0, 0, 0x98, 0xD7, 0, 0, 0, 0x00, 0, 0, 0, 0, 0x45, 0xD7}, 2},
      {{0x00, 0xD7, 0, 0, 0, 0x98, 0xD7}, 0},
      {std::vector<BYTE>(40, 0xEC), 8},
      {{0xEC, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0xEC, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0xEC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEC}, 4},
  };
  DeviceFixture dev;
  ASSERT_NE(dev.Open(), INVALID_HANDLE_VALUE);
  for (const auto& c : cases) {
    std::vector<BYTE> answer = c.ids;
    // Fills the slots a row leaves out with zeros, before the second resize pads the rest with
    // 0xEC. That padding equals the maker byte of the 0xEC rows, so counting past offset 40 would
    // give too many there.
    answer.resize(40, 0x00);
    answer.resize(512, 0xEC);  // bytes past the eight slots do not count
    dev.mock->QueueResponse(MockScsiResponse::Data(answer));
    BYTE buf[512] = {};
    int count = -1;
    CVendorCmd cmd(&dev.handle);
    EXPECT_EQ(cmd.ReadFlashIds(buf, &count), 0);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(std::vector<BYTE>(buf, buf + 512), answer);
  }
}

TEST(VendorCmd, InquiryByPathOpensItsOwnHandle) {
  DeviceFixture dev;
  // The count is compared at the end, after one failed and one successful open, so a handle left
  // open by either call shows. The command object has no bound handle at all here.
  const std::size_t before = platform::OpenHandleCount();
  CVendorCmd cmd;
  BYTE buf[36] = {};
  EXPECT_EQ(cmd.InquiryByPath("\\\\?\\usb#no-such-device", buf), 1);
  EXPECT_EQ(cmd.GetStatus(), 1);
  dev.mock->QueueResponse(MockScsiResponse::Data(std::vector<BYTE>(36, 0x51)));
  EXPECT_EQ(cmd.InquiryByPath(DeviceFixture::kPath, buf), 0);
  EXPECT_EQ(buf[35], 0x51);
  EXPECT_EQ(platform::OpenHandleCount(), before);
}

// Writes 16 sectors (8192 bytes) at sector 100 and reads them back, with the drive really storing
// them.
TEST(VendorCmd, SectorsRoundTripThroughAMemoryDriveInBothModes) {
  auto disk = std::make_shared<platform::MemoryScsiDevice>(2048);
  DeviceFixture dev(disk);
  ASSERT_NE(dev.Open(), INVALID_HANDLE_VALUE);
  for (int mode : {1, 0}) {
    SCOPED_TRACE(mode);
    CVendorCmd cmd(&dev.handle);
    cmd.SetTransportMode(mode);
    std::vector<BYTE> out(8192), in(8192, 0);
    // Mixing in i >> 8 makes the sectors differ: in mode 0 the first starts with 0 and the second,
    // at i = 512, with 2. Mixing in the mode changes the data for the second pass, so sectors left
    // from the first cannot pass for newly written ones.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<BYTE>(i ^ (i >> 8) ^ mode);
    EXPECT_EQ(cmd.Write10(100, out.data(), 8192), 0);
    EXPECT_EQ(cmd.Read10(100, in.data(), 8192), 0);
    EXPECT_EQ(in, out);
    DWORD last = 0;
    EXPECT_EQ(cmd.ReadCapacity(&last), 0);
    EXPECT_EQ(last, 2047u);
    // The drive has 2048 sectors, so 2047 is the last one that can be read and 2048 must be
    // refused.
    EXPECT_EQ(cmd.SendVendorCommand(dev.handle, 0x28, 2047, 1, 512, in.data(), 1, 0, 0), 1);
    EXPECT_EQ(cmd.SendVendorCommand(dev.handle, 0x28, 2048, 1, 512, in.data(), 1, 0, 0), 0);  // past the end
  }
}
