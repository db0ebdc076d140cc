/*
 * Checks the SCSI requests that CDiskDevice sends, at both ends: the recorded I/O control shows
 * the request block, the emulated drive's trace the command that arrived. One table of calls
 * drives both the success test and the invalid-handle test, so a row added there is covered twice.
 * Most methods that use the handle set by SetHandlePtr answer 0 for success, 1 for an invalid
 * handle and 2 for a failed request. SendVendorCommand and WriteRawSectors take a handle as an
 * argument and answer 1 for success and 0 for failure instead.
 */
#include "diskmender/disk_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "testing/drive_fixture/drive_fixture.h"
#include "testing/device_fixture/device_fixture.h"

using qv::ScsiDirection;

namespace {

// One emulated drive served through the platform's pass-through, every I/O control recorded.
struct EmulatedDisk {
  explicit EmulatedDisk(emu::DriveConfig config) : harness(std::move(config), dir.path()) {
    // The harness owns the drive. The empty deleter lets the device fixture hold a shared_ptr
    // without freeing the drive a second time.
    std::shared_ptr<qv::ScsiTransport> borrowed(&harness.drive(), [](qv::ScsiTransport*) {});
    device = std::make_unique<qvtest::DeviceFixture>(borrowed);
    device->Open();
    harness.drive().SetTracing(true);
  }
  emu::Drive& drive() { return harness.drive(); }
  // Returned by reference because SetHandlePtr needs the address of the variable itself, not of a
  // copy.
  HANDLE& handle() { return device->handle; }

