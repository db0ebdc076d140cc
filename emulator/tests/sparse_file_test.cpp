// Clearing ranges of the flash's state file: whether cleared in place or punched, the range reads
// as zeros through the file and through the read map, and a range that was a hole stays one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/sparse_file.h"
#include "emulator/tests/support/drive_fixture.h"

namespace emu {
namespace {

constexpr std::uint64_t kKiB = 1024, kMiB = 1024 * kKiB;

bool ReadsZero(const SparseFile& f, std::uint64_t offset, std::size_t length) {
  std::vector<std::uint8_t> got(length, 0x55);
  if (!f.Read(offset, got.data(), length)) return false;
  for (std::size_t i = 0; i < length; ++i)
    if (got[i] != 0 || f.mapped()[offset + i] != 0) return false;
  return true;
}

TEST(SparseFileClear, ClearedRangesReadZeroAndHolesStayHoles) {
  struct Case {
    const char* name;
    std::uint64_t dataAt, dataLength;    // written first with 0xAB
    std::uint64_t clearAt, clearLength;
    bool allocationShrinks, allocationGrows;
  };
  const Case cases[] = {
      {"a small written range, cleared in place", 64 * kKiB, 8 * kKiB, 64 * kKiB, 128 * kKiB, false, false},
      {"a small range that is a hole", 64 * kKiB, 8 * kKiB, 2 * kMiB, 128 * kKiB, false, false},
      {"a large written range, punched", 0, 3 * kMiB, 512 * kKiB, 2 * kMiB, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    SparseFile f;
    std::string error;
    ASSERT_TRUE(f.Open(dir.path() + "/nand.bin", 4 * kMiB, error)) << error;
    const std::vector<std::uint8_t> data(c.dataLength, 0xAB);
    ASSERT_TRUE(f.Write(c.dataAt, data.data(), data.size()));
    ASSERT_TRUE(f.MapForReading());
    const std::uint64_t before = f.allocatedBytes();
    ASSERT_TRUE(f.Clear(c.clearAt, c.clearLength));
    EXPECT_TRUE(ReadsZero(f, c.clearAt, static_cast<std::size_t>(c.clearLength)));
    const std::uint64_t after = f.allocatedBytes();
    if (c.allocationShrinks) {
      EXPECT_LT(after, before);
    } else {
      EXPECT_EQ(after, before) << "no blocks taken for zeros over a hole";
    }
    // Bytes outside the cleared range keep their data.
    if (c.dataAt + c.dataLength > c.clearAt + c.clearLength) {
      std::uint8_t b = 0;
      ASSERT_TRUE(f.Read(c.dataAt + c.dataLength - 1, &b, 1));
      EXPECT_EQ(b, 0xAB);
    }
  }
}

// Reading only the extents that hold data gives the same bytes as a whole read: data pieces with
// holes before, between and after them, a range running past the end, with and without the map.
TEST(SparseFileReadExtents, GivesWhatAWholeReadGives) {
  struct Range {
    const char* name;
    std::uint64_t at, length;
  };
  const Range ranges[] = {
      {"data inside one block", 4 * kKiB + 100, 1000},
      {"hole, data, hole, data, hole", 0, 3 * kMiB},
      {"only a hole", 2 * kMiB, 256 * kKiB},
      {"starting inside data", 64 * kKiB + 5, 300 * kKiB},
      {"past the end", 4 * kMiB - 2 * kKiB, 8 * kKiB},
  };
  for (bool mapped : {false, true}) {
    test::TempDir dir;
    SparseFile f;
    std::string error;
    ASSERT_TRUE(f.Open(dir.path() + "/nand.bin", 4 * kMiB, error)) << error;
    std::vector<std::uint8_t> data(80 * kKiB);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    ASSERT_TRUE(f.Write(4 * kKiB, data.data(), 2000));
    ASSERT_TRUE(f.Write(64 * kKiB, data.data(), data.size()));
    ASSERT_TRUE(f.Write(1 * kMiB + 3, data.data(), 5000));
    ASSERT_TRUE(f.Write(4 * kMiB - 1 * kKiB, data.data(), 1 * kKiB));
    if (mapped) {
      ASSERT_TRUE(f.MapForReading());
    }
    for (const Range& r : ranges) {
      SCOPED_TRACE(std::string(r.name) + (mapped ? ", mapped" : ""));
      std::vector<std::uint8_t> whole(r.length, 0x55), extents(r.length, 0x55);
      ASSERT_TRUE(f.Read(r.at, whole.data(), whole.size()));
      ASSERT_TRUE(f.ReadExtents(r.at, extents.data(), extents.size()));
      EXPECT_EQ(extents, whole);
    }
  }
}

}  // namespace
}  // namespace emu
