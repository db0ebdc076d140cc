#include "production/edition13/finish/rw_test13.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr std::size_t kRow = 512;
constexpr std::size_t kRows = 4096;

// A table whose every row is told apart by its first two bytes.
std::vector<BYTE> Table() {
  std::vector<BYTE> t(kRows * kRow, 0x5A);
  for (std::size_t r = 0; r < kRows; ++r) {
    t[r * kRow] = static_cast<BYTE>(r & 0xFF);
    t[r * kRow + 1] = static_cast<BYTE>(r >> 8);
  }
  return t;
}

TEST(FillPatternSectors, FillsEachTypeAndWrapsTheTableAfterItsLastRow) {
  const std::vector<BYTE> table = Table();
  struct Case {
    DWORD start, count;
    int type;
    std::vector<int> rows;  // table rows expected in the sectors; -1 0xFF, -2 zeros, -3 untouched
  } cases[] = {
      {4095, 2, 0, {4095, 0}},
      {0, 3, 0, {0, 1, 2}},
      {8190, 1, 0, {4094}},
      {7, 2, 1, {-1, -1}},
      {7, 2, 2, {-2, -2}},
      {7, 2, 3, {-3, -3}},
      // The count is 16 bits wide: 0x10001 is one sector.
      {5, 0x10001, 0, {5, -3}},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> buffer(4 * kRow, 0xA5);
    e13::FillPatternSectors(c.start, c.count, buffer.data(), c.type, table.data());
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      const BYTE* sector = buffer.data() + i * kRow;
      std::vector<BYTE> want(kRow);
      if (c.rows[i] >= 0)
        want.assign(table.begin() + c.rows[i] * kRow, table.begin() + (c.rows[i] + 1) * kRow);
      else
        want.assign(kRow, c.rows[i] == -1 ? 0xFF : c.rows[i] == -2 ? 0x00 : 0xA5);
      EXPECT_EQ(std::vector<BYTE>(sector, sector + kRow), want) << "start " << c.start << " type " << c.type << " sector " << i;
    }
  }
}

}  // namespace
