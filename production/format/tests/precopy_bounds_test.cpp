// What the pre-copy walk may read and how much it may write: only what lies inside its folder (links
// are not followed, so `loop -> ..` neither copies the working folder nor walks without end), and a
// tree larger than the volume is refused before a sector is written. Judged by mtools and fsck.fat.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "production/format/precopy.h"
#include "testing/production/format/fat_drive.h"
#include "testing/production/format/format_fixture.h"

namespace {

namespace fs = std::filesystem;
using fattest::ImageLayout;
using fattest::TempDir;
using qvtest::FatDrive;

void File(const fs::path& path, std::size_t size, std::uint32_t seed) {
  fs::create_directories(path.parent_path());
  fattest::WriteHostFile(path.string(), fattest::Pattern(size, seed));
}

ImageLayout Volume(int fatBits, std::uint32_t sectors) {
  ImageLayout s;
  s.fatBits = fatBits;
  s.sectors = sectors;
  s.sectorsPerCluster = 1;
  s.partitionStart = 63;
  s.label = "PRECOPY";
  return s;
}

int Walk(FatDrive& drive, const fs::path& source) {
  FAT_GEOMETRY g{};
  EXPECT_EQ(ReadPreCopyGeometry(drive.cmd(), drive.volumeStart(), g), 0);
  return PreCopyRootFolderWalk(source.c_str(), g, drive.cmd(), nullptr);
}

// The same files without any link: what the volume must hold.
void Content(const fs::path& root) {
  File(root / "a.txt", 700, 1);
  File(root / "sub/b.bin", 3000, 2);
  File(root / "sub/deeper/c.txt", 5, 3);
}

TEST(PreCopyBounds, LinksInTheSourceAreNotFollowed) {
  for (const int fatBits : {16, 32}) {
    SCOPED_TRACE("FAT" + std::to_string(fatBits));
    TempDir dir;
    // The working folder around the source holds a large file that must stay off the drive.
    const fs::path work = fs::path(dir.path()) / "work";
    File(work / "drive image.bin", 4u << 20, 9);
    const fs::path src = work / "PreCopy";
    Content(src);
    fs::create_directory_symlink("..", src / "loop");
    fs::create_directory_symlink("../..", src / "sub/up");
    fs::create_symlink("a.txt", src / "same as a.txt");
    fs::create_symlink(work / "drive image.bin", src / "sub/image link");
    fs::create_symlink("nowhere", src / "dangling");
    const fs::path expected = fs::path(dir.path()) / "expected";
    Content(expected);

    FatDrive drive(Volume(fatBits, fatBits == 16 ? 32768 : 80000));
    EXPECT_EQ(Walk(drive, src), 0);
    EXPECT_TRUE(drive.FsckClean());
    EXPECT_TRUE(qvtest::SameTree(expected.string(), drive.CopyOut(dir)));
  }
}

// A tree whose files alone need more clusters than the volume has: code 2 and the volume as the
// formatter left it (no entry in the root, no cluster taken).
TEST(PreCopyBounds, ATreeLargerThanTheVolumeIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    int fatBits;
    std::uint32_t sectors;
    std::uint32_t rootCluster;  // 0: the fixed FAT16 root
  } cases[] = {{"FAT16", 16, 32768, 0}, {"FAT32", 32, 80000, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FatDrive drive(Volume(c.fatBits, c.sectors));
    const fs::path src = fs::path(dir.path()) / "src";
    // The first file fits alone; with the second the tree is larger than the volume.
    const std::size_t half = std::size_t(drive.ClusterCount()) * 512 * 3 / 5;
    File(src / "first.bin", half, 1);
    File(src / "sub/second.bin", half, 2);
    const std::vector<std::uint8_t> before(drive.bytes().begin(), drive.bytes().end());
    EXPECT_EQ(Walk(drive, src), kPreCopyVolumeFull);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), drive.bytes().begin())) << "the volume was written to";
    EXPECT_TRUE(drive.FsckClean());
    const auto listing = fattest::Mtools("mdir", drive.SaveImage(), drive.layout(), "-b ::/");
    EXPECT_EQ(listing.output, "") << listing.output;
    EXPECT_EQ(drive.FatEntry(c.rootCluster == 0 ? 2 : 3), 0u);
  }
}

}  // namespace
