/*
 * Drives ScsiDeviceObject::Ioctl with hand-built request blocks and checks both what the caller
 * gets back and what reached the transport. In the fixture's tests a block goes through Call to
 * the device, and the mock answers with a queued, injected or default result and records the
 * request. Malformed requests must fail before they reach the transport, and transport failures
 * become Windows error codes. A check condition is different: pass-through calls succeed and leave
 * status and sense in the block, while the bulk driver's call fails. One test runs against an
 * in-memory disk instead, to see real sectors change.
 */
#include "platform/dev/scsi_device_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "testing/doubles/memory_scsi_device.h"
#include "testing/doubles/mock_scsi_transport.h"
#include "platform/win/files.h"

using namespace platform;

namespace {

constexpr DWORD kRw = GENERIC_READ | GENERIC_WRITE;

// A buffered request block: header, filler, sense at 48, data at 80.
std::vector<std::uint8_t> BufferedBlock(std::vector<std::uint8_t> cdb, UCHAR dataIn, ULONG length,
                                        UCHAR senseLength = 24, ULONG timeout = 6) {
  // The vector starts zeroed, so a sense or data byte that is not zero after a read was put there
  // by the device object.
  std::vector<std::uint8_t> block(80 + length);
  SCSI_PASS_THROUGH h{};
  h.Length = sizeof h;
  h.TargetId = 1;
  h.Lun = 0;
  h.CdbLength = static_cast<UCHAR>(cdb.size());
  h.SenseInfoLength = senseLength;
  h.DataIn = dataIn;
  h.DataTransferLength = length;
  h.TimeOutValue = timeout;
  h.DataBufferOffset = 80;
  h.SenseInfoOffset = 48;
  // The copy stops at the 16 bytes the Cdb field holds, while CdbLength above keeps the full size.
  std::memcpy(h.Cdb, cdb.data(), std::min<std::size_t>(cdb.size(), 16));
  std::memcpy(block.data(), &h, sizeof h);
  return block;
}

SCSI_PASS_THROUGH HeaderOf(const std::vector<std::uint8_t>& block) {
  SCSI_PASS_THROUGH h;
  // Copied out rather than cast, since a byte vector holds no SCSI_PASS_THROUGH object to point
  // at.
  std::memcpy(&h, block.data(), sizeof h);
  return h;
}

struct DirectBlock {
  SCSI_PASS_THROUGH_DIRECT h{};
  std::uint8_t sense[32] = {};
};
// 80 less the 32 sense bytes leaves 48 for the header, so sense begins at the offset that Direct
// puts in SenseInfoOffset.
static_assert(sizeof(DirectBlock) == 80);

DirectBlock Direct(std::vector<std::uint8_t> cdb, UCHAR dataIn, void* buffer, ULONG length, UCHAR senseLength = 0) {
  DirectBlock b;
  // Length names the 44 bytes of the 32-bit layout, although h takes 48 bytes here.
  b.h.Length = 44;
  b.h.CdbLength = static_cast<UCHAR>(cdb.size());
  b.h.SenseInfoLength = senseLength;
  b.h.DataIn = dataIn;
  b.h.DataTransferLength = length;
  b.h.TimeOutValue = 2;
  b.h.DataBuffer = buffer;
  b.h.SenseInfoOffset = 48;
  std::memcpy(b.h.Cdb, cdb.data(), std::min<std::size_t>(cdb.size(), 16));
  return b;
}

class ScsiDeviceObjectTest : public ::testing::Test {
 protected:
  std::shared_ptr<MockScsiTransport> mock = std::make_shared<MockScsiTransport>();
  // Members are initialised in order of declaration, so mock must stay above device, which takes
  // it here.
  ScsiDeviceObject device{mock, kRw, STORAGE_DEVICE_NUMBER{FILE_DEVICE_DISK, 3, 0}};
  // A value no call here should report, so that a count of 0 after a failure shows it was really
  // written.
  DWORD returned = 0xDEAD;

