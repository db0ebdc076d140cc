// Our FAT code against dosfstools and mtools: volumes they make and fill read back byte for byte,
// and what we write passes fsck.fat and reads back with mcopy.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/fs/fat_volume.h"
#include "testing/fat_judges/fat_tools.h"

using namespace fattest;
using platform::FatVolume;
using platform::ImageFileBlockDevice;
using platform::fat::FatType;

namespace {

// One volume shape for both directions. bigFile is chosen to fit the volume, and except for the
// 700 KiB rows it ends partway through a sector, so the last cluster is partly used.
struct Case {
  const char* name;
  ImageLayout shape;
  FatType type;
  bool nearLimit;  // cluster count within 100 of a type limit
  std::size_t bigFile;
};

// Sizes on both sides of the 4085 and 65525 cluster limits, with and without a partition table.
const Case kCases[] = {
    {"Fat12Below4085", {12, 4150, 1, false, 2048, "SMALL"}, FatType::Fat12, true, 700 * 1024},
    {"Fat16Above4085", {16, 4200, 1, true, 63, ""}, FatType::Fat16, false, 700 * 1024},
    {"Fat16Below65525", {16, 66000, 1, true, 2048, "MIDDLE"}, FatType::Fat16, true, 3 * 1024 * 1024 + 123},
    {"Fat32Above65525", {32, 66600, 1, false, 2048, "LARGE"}, FatType::Fat32, false, 3 * 1024 * 1024 + 77},
    {"Fat32Partitioned", {32, 140000, 1, true, 2048, ""}, FatType::Fat32, false, 5 * 1024 * 1024 + 5},
    {"Fat12Clusters4", {12, 16000, 4, true, 32, ""}, FatType::Fat12, false, 1024 * 1024 + 1},
};

// Lets GoogleTest print the case name in place of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FatInterop : public ::testing::TestWithParam<Case> {
 protected:
  // A new temporary folder and image for each test, so the reading and writing tests do not see
  // each other's files.
  void SetUp() override {
    image_ = dir_ / "disk.img";
    MakeImage(image_, GetParam().shape);
  }

  // The reading test calls this after mcopy has finished, so the volume starts from what the tool
  // left in the image. EXPECT is used because the function returns a value.
  std::shared_ptr<FatVolume> Mount() {
    DWORD err = 0;
    std::shared_ptr<platform::BlockDevice> dev = ImageFileBlockDevice::Open(image_, true, err);
    EXPECT_TRUE(dev) << err;
    return FatVolume::Create(dev);
  }

  TempDir dir_;
  std::string image_;
};

// The host tree both directions use: name -> contents ("" folders end in '/').
std::map<std::string, std::vector<std::uint8_t>> Tree(std::size_t big) {
  return {
      {"hello.txt", Pattern(11, 1)},
      {"README.TXT", Pattern(600, 2)},
      {"Long File Name With Spaces.dat", Pattern(5000, 3)},
      {"empty.txt", {}},
      {"Folder One/Second Level/inner.bin", Pattern(3 * 512 * 8 + 17, 4)},
      {"Folder One/Long Name Alpha.txt", Pattern(1, 5)},
      {"Folder One/Long Name Beta.txt", Pattern(2, 6)},
      {"Folder One/a.b.c.d", Pattern(70, 7)},
      {"big.bin", Pattern(big, 8)},
  };
}