  // Order matters: the harness constructor needs dir's path, and device, which borrows the drive,
  // is declared last so that it is destroyed first.
  emu::test::TempDir dir;
  emu::test::DriveHarness harness;
  std::unique_ptr<qvtest::DeviceFixture> device;
};

// The start values of data and value are non-zero, so a test can tell a value reset to 0 from one
// left alone, and notice a write into data that should still read 0x5C.
struct Buffers {
  std::vector<BYTE> data = std::vector<BYTE>(65536, 0x5C);
  DWORD value = 0x12345678;
  int count = 0;
};

// Buffered requests carry their data behind the request block in the same buffer; direct ones do
// not, which changes the control code and the field offsets.
enum class Kind { Buffered, Direct };

struct Row {
  const char* name;
  std::function<int(CDiskDevice&, Buffers&, HANDLE)> call;
  std::vector<BYTE> cdb;
  ScsiDirection dir;
  DWORD length;
  ULONG timeout;
  Kind kind;
  UCHAR targetId = 0;
  UCHAR senseLength = 0;
  bool own = false;  // takes its handle as an argument and answers 1 / 0
};

// Built once on first use and shared. The fields after call are what the request should hold, not
// inputs to it. ReadSectors answers 0 for success, so its row compares with 0 to fit the 1 / 0 of
// the own rows; its 2048 bytes become a count of 4 sectors.
const std::vector<Row>& Rows() {
  using D = ScsiDirection;
  static const std::vector<Row> rows = {
      {"TestUnitReady", [](CDiskDevice& d, Buffers&, HANDLE) { return d.TestUnitReady(); },
       {0x00, 0, 0, 0, 0, 0}, D::None, 0, 6, Kind::Buffered},
      {"ReadCapacity", [](CDiskDevice& d, Buffers& b, HANDLE) { return d.ReadCapacity(&b.value); },
       {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, D::In, 8, 6, Kind::Buffered},
      {"ReadFlashIds", [](CDiskDevice& d, Buffers& b, HANDLE) { return d.ReadFlashIds(b.data.data(), &b.count); },
       {0xC8, 0, 0, 0, 0, 0, 0, 0, 0, 0}, D::In, 512, 6, Kind::Buffered},
      {"ReadInfoSector", [](CDiskDevice& d, Buffers& b, HANDLE) { return d.ReadInfoSector(16, b.data.data()); },
       {0xD4, 0, 0, 0, 0, 16, 0, 0, 0, 0}, D::In, 512, 6, Kind::Direct},
      {"ReadChipId", [](CDiskDevice& d, Buffers& b, HANDLE) { return d.ReadChipId(&b.value); },
       {0xCA, 0, 0, 0, 0, 0, 0, 0, 0, 0}, D::In, 512, 6, Kind::Direct},
      {"ReadMemory", [](CDiskDevice& d, Buffers& b, HANDLE) { return d.ReadMemory(0x7000, b.data.data()); },
       {0xC0, 0, 0x70, 0x00, 0, 0, 0, 0, 0, 0}, D::In, 512, 6, Kind::Direct},
      {"WriteRegister", [](CDiskDevice& d, Buffers&, HANDLE) { return d.WriteRegister(0x9050, 0x5A); },
       {0xC1, 0, 0x90, 0x50, 0x5A, 0, 0, 0, 0, 0}, D::None, 0, 6, Kind::Direct},
      {"SendVendorCommand out", [](CDiskDevice& d, Buffers& b, HANDLE h) {
         // Count 0 with 512 bytes: block count and byte length are separate arguments. The 0 after
         // the buffer asks for data out.
         return d.SendVendorCommand(h, 0xD3, 16, 0, 512, b.data.data(), 0, 0, 0);
       },
       {0xD3, 0, 0, 0, 0, 16, 0, 0, 0, 0}, D::Out, 512, 5, Kind::Direct, 1, 24, true},
      {"SendVendorCommand in, every field", [](CDiskDevice& d, Buffers& b, HANDLE h) {
         // The address 0x00012345 goes high byte first into CDB bytes 2 to 5, and the count 2 into
         // bytes 7 and 8. The 1 after the buffer selects data in.
         return d.SendVendorCommand(h, 0xC4, 0x00012345, 2, 1024, b.data.data(), 1, 0, 0);
       },
       {0xC4, 0, 0x00, 0x01, 0x23, 0x45, 0, 0x00, 0x02, 0}, D::In, 1024, 5, Kind::Direct, 1, 24, true},
      {"SendVendorCommand without data", [](CDiskDevice& d, Buffers&, HANDLE h) {
         // A length of 0 means no data phase, although the flag still says in.
         return d.SendVendorCommand(h, 0xDF, 1, 1, 0, nullptr, 1, 0, 0);
       },
       {0xDF, 0, 0, 0, 0, 1, 0, 0, 1, 0}, D::None, 0, 5, Kind::Direct, 1, 24, true},
      {"WriteRawSectors one chunk", [](CDiskDevice& d, Buffers& b, HANDLE h) {
         return d.WriteRawSectors(h, b.data.data(), 0x00000105, 3);
       },
       {0xD8, 0x08, 0, 0, 0x01, 0x05, 0, 0, 3, 0}, D::Out, 1536, 2, Kind::Direct, 1, 0, true},
      {"ReadSectors", [](CDiskDevice& d, Buffers& b, HANDLE h) { return d.ReadSectors(h, 0x20, b.data.data(), 2048) == 0; },
       {0x28, 0, 0, 0, 0, 0x20, 0, 0, 4, 0}, D::In, 2048, 2, Kind::Direct, 0, 0, true},
      {"RebootController flag clear", [](CDiskDevice& d, Buffers&, HANDLE) { return d.RebootController(FALSE); },
       {0xD8, 0x10, 0x60, 0, 0, 0, 0, 0, 0, 0}, D::None, 0, 6, Kind::Direct},
      {"RebootController flag set", [](CDiskDevice& d, Buffers&, HANDLE) { return d.RebootController(TRUE); },
       {0xD8, 0x10, 0xA0, 0, 0, 0, 0, 0, 0, 0}, D::None, 0, 6, Kind::Direct},
  };
  return rows;
}

// Reads the block by byte offset, so the check does not lean on the host's struct layout. Byte 2,
// the SCSI status, is left out. A failed ASSERT leaves only this function, and the calling test
// goes on.
void ExpectRequestBlock(const Row& row, const qvtest::IoctlRecord& rec) {
  EXPECT_EQ(rec.code, row.kind == Kind::Direct ? 0x4D014u : 0x4D004u);
  ASSERT_GE(rec.in.size(), 80u);
  const BYTE* b = rec.in.data();
  EXPECT_EQ(b[0] | (b[1] << 8), 44) << "Length";
  EXPECT_EQ(b[3], 0) << "PathId";
  EXPECT_EQ(b[4], row.targetId) << "TargetId";
  EXPECT_EQ(b[5], 0) << "Lun";
  EXPECT_EQ(b[6], row.cdb.size()) << "CdbLength";
  EXPECT_EQ(b[7], row.senseLength) << "SenseInfoLength";
  // Commands without data are expected as 1 too; only a write gives 0.
  EXPECT_EQ(b[8], row.dir == ScsiDirection::Out ? 0 : 1) << "DataIn";
  auto u32 = [&](int at) { return DWORD(b[at]) | DWORD(b[at + 1]) << 8 | DWORD(b[at + 2]) << 16 | DWORD(b[at + 3]) << 24; };
  EXPECT_EQ(u32(12), row.length) << "DataTransferLength";
  EXPECT_EQ(u32(16), row.timeout) << "TimeOutValue";
  if (row.kind == Kind::Buffered) {
    EXPECT_EQ(u32(20), 80u) << "DataBufferOffset";
    EXPECT_EQ(u32(24), 48u) << "SenseInfoOffset";
    // The data space adds to the request size: an 8-byte capacity read is 88 bytes long,
    // TestUnitReady 80.
    EXPECT_EQ(rec.inSize, 80u + row.length);
  } else {
    EXPECT_EQ(u32(28), 48u) << "SenseInfoOffset";
  }
}

}  // namespace

TEST(DiskDevice, EveryMethodReachesTheDriveAsTheCommandTableSays) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    EmulatedDisk disk(emu::test::DriveHarness::DefaultConfig(0x31851109));
    disk.drive().ClearTrace();
    Buffers b;
    for (std::size_t i = 0; i < b.data.size(); ++i) b.data[i] = static_cast<BYTE>(i * 7 + 1);
    // Copied before the call because a read overwrites the buffer; it is compared only for writes.
    const std::vector<BYTE> sent(b.data.begin(), b.data.begin() + row.length);
    CDiskDevice dev;
    dev.SetHandlePtr(&disk.handle());
    const int result = row.call(dev, b, disk.handle());
    EXPECT_EQ(result, row.own ? 1 : 0);