  BOOL Call(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize) {
    // Cleared so that an error code read afterwards comes from this call and not from an earlier
    // one.
    SetLastError(0);
    return device.Ioctl(code, in, inSize, out, outSize, &returned, nullptr);
  }
  // One buffer serves as input and output, so the reply overwrites the request's header. Build a
  // new block for each call: after a short read DataTransferLength holds the bytes moved, no
  // longer the room asked for.
  BOOL Buffered(std::vector<std::uint8_t>& block) {
    return Call(IOCTL_SCSI_PASS_THROUGH, block.data(), static_cast<DWORD>(block.size()), block.data(),
                static_cast<DWORD>(block.size()));
  }
};

}  // namespace

// A control code packs the device type from bit 16, the access from bit 14, the function from bit
// 2 and the transfer method in the low two bits. 0x0004D004 is type 4, access 3, function 0x401,
// method 0 (buffered). The last two codes end in methods 1 and 2, direct input and direct output.
TEST(PassThroughDefs, ControlCodesHaveTheirWindowsValues) {
  EXPECT_EQ(IOCTL_SCSI_PASS_THROUGH, 0x0004D004u);
  EXPECT_EQ(IOCTL_SCSI_PASS_THROUGH_DIRECT, 0x0004D014u);
  EXPECT_EQ(IOCTL_STORAGE_GET_DEVICE_NUMBER, 0x002D1080u);
  EXPECT_EQ(IOCTL_QV_CBW_DATA_IN, 0x0022000Du);
  EXPECT_EQ(IOCTL_QV_CBW_DATA_OUT, 0x00220012u);
}