TEST_P(FatInterop, ReadsWhatMtoolsWrote) {
  const Case& c = GetParam();
  std::string host = dir_ / "src";
  for (auto& [name, data] : Tree(c.bigFile)) {
    std::filesystem::create_directories(std::filesystem::path(host + "/" + name).parent_path());
    WriteHostFile(host + "/" + name, data);
  }
  std::filesystem::create_directories(host + "/Empty Folder");
  // The star stays outside the quotes so that the shell expands it. -s copies folders with their
  // contents, and -Q stops at the first file that fails, which then shows in the status.
  ToolResult r = Mtools("mcopy", image_, c.shape, "-s -Q " + Quote(host) + "/* ::/");
  ASSERT_EQ(r.status, 0) << r.output;

  auto vol = Mount();
  platform::fat::Layout layout;
  DWORD err = 0;
  ASSERT_TRUE(vol->Layout(layout, err)) << err;
  EXPECT_EQ(layout.type, c.type);
  // The cluster count alone decides the FAT type; low is the first count of the type and high the
  // first count past it.
  std::uint32_t low = c.type == FatType::Fat12 ? 0 : c.type == FatType::Fat16 ? 4085 : 65525;
  std::uint32_t high = c.type == FatType::Fat12 ? 4085 : c.type == FatType::Fat16 ? 65525 : 0x0FFFFFF5;
  EXPECT_GE(layout.clusterCount, low);
  EXPECT_LT(layout.clusterCount, high);
  if (c.nearLimit) {
    // For Fat16Below65525 this means 65426 to 65524 clusters, or 4085 to 4184 at the other end. It
    // catches an image that has drifted away from the limit it is there to test.
    EXPECT_TRUE(layout.clusterCount - low < 100 || high - layout.clusterCount < 100) << layout.clusterCount;
  }

  for (auto& [name, data] : Tree(c.bigFile)) {
    std::vector<std::uint8_t> got;
    ASSERT_TRUE(ReadAll(*vol, name, got, err)) << name << " err " << err;
    // Compared inside EXPECT_TRUE so that a mismatch prints the name and not megabytes of
    // contents.
    EXPECT_TRUE(got == data) << name;
  }
  // Case-insensitive lookup, names keep their case, folders listed.
  platform::FileInfo info;
  ASSERT_TRUE(vol->Stat("FOLDER ONE/second LEVEL/INNER.BIN", info, err)) << err;
  // The name comes from the folder entry and not from the path that was asked for.
  EXPECT_EQ(info.name, "inner.bin");
  std::vector<platform::FileInfo> list;
  ASSERT_TRUE(vol->List("", list, err));
  std::map<std::string, platform::FileInfo> byName;
  for (auto& i : list) byName[i.name] = i;
  ASSERT_TRUE(byName.count("Long File Name With Spaces.dat"));
  EXPECT_EQ(byName["Long File Name With Spaces.dat"].size, 5000u);
  ASSERT_TRUE(byName.count("Empty Folder"));
  EXPECT_EQ(byName["Empty Folder"].attributes & platform::kAttrDirectory, platform::kAttrDirectory);
  ASSERT_TRUE(vol->List("Empty Folder", list, err));
  // The "." and ".." entries of the folder are not listed.
  EXPECT_TRUE(list.empty());

  std::uint64_t freeBytes = 0, total = 0;
  std::uint32_t bpc = 0;
  ASSERT_TRUE(vol->FreeSpace(freeBytes, total, bpc, err));
  ToolResult f = Fsck(image_, c.shape);
  // fsck counts the free clusters itself, which gives a second opinion on our number.
  EXPECT_EQ(freeBytes, FsckFreeBytes(f.output, bpc)) << f.output;
  EXPECT_EQ(total, std::uint64_t{layout.clusterCount} * bpc);

  std::string label;
  DWORD serial = 0, maxLen = 0, flags = 0;
  std::string fsName;
  ASSERT_TRUE(vol->VolumeInformation(label, serial, fsName, maxLen, flags, err));
  EXPECT_EQ(label, c.shape.label);
  EXPECT_EQ(serial, 0x12345678u);
  // FAT12 and FAT16 share the name "FAT", as on Windows.
  EXPECT_EQ(fsName, c.type == FatType::Fat32 ? "FAT32" : "FAT");
}

TEST_P(FatInterop, WritesWhatMtoolsAndFsckAccept) {
  const Case& c = GetParam();
  auto vol = Mount();
  DWORD err = 0;
  // Parents come before children: the files below are written into folders that must already
  // exist.
  ASSERT_TRUE(vol->MakeDirectory("Folder One", err)) << err;
  ASSERT_TRUE(vol->MakeDirectory("Folder One/Second Level", err)) << err;
  ASSERT_TRUE(vol->MakeDirectory("Empty Folder", err)) << err;
  auto tree = Tree(c.bigFile);
  for (auto& [name, data] : tree) ASSERT_TRUE(WriteAll(*vol, name, data, err, 3000)) << name << " err " << err;
  // Enough entries to make the folder grow past its first cluster.
  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(WriteAll(*vol, "Folder One/Many entries number " + std::to_string(i) + ".txt", Pattern(i, i), err));
  // The volume stays mounted while fsck and mtools read the image file, so its changes have to be
  // in the file by now.
  ASSERT_TRUE(vol->Flush(err));

  ToolResult f = Fsck(image_, c.shape);
  EXPECT_EQ(f.status, 0) << f.output;
  // fsck.fat uses this word when the stored free-cluster count does not match the FAT.
  EXPECT_EQ(f.output.find("wrong"), std::string::npos) << f.output;

  std::string out = dir_ / "out";
  std::filesystem::create_directories(out);
  // -n overwrites without asking, so the tool cannot stop at a prompt.
  ToolResult r = Mtools("mcopy", image_, c.shape, "-s -n ::/* " + Quote(out));
  ASSERT_EQ(r.status, 0) << r.output;
  for (auto& [name, data] : tree) EXPECT_TRUE(ReadHostFile(out + "/" + name) == data) << name;
  EXPECT_TRUE(std::filesystem::is_directory(out + "/Empty Folder"));
  EXPECT_EQ(ReadHostFile(out + "/Folder One/Many entries number 39.txt"), Pattern(39, 39));

  // Short aliases as Windows makes them.
  ToolResult d = Mtools("mdir", image_, c.shape, "-/ -a ::/Folder\\ One");
  EXPECT_NE(d.output.find("LONGNA~1 TXT"), std::string::npos) << d.output;
  EXPECT_NE(d.output.find("LONGNA~2 TXT"), std::string::npos) << d.output;

  std::uint64_t freeBytes = 0, total = 0;
  std::uint32_t bpc = 0;
  ASSERT_TRUE(vol->FreeSpace(freeBytes, total, bpc, err));
  // The fsck output from above still holds, since nothing has been written since the flush.
  EXPECT_EQ(freeBytes, FsckFreeBytes(f.output, bpc)) << f.output;
  if (c.type == FatType::Fat32) {
    // FAT32 also stores a free-cluster count outside the FAT, and it has to follow the writes.
    // minfo prints it in clusters, hence the division.
    ToolResult m = Mtools("minfo", image_, c.shape, "");
    EXPECT_NE(m.output.find("free clusters=" + std::to_string(freeBytes / bpc)), std::string::npos) << m.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FatInterop, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