    const auto ioctls = disk.device->log->Records();
    ASSERT_EQ(ioctls.size(), 1u);
    ExpectRequestBlock(row, ioctls[0]);

    const auto trace = disk.drive().trace();
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].cdb, row.cdb);
    EXPECT_EQ(trace[0].direction, row.length ? row.dir : ScsiDirection::None);
    EXPECT_EQ(trace[0].length, row.length);
    if (row.dir == ScsiDirection::Out) {
      EXPECT_EQ(trace[0].data, sent);
    }
  }
}

TEST(DiskDevice, ValuesComeFromTheDrive) {
  emu::DriveConfig config = emu::test::DriveHarness::DefaultConfig(0x34170200);
  EmulatedDisk disk(config);
  CDiskDevice dev;
  dev.SetHandlePtr(&disk.handle());
  DWORD chip = 0;
  EXPECT_EQ(dev.ReadChipId(&chip), 0);
  EXPECT_EQ(chip, 0x34170200u);
  BYTE page[512];
  EXPECT_EQ(dev.ReadMemory(0x0000, page), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(page[i], disk.drive().Memory(static_cast<WORD>(i))) << i;
}

TEST(DiskDevice, InvalidHandleReportsOneAndSendsNothing) {
  EmulatedDisk disk(emu::test::DriveHarness::DefaultConfig(0x31851109));
  disk.drive().ClearTrace();
  // The pointer to this variable is valid but the handle in it is not; the object named none
  // further down covers the missing pointer.
  HANDLE closed = INVALID_HANDLE_VALUE;
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    CDiskDevice dev;
    dev.SetHandlePtr(&closed);
    Buffers b;
    b.count = 5;
    const int result = row.call(dev, b, closed);
    if (row.own) {
      EXPECT_EQ(result, 0) << "the invalid handle fails the request";
      continue;
    }
    // The other 0xD8 row, WriteRawSectors, is marked own and has already left the loop body above.
    if (row.cdb[0] != 0xD8) {  // RebootController leaves the status alone
      EXPECT_EQ(result, 1);
      EXPECT_EQ(dev.GetStatus(), 1);
    }
    if (row.cdb[0] == 0x25 || row.cdb[0] == 0xCA) {
      EXPECT_EQ(b.value, 0u) << "a failed read gives 0";
    }
    EXPECT_EQ(b.data[0], 0x5C);
    if (row.cdb[0] == 0xC8) {
      EXPECT_EQ(b.count, 0);
    }
  }
  CDiskDevice none;
  EXPECT_EQ(none.TestUnitReady(), 1) << "no handle variable at all";
  // This disk's own handle is never passed in; the disk is here to show that no request got
  // through.
  EXPECT_TRUE(disk.device->log->Records().empty());
  EXPECT_TRUE(disk.drive().trace().empty());
  // ReadSectors takes its handle directly and says 1 for the invalid one.
  BYTE data[512];
  EXPECT_EQ(CDiskDevice().ReadSectors(INVALID_HANDLE_VALUE, 0, data, 512), 1);
}

