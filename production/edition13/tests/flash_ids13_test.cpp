#include <gtest/gtest.h>

#include <vector>

#include "testing/device_fixture/device_fixture.h"
#include "production/config/flash_tables.h"
#include "production/edition13/run/flash_ids13.h"

namespace {

using platform::MockScsiResponse;
using qvtest::DeviceFixture;

std::vector<BYTE> Reply(std::vector<BYTE> ids) {
  ids.resize(40, 0x00);
  ids.resize(512, 0xEC);  // bytes past the eight ids are neither copied nor counted
  return ids;
}

TEST(E13FlashIds, CountAndCopy) {
  const struct {
    const char* what;
    std::vector<BYTE> ids;
    int count;
  } cases[] = {
      {"ids 0, 1 and 3 from 0xEC", {0xEC, 1, 2, 3, 4, 0xEC, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0xEC, 9}, 3},
      {"id 0 empty", {0x00, 1, 2, 3, 4, 0xEC, 1, 2, 3, 4, 0xEC}, 0},
      {"another maker", {0x98, 0xD7, 0, 0, 0, 0x45, 0xD7, 0, 0, 0, 0x98}, 2},
      {"all zero", {}, 0},
  };
  DeviceFixture dev;
  ASSERT_NE(dev.Open(), INVALID_HANDLE_VALUE);
  CVendorCmd cmd(&dev.handle);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<BYTE> reply = Reply(c.ids);
    dev.mock->QueueResponse(MockScsiResponse::Data(reply));
    BYTE ids[40];
    int count = -1;
    EXPECT_EQ(e13::ReadFlashIds(cmd, ids, count), 0);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(std::vector<BYTE>(ids, ids + 40), std::vector<BYTE>(reply.begin(), reply.begin() + 40));
  }
  // Command 0xC8 with 512 bytes in.
  const auto cdb = dev.mock->Requests().back().cdb;
  EXPECT_EQ(cdb[0], 0xC8);

  // A failed I/O control: count 0, ids untouched.
  dev.mock->FailNext(1);
  BYTE ids[40];
  std::fill(std::begin(ids), std::end(ids), 0x5A);
  int count = 7;
  EXPECT_EQ(e13::ReadFlashIds(cmd, ids, count), 2);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ids[0], 0x5A);

  // A closed handle: result 1, the caller's count keeps its value.
  HANDLE closed = INVALID_HANDLE_VALUE;
  CVendorCmd none(&closed);
  count = 7;
  EXPECT_EQ(e13::ReadFlashIds(none, ids, count), 1);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(ids[0], 0x5A);
}

// The port identification of the scan through edition 2.0's id command (the default) and through
// edition 1.3's: the same ids and count from a good reply; after a failed reply 2.0 has cleared the
// ids, 1.3 keeps the ones it had.
TEST(E13FlashIds, PortIdentificationThroughEachEditionsCommand) {
  const std::vector<BYTE> good = Reply({0xEC, 0xD7, 0x10, 0x95, 0x44, 0x00, 0, 0, 0, 0, 0xEC, 0xD7, 0x10, 0x95, 0x44});
  struct Case {
    const char* what;
    bool edition13;
    bool fail;
    BYTE firstId;  // FlashIds[0] after the identification
    int count;
  } cases[] = {
      {"2.0, good reply", false, false, 0xEC, 2},
      {"1.3, good reply", true, false, 0xEC, 2},
      {"2.0, failed reply", false, true, 0x00, 0},
      {"1.3, failed reply", true, true, 0x5A, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceFixture dev;
    ASSERT_NE(dev.Open(), INVALID_HANDLE_VALUE);
    dev.mock->SetHandler([&](const qv::ScsiRequest& r) {
      if (r.cdb[0] == 0xC8 && c.fail) return qv::ScsiResult::TransportFailure();
      const std::vector<BYTE> capacity = {0x00, 0x0F, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00};
      const std::vector<BYTE>& answer = r.cdb[0] == 0xC8 ? good : capacity;
      const std::size_t n = std::min(answer.size(), r.data.size());
      std::copy(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(n), r.data.begin());
      return qv::ScsiResult::Good(static_cast<std::uint32_t>(n));
    });
    PORT_TABLE ports;
    ports.ResetAll();
    PORT_RECORD& rec = ports[1];
    rec.hDevice = dev.handle;
    std::fill(std::begin(rec.FlashIds), std::end(rec.FlashIds), 0x5A);
    FlashListTables tables;
    if (c.edition13)
      tables.readFlashIds = [](CVendorCmd& cmd, uint8_t (&ids)[40], int& count) {
        return e13::ReadFlashIds(cmd, ids, count);
      };
    PRODUCTION_CONFIG cfg;
    IdentifyPortFlash(1, ports, tables, cfg);
    EXPECT_EQ(rec.FlashIds[0], c.firstId);
    EXPECT_EQ(rec.nFlashCount, c.count);
    rec.hDevice = INVALID_HANDLE_VALUE;
  }
}

}  // namespace
