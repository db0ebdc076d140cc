#include <gtest/gtest.h>

#include <vector>

#include "production/device/tests/support/device_fixture.h"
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

}  // namespace
