/*
 * Runs one set of boundary checks over a file-backed, an in-memory and a slice device, so that all
 * three must agree on ranges and error codes. The writes made in that loop then serve the closing
 * checks, which read the last sector back through other handles on the same storage.
 */
#include "platform/fs/block_device.h"

#include <gtest/gtest.h>

#include "testing/fat_judges/fat_tools.h"

using namespace platform;

namespace {

TEST(BlockDevice, RangesAndWriteProtection) {
  fattest::TempDir dir;
  fattest::WriteHostFile(dir / "d.img", fattest::Pattern(10 * 512 + 100, 1));  // a partial sector is not used
  DWORD err = 0;
  std::shared_ptr<BlockDevice> file = ImageFileBlockDevice::Open(dir / "d.img", true, err);
  ASSERT_TRUE(file);
  // Opened before the loop writes, so the final read shows that this handle picks up later changes
  // to the file.
  std::shared_ptr<BlockDevice> readOnly = ImageFileBlockDevice::Open(dir / "d.img", false, err);
  auto memory = std::make_shared<MemoryBlockDevice>(10);
  auto slice = std::make_shared<SliceBlockDevice>(memory, 4, 100);  // clipped to the 6 sectors left
  EXPECT_FALSE(ImageFileBlockDevice::Open(dir / "missing.img", false, err));
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  std::vector<std::uint8_t> buf(3 * 512, 0xAB);
  for (auto& [dev, sectors] : std::vector<std::pair<std::shared_ptr<BlockDevice>, std::uint64_t>>{
           {file, 10}, {memory, 10}, {slice, 6}}) {
    EXPECT_EQ(dev->SectorCount(), sectors);
    EXPECT_TRUE(dev->WriteSectors(sectors - 3, 3, buf.data(), err));
    // One sector past the end: with 10 sectors, start 7 plus 3 just fits, while start 8 plus 3
    // reaches 11 and must fail as a whole.
    EXPECT_FALSE(dev->WriteSectors(sectors - 2, 3, buf.data(), err));
    EXPECT_EQ(err, static_cast<DWORD>(ERROR_SECTOR_NOT_FOUND));
    // Start plus count overflows to 0 here, so a plain "start + count <= size" test would let it
    // through.
    EXPECT_FALSE(dev->ReadSectors(~0ull, 1, buf.data(), err));  // no wrap-around
    EXPECT_EQ(err, static_cast<DWORD>(ERROR_SECTOR_NOT_FOUND));
    std::vector<std::uint8_t> back(512);
    ASSERT_TRUE(dev->ReadSectors(sectors - 1, 1, back.data(), err));
    EXPECT_EQ(back[0], 0xAB);
    EXPECT_TRUE(dev->Flush(err));
  }
  std::vector<std::uint8_t> back(512);
  ASSERT_TRUE(memory->ReadSectors(9, 1, back.data(), err));  // the slice wrote through at 4 + 5
  EXPECT_EQ(back[0], 0xAB);
  EXPECT_FALSE(readOnly->WriteSectors(0, 1, buf.data(), err));
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_WRITE_PROTECT));
  ASSERT_TRUE(readOnly->ReadSectors(9, 1, back.data(), err));  // sees what the writable handle wrote
  EXPECT_EQ(back[0], 0xAB);
}

}  // namespace