TEST(DiskDevice, RawWritesGoInChunksOfThirtyTwo) {
  struct Case {
    DWORD lba, sectors;
    std::vector<std::pair<DWORD, DWORD>> chunks;  // lba, sectors
  };
  // 70 sectors from 100 split into 32 + 32 + 6 at 100, 132 and 164. No sectors means no command,
  // and still success.
  const std::vector<Case> cases = {
      {100, 70, {{100, 32}, {132, 32}, {164, 6}}},
      {0, 32, {{0, 32}}},
      {7, 33, {{7, 32}, {39, 1}}},
      {5, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lba << "+" << c.sectors);
    EmulatedDisk disk(emu::test::DriveHarness::DefaultConfig(0x31851109));
    disk.drive().ClearTrace();
    // The extra byte keeps the buffer non-empty when there are 0 sectors.
    std::vector<BYTE> data = emu::test::Pattern(c.sectors * 512 + 1, 9);
    EXPECT_EQ(CDiskDevice().WriteRawSectors(disk.handle(), data.data(), c.lba, c.sectors), 1);
    const auto trace = disk.drive().trace();
    ASSERT_EQ(trace.size(), c.chunks.size());
    // Follows the source position: the second chunk of a split write must carry the data from byte
    // 32 x 512 = 16384 on.
    DWORD offset = 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
      const auto [lba, n] = c.chunks[i];
      EXPECT_EQ(trace[i].cdb, (std::vector<BYTE>{0xD8, 0x08, BYTE(lba >> 24), BYTE(lba >> 16), BYTE(lba >> 8), BYTE(lba), 0,
                                                 0, BYTE(n), 0}));
      EXPECT_EQ(trace[i].data, std::vector<BYTE>(data.begin() + offset, data.begin() + offset + n * 512));
      offset += n * 512;
    }
  }
}

TEST(DiskDevice, RawWritesLandOnLun0FromItsStart) {
  // The USB parameter block of a 3185C drive with LUN 0 at raw sector 0 or 64 (table at byte 64).
  for (DWORD start : {0u, 64u}) {
    SCOPED_TRACE(start);
    EmulatedDisk disk(emu::test::DriveHarness::DefaultConfig(0x31851109));
    std::vector<BYTE> block(512, 0);
    block[0] = 0x06, block[1] = 0xF9, block[59] = 1;
    block[65] = BYTE(start >> 24), block[66] = BYTE(start >> 16), block[67] = BYTE(start >> 8), block[68] = BYTE(start);
    ASSERT_TRUE(disk.harness.Out(emu::test::Cdb(0xD3, 0, 16), block).ok());
    std::vector<BYTE> data = emu::test::Pattern(70 * 512, 3);
    // Raw writes count from the start of the drive and 0x28 reads from the start of LUN 0, so
    // start + 10 here and 10 in the read must meet. 70 sectors also cross two chunk borders.
    ASSERT_EQ(CDiskDevice().WriteRawSectors(disk.handle(), data.data(), start + 10, 70), 1);
    EXPECT_EQ(disk.harness.In(emu::test::Cdb(0x28, 0, 10, 0, 70), 70 * 512).data, data) << "LBA 10-79 of LUN 0";
  }
}

