// The sample erase images as the page loads them: the .hex image equals what objcopy makes of it,
// and the .bin image is taken whole.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/dev/image_files.h"
#include "testing/source_dir.h"

namespace {

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SampleEraseImages, LoadedAsObjcopyAndTheFileSay) {
  const auto bank = qvtest::SourceDir(__FILE__, 2) / "install" / "flashprobe" / "CodeBank";
  if (std::system("command -v objcopy >/dev/null 2>&1") != 0) GTEST_SKIP() << "objcopy not found";
  const auto out = std::filesystem::temp_directory_path() / ("fp_erase_" + std::to_string(::getpid()) + ".bin");
  const auto hex = bank / "3185C_ERASE_071102B.hex";
  ASSERT_EQ(std::system(("objcopy -I ihex -O binary '" + hex.string() + "' '" + out.string() + "'").c_str()), 0);
  const auto expected = ReadAll(out);
  std::filesystem::remove(out);
  ASSERT_EQ(expected.size(), 8192u);
  std::vector<std::uint8_t> buffer(8192, 0);
  imagefile::ImageLoad load = imagefile::LoadImageFile(hex.string(), buffer.data(), buffer.size());
  EXPECT_TRUE(load.opened);
  EXPECT_EQ(buffer, expected);

  const auto bin = bank / "3185B_ERASE_070213A.bin";
  std::vector<std::uint8_t> raw(8192, 0);
  load = imagefile::LoadImageFile(bin.string(), raw.data(), raw.size());
  EXPECT_EQ(load.value, 8192 & 0xFFFF);
  EXPECT_EQ(raw, ReadAll(bin));
  // Every image names the erase job in the emulator's header.
  for (const auto& e : std::filesystem::directory_iterator(bank)) {
    if (e.path().extension() != ".bin") continue;
    auto bytes = ReadAll(e.path());
    ASSERT_GE(bytes.size(), 16u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "QVEMUIMG") << e.path();
    EXPECT_EQ(bytes[8], 1) << e.path();
  }
}

}  // namespace