TEST_F(ScsiDeviceObjectTest, BufferedReadCopiesDataStatusAndLength) {
  mock->QueueResponse(MockScsiResponse::Data({0x31, 0x85, 0x11, 0x09}));
  auto block = BufferedBlock({0xCA, 0, 0, 0, 0, 0, 0, 0, 0, 0}, SCSI_IOCTL_DATA_IN, 512);
  ASSERT_TRUE(Buffered(block));
  auto h = HeaderOf(block);
  EXPECT_EQ(h.ScsiStatus, 0);
  // The header now tells what was moved: 4 bytes of the 512 asked for, and no sense, as the status
  // is good.
  EXPECT_EQ(h.DataTransferLength, 4u);
  EXPECT_EQ(h.SenseInfoLength, 0);
  EXPECT_EQ(block[80], 0x31);
  EXPECT_EQ(block[83], 0x09);
  // The count runs from the start of the block to the end of the data received: 80 + 4.
  EXPECT_EQ(returned, 84u);

  auto rec = mock->LastRequest();
  EXPECT_EQ(rec.cdb, (std::vector<std::uint8_t>{0xCA, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(rec.direction, qv::ScsiDirection::In);
  EXPECT_EQ(rec.length, 512u);
  EXPECT_EQ(rec.timeoutSeconds, 6u);
}

TEST_F(ScsiDeviceObjectTest, BufferedWriteSendsTheDataArea) {
  auto block = BufferedBlock({0xD3, 0, 0, 0, 0, 16, 0, 0, 0, 0}, SCSI_IOCTL_DATA_OUT, 512);
  // The cast wraps at 256, so the pattern runs twice and byte 511 holds 255.
  for (int i = 0; i < 512; ++i) block[80 + i] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE(Buffered(block));
  auto rec = mock->LastRequest();
  EXPECT_EQ(rec.direction, qv::ScsiDirection::Out);
  ASSERT_EQ(rec.data.size(), 512u);
  EXPECT_EQ(rec.data[0], 0);
  EXPECT_EQ(rec.data[511], 255);
  EXPECT_EQ(HeaderOf(block).DataTransferLength, 512u);
}

// A length of zero decides the direction, whatever DataIn says.
TEST_F(ScsiDeviceObjectTest, CommandWithoutDataGoesAsNoneEvenWithDataIn) {
  auto block = BufferedBlock({0x00, 0, 0, 0, 0, 0}, SCSI_IOCTL_DATA_IN, 0);
  ASSERT_TRUE(Buffered(block));
  EXPECT_EQ(mock->LastRequest().direction, qv::ScsiDirection::None);
  EXPECT_EQ(mock->LastRequest().cdb.size(), 6u);
}

TEST_F(ScsiDeviceObjectTest, CheckConditionSucceedsWithStatusAndSenseCutToTheRequestedLength) {
  // Two are armed, one for each of the calls below, which differ just in the sense length they ask
  // for.
  mock->CheckConditionNext(2, 0x05, 0x24, 0x01);
  auto block = BufferedBlock({0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, SCSI_IOCTL_DATA_IN, 512, 24);
  ASSERT_TRUE(Buffered(block));
  auto h = HeaderOf(block);
  EXPECT_EQ(h.ScsiStatus, 2);
  EXPECT_EQ(h.SenseInfoLength, 18);  // the drive gave 18 of the 24 asked
  // Fixed-format sense: 0x70 in byte 0, the key in byte 2, the additional code and its qualifier
  // in bytes 12 and 13.
  EXPECT_EQ(block[48], 0x70);
  EXPECT_EQ(block[48 + 2], 0x05);
  EXPECT_EQ(block[48 + 12], 0x24);
  EXPECT_EQ(block[48 + 13], 0x01);

  auto small = BufferedBlock({0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, SCSI_IOCTL_DATA_IN, 512, 8);
  ASSERT_TRUE(Buffered(small));
  EXPECT_EQ(HeaderOf(small).SenseInfoLength, 8);
  EXPECT_EQ(small[48 + 8], 0);  // nothing beyond the 8 bytes asked for
}

TEST_F(ScsiDeviceObjectTest, TransportFailuresMapToErrorCodes) {
  const struct {
    qv::ScsiFailure why;
    DWORD error;
  } cases[] = {{qv::ScsiFailure::IoError, ERROR_IO_DEVICE},
               {qv::ScsiFailure::Timeout, ERROR_SEM_TIMEOUT},
               {qv::ScsiFailure::NoDevice, ERROR_DEVICE_NOT_CONNECTED}};
  // Each failure is injected twice, since a call uses one up: first for the buffered form, then
  // for the direct form. Both must give the same error code.
  for (auto c : cases) {
    mock->FailNext(1, c.why);
    auto block = BufferedBlock({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, SCSI_IOCTL_DATA_IN, 512);
    EXPECT_FALSE(Buffered(block));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(returned, 0u);

    mock->FailNext(1, c.why);
    std::uint8_t data[512];
    auto d = Direct({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, SCSI_IOCTL_DATA_IN, data, 512);
    EXPECT_FALSE(Call(IOCTL_SCSI_PASS_THROUGH_DIRECT, &d, 80, &d, 80));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(ScsiDeviceObjectTest, MalformedBufferedRequestsFailWithoutReachingTheDevice) {
  // One way to break a good request: spoil changes the block or the sizes passed with it, and
  // error is the code expected for it.
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&, DWORD& in, DWORD& out)> spoil;
    DWORD error;
  };
  // The lambdas poke header bytes: 6 is CdbLength, 8 is DataIn, 20 to 23 DataBufferOffset and 24
  // on SenseInfoOffset, low byte first. The good block is 80 + 512 = 592 bytes, so an output of
  // 591 is one short, and a sense offset of 0x02F0 = 752 lies past the end. An offset of
  // 0xFFFFFFFF plus 512 wraps to 511 in 32 bits, so a bounds check that simply adds them would let
  // it through.
  const Case cases[] = {
      {"input shorter than the header", [](auto&, DWORD& in, DWORD&) { in = 43; }, ERROR_INVALID_PARAMETER},
      {"output shorter than the header", [](auto&, DWORD&, DWORD& out) { out = 40; }, ERROR_INSUFFICIENT_BUFFER},
      {"cdb length 17", [](auto& b, DWORD&, DWORD&) { b[6] = 17; }, ERROR_INVALID_PARAMETER},
      {"cdb length 0", [](auto& b, DWORD&, DWORD&) { b[6] = 0; }, ERROR_INVALID_PARAMETER},
      {"unknown direction", [](auto& b, DWORD&, DWORD&) { b[8] = 3; }, ERROR_INVALID_PARAMETER},
      {"data beyond the output", [](auto&, DWORD&, DWORD& out) { out = 80 + 511; }, ERROR_INVALID_PARAMETER},
      {"data offset beyond the buffer",
       [](auto& b, DWORD&, DWORD&) { b[20] = 0xFF; b[21] = 0xFF; b[22] = 0xFF; b[23] = 0xFF; },
       ERROR_INVALID_PARAMETER},
      {"sense beyond the output", [](auto& b, DWORD&, DWORD&) { b[24] = 0xF0; b[25] = 0x02; }, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built afresh for each case, so that one case's damage does not carry into the next.
    auto block = BufferedBlock({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, SCSI_IOCTL_DATA_IN, 512);
    DWORD in = static_cast<DWORD>(block.size()), out = in;
    c.spoil(block, in, out);
    EXPECT_FALSE(Call(IOCTL_SCSI_PASS_THROUGH, block.data(), in, block.data(), out));
    EXPECT_EQ(GetLastError(), c.error);
  }
  // data to the device must lie in the input
  auto write = BufferedBlock({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, SCSI_IOCTL_DATA_OUT, 512);
  // 200 input bytes hold the header and just 120 of the 512 data bytes, while the output size is
  // ample: the input is checked on its own.
  EXPECT_FALSE(Call(IOCTL_SCSI_PASS_THROUGH, write.data(), 200, write.data(), static_cast<DWORD>(write.size())));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(Call(IOCTL_SCSI_PASS_THROUGH, nullptr, 592, write.data(), 592));
  EXPECT_EQ(mock->RequestCount(), 0u);
}

TEST_F(ScsiDeviceObjectTest, MalformedDirectRequestsFail) {
  std::uint8_t data[512];
  auto ok = Direct({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, SCSI_IOCTL_DATA_IN, data, 512, 24);
  auto nullData = Direct({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, SCSI_IOCTL_DATA_IN, nullptr, 512);
  EXPECT_FALSE(Call(IOCTL_SCSI_PASS_THROUGH_DIRECT, &nullData, 80, &nullData, 80));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // 47 is one byte short of the 48-byte header. Short input and short output give different codes.
  EXPECT_FALSE(Call(IOCTL_SCSI_PASS_THROUGH_DIRECT, &ok, 47, &ok, 80));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(Call(IOCTL_SCSI_PASS_THROUGH_DIRECT, &ok, 80, &ok, 47));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_FALSE(Call(IOCTL_SCSI_PASS_THROUGH_DIRECT, &ok, 80, &ok, 60));  // sense at 48..72
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Spoils a copy, so the cause of the refusal is the CDB length alone.
  auto longCdb = ok;
  longCdb.h.CdbLength = 17;
  EXPECT_FALSE(Call(IOCTL_SCSI_PASS_THROUGH_DIRECT, &longCdb, 80, &longCdb, 80));
  EXPECT_EQ(mock->RequestCount(), 0u);
  // a command without data may carry no buffer at all
  auto noData = Direct({0xD8, 0x10, 0x60, 0, 0, 0, 0, 0, 0, 0}, SCSI_IOCTL_DATA_IN, nullptr, 0);
  EXPECT_TRUE(Call(IOCTL_SCSI_PASS_THROUGH_DIRECT, &noData, 80, &noData, 80));
  EXPECT_EQ(mock->LastRequest().direction, qv::ScsiDirection::None);
}

TEST(ScsiDeviceObjectMemory, DirectWriteThenReadRoundTripsThroughTheDevice) {
  auto disk = std::make_shared<MemoryScsiDevice>(256);
  ScsiDeviceObject device(disk, kRw);
  std::vector<std::uint8_t> out(4096), in(4096);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 1);
  // Bytes 2 to 5 of the CDB are the sector number and bytes 7 and 8 the count, high byte first: 8
  // sectors from sector 10, which is 4096 bytes at offset 5120.
  auto w = Direct({0x2A, 0, 0, 0, 0, 10, 0, 0, 8, 0}, SCSI_IOCTL_DATA_OUT, out.data(), 4096);
  DWORD returned = 0;
  ASSERT_TRUE(device.Ioctl(IOCTL_SCSI_PASS_THROUGH_DIRECT, &w, 80, &w, 80, &returned, nullptr));
  EXPECT_EQ(w.h.ScsiStatus, 0);
  EXPECT_EQ(w.h.DataTransferLength, 4096u);
  // Looks at the disk's own bytes, so a write and a read that went wrong in the same way could not
  // hide each other.
  EXPECT_EQ(std::memcmp(disk->bytes().data() + 10 * 512, out.data(), 4096), 0);
  auto r = Direct({0x28, 0, 0, 0, 0, 10, 0, 0, 8, 0}, SCSI_IOCTL_DATA_IN, in.data(), 4096);
  ASSERT_TRUE(device.Ioctl(IOCTL_SCSI_PASS_THROUGH_DIRECT, &r, 80, &r, 80, &returned, nullptr));
  EXPECT_EQ(in, out);
  // beyond the last sector: CHECK CONDITION, LBA out of range
  auto past = Direct({0x28, 0, 0, 0, 0, 255, 0, 0, 2, 0}, SCSI_IOCTL_DATA_IN, in.data(), 1024, 18);
  ASSERT_TRUE(device.Ioctl(IOCTL_SCSI_PASS_THROUGH_DIRECT, &past, 80, &past, 80, &returned, nullptr));
  EXPECT_EQ(past.h.ScsiStatus, 2);
  EXPECT_EQ(past.sense[12], 0x21);
}

TEST_F(ScsiDeviceObjectTest, BulkDriverRequestCarriesTheCommandBlockWrapper) {
  USB_CBW cbw{};
  cbw.dCBWSignature = kCbwSignature;
  cbw.dCBWTag = 0x1198179A;
  cbw.dCBWDataTransferLength = 512;
  // The top bit marks data from the device. It must agree with the control code, so the write
  // further down clears it.
  cbw.bmCBWFlags = 0x80;
  cbw.bCBWCBLength = 10;
  cbw.CBWCB[0] = 0xC4;
  cbw.CBWCB[8] = 1;
  cbw.TimeOut = 5;
  std::vector<std::uint8_t> data(512);
  mock->QueueResponse(MockScsiResponse::Data({1, 2, 3}));
  ASSERT_TRUE(Call(IOCTL_QV_CBW_DATA_IN, &cbw, 36, data.data(), 512));
  // Here the count is the data alone, 3 bytes, since the wrapper and the data travel in separate
  // buffers.
  EXPECT_EQ(returned, 3u);
  EXPECT_EQ(data[2], 3);
  auto rec = mock->LastRequest();
  EXPECT_EQ(rec.cdb.size(), 10u);
  EXPECT_EQ(rec.cdb[0], 0xC4);
  EXPECT_EQ(rec.direction, qv::ScsiDirection::In);
  EXPECT_EQ(rec.timeoutSeconds, 5u);

  USB_CBW out = cbw;
  out.bmCBWFlags = 0;
  out.CBWCB[0] = 0xD3;
  data.assign(512, 0xAB);
  ASSERT_TRUE(Call(IOCTL_QV_CBW_DATA_OUT, &out, 36, data.data(), 512));
  EXPECT_EQ(mock->LastRequest().direction, qv::ScsiDirection::Out);
  EXPECT_EQ(mock->LastRequest().data, data);

  USB_CBW none = cbw;
  // With no data to move a null buffer is accepted and the command goes out as None, though the
  // flags still say data in.
  none.dCBWDataTransferLength = 0;
  ASSERT_TRUE(Call(IOCTL_QV_CBW_DATA_IN, &none, 36, nullptr, 0));
  EXPECT_EQ(mock->LastRequest().direction, qv::ScsiDirection::None);
}

TEST_F(ScsiDeviceObjectTest, BulkDriverRejectsBadWrappersAndFailsFailedCommands) {
  USB_CBW cbw{};
  cbw.dCBWSignature = kCbwSignature;
  cbw.dCBWDataTransferLength = 512;
  cbw.bmCBWFlags = 0x80;
  cbw.bCBWCBLength = 10;
  std::vector<std::uint8_t> data(512);
  // The refused calls are measured against this count: none of them may add a request.
  const std::size_t before = mock->RequestCount();

  // One byte less than the 36 that the other calls pass.
  EXPECT_FALSE(Call(IOCTL_QV_CBW_DATA_IN, &cbw, 35, data.data(), 512));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(Call(IOCTL_QV_CBW_DATA_IN, &cbw, 36, data.data(), 511));  // data beyond the buffer
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(Call(IOCTL_QV_CBW_DATA_OUT, &cbw, 36, data.data(), 512));  // flags say data in
  // Each bad wrapper starts again from the good one, so it has a single fault.
  auto bad = cbw;
  bad.dCBWSignature = 0x53425355;
  EXPECT_FALSE(Call(IOCTL_QV_CBW_DATA_IN, &bad, 36, data.data(), 512));
  bad = cbw;
  bad.bCBWCBLength = 17;
  EXPECT_FALSE(Call(IOCTL_QV_CBW_DATA_IN, &bad, 36, data.data(), 512));
  EXPECT_EQ(mock->RequestCount(), before);

  // This request has no field for status or sense, so a check condition can be reported only by
  // failing the call.
  mock->CheckConditionNext(1, 0x02, 0x3A, 0);
  EXPECT_FALSE(Call(IOCTL_QV_CBW_DATA_IN, &cbw, 36, data.data(), 512));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));
}

TEST_F(ScsiDeviceObjectTest, DeviceNumberAndAccessRules) {
  STORAGE_DEVICE_NUMBER n{};
  ASSERT_TRUE(Call(IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &n, sizeof n));
  EXPECT_EQ(n.DeviceType, FILE_DEVICE_DISK);
  EXPECT_EQ(n.DeviceNumber, 3u);
  EXPECT_EQ(n.PartitionNumber, 0u);
  // Three fields of 4 bytes; the next call offers 11 and is refused.
  EXPECT_EQ(returned, 12u);
  EXPECT_FALSE(Call(IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &n, 11));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // A control code the object does not handle.
  EXPECT_FALSE(Call(0x00070000, nullptr, 0, &n, sizeof n));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));

  // opened without access rights: the number answers, pass-through is refused
  ScsiDeviceObject query(mock, 0, STORAGE_DEVICE_NUMBER{FILE_DEVICE_DISK, 5, 1});
  ASSERT_TRUE(query.Ioctl(IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &n, sizeof n, &returned, nullptr));
  EXPECT_EQ(n.DeviceNumber, 5u);
  // A command without data makes the block exactly 80 bytes, so the sizes below are right and the
  // missing access is the one ground for refusal.
  auto block = BufferedBlock({0x00, 0, 0, 0, 0, 0}, SCSI_IOCTL_DATA_IN, 0);
  EXPECT_FALSE(query.Ioctl(IOCTL_SCSI_PASS_THROUGH, block.data(), 80, block.data(), 80, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  // A device object may be made without a number; the query then fails even with full access.
  ScsiDeviceObject noNumber(mock, kRw, std::nullopt);
  EXPECT_FALSE(noNumber.Ioctl(IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &n, sizeof n, &returned, nullptr));
}