TEST(DiskDevice, FailuresAreReported) {
  EmulatedDisk disk(emu::test::DriveHarness::DefaultConfig(0x31851109));
  CDiskDevice dev;
  dev.SetHandlePtr(&disk.handle());
  BYTE data[512];
  // The call goes through but the drive answers CHECK CONDITION (an opcode it does not know).
  EXPECT_EQ(dev.SendVendorCommand(disk.handle(), 0xDC, 0, 0, 512, data, 1, 0, 0), 0);
  // A raw write beyond the drive's store stops at its first chunk.
  disk.drive().ClearTrace();
  std::vector<BYTE> big(70 * 512, 1);
  // 70 sectors would take three chunks; the single trace entry proves that the loop ends at the
  // first refusal.
  EXPECT_EQ(dev.WriteRawSectors(disk.handle(), big.data(), 0x7FFFFFF0, 70), 0);
  EXPECT_EQ(disk.drive().trace().size(), 1u);
  // A pulled drive: the requests fail, values read as 0, the count is reset.
  disk.drive().Pull();
  DWORD value = 77;
  // 2 stands for a request that was sent on an open handle and failed; 1 is kept for an invalid
  // handle.
  EXPECT_EQ(dev.ReadCapacity(&value), 2);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(dev.ReadChipId(&value), 2);
  EXPECT_EQ(value, 0u);
  int count = 3;
  EXPECT_EQ(dev.ReadFlashIds(data, &count), 2);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(dev.WriteRegister(0x9000, 0xFF), 2);
  EXPECT_EQ(dev.GetStatus(), 2);
  EXPECT_EQ(dev.ReadSectors(disk.handle(), 0, data, 512), 2);
}

TEST(DiskDevice, FlashIdCount) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::vector<BYTE>>> ids;  // position, id bytes
    int start;
    int expected;
  };
  // A position counts if its first byte equals that of position 0. In the third case 0xEC at 1 is
  // passed over and 0x98 at 7 still counts, giving 2. The result is added to the caller's count: 5
  // + 2 = 7.
  const std::vector<Case> cases = {
      {"98 at 0 and 5, 00 at 10", {{0, {0x98, 0xD7}}, {1, {0x98, 0xD7}}}, 0, 2},
      {"a zero first byte at 0 counts nothing", {{1, {0x98, 0xD7}}, {2, {0x98, 0xD7}}}, 0, 0},
      {"another maker's id does not count", {{0, {0x98}}, {1, {0xEC}}, {7, {0x98}}}, 0, 2},
      {"all eight", {{0, {0xAD}}, {1, {0xAD}}, {2, {0xAD}}, {3, {0xAD}}, {4, {0xAD}}, {5, {0xAD}}, {6, {0xAD}}, {7, {0xAD}}}, 0, 8},
      {"added to the caller's count", {{0, {0x2C}}, {2, {0x2C}}}, 5, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu::DriveConfig config = emu::test::DriveHarness::DefaultConfig(0x31851109);
    config.flashIds.fill(0);
    for (const auto& [slot, bytes] : c.ids)
      for (std::size_t k = 0; k < bytes.size(); ++k) config.flashIds[slot * 5 + k] = bytes[k];
    EmulatedDisk disk(config);
    CDiskDevice dev;
    dev.SetHandlePtr(&disk.handle());
    BYTE data[512];
    int count = c.start;
    EXPECT_EQ(dev.ReadFlashIds(data, &count), 0);
    EXPECT_EQ(count, c.expected);
  }
}
