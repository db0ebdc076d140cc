// The folder-tree copier on volumes that FormatLogicalDisk has just written: read back with mtools,
// checked by fsck.fat, cluster numbers and entries against the FAT on-disk layouts.
#include "production/format/fat_copier.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/fat_judges/fat_tools.h"
#include "platform/win/debug_output.h"
#include "testing/production/format/format_fixture.h"

namespace {

using fattest::TempDir;

// Creates the parent folders first, so a test can name a nested path directly. The seed selects
// the content: files with different seeds should differ, and data landing in the wrong file then
// shows up in a comparison.
void File(const std::string& path, std::size_t size, std::uint32_t seed = 1) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  fattest::WriteHostFile(path, fattest::Pattern(size, seed));
}

// A test calls Format before anything else: the drive, the port table and the volume fields are
// filled there, and the other helpers use them unchecked. Every read goes to the simulated disk
// itself, so the checks see what the copier wrote and not what it believes it wrote.
class CopierTest : public ::testing::Test {
 protected:
  // A fresh FAT16 volume of `sectors` sectors from the drive's sector 0.
  void Format(std::uint32_t sectors) {
    drive = std::make_unique<qvtest::FormatDrive>(sectors);
    ASSERT_EQ(drive->Format(kFormatFat16, sectors), 1);
    fields = qvtest::ReadVolumeFields(*drive->disk, 0);
    // FatEntry below decodes two-byte entries, so the volume must be FAT16 by its cluster count
    // and not merely by its label.
    ASSERT_EQ(fields.fatTypeByCount, 16);
    ports = std::make_unique<PORT_TABLE>();
    port().hDevice = drive->device.Open();
    port().nTransportMode = 1;
    // The port's volume starts at the drive's sector 0, while the FAT file system begins at
    // fields.partitionStart. The readers below add that offset themselves.
    port().dwVolumeStart = 0;
  }
  PORT_RECORD& port() { return (*ports)[1]; }
  std::uint32_t ClusterBytes() const { return fields.sectorsPerCluster * 512; }

  // Saves the partition alone, so the boot sector is at offset 0 of the image, where fsck.fat
  // looks for it. Each call writes the same file name again with the disk's present state.
  std::string SaveVolume() {
    const std::string image = dir / "volume.img";
    EXPECT_TRUE(drive->disk->SaveImage(image, fields.partitionStart, fields.totalSectors));
    return image;
  }
  fattest::ImageLayout Layout() const {
    fattest::ImageLayout s;
    s.sectors = fields.totalSectors;
    return s;
  }
  ::testing::AssertionResult FsckClean() {
    const auto r = fattest::Run(fattest::Quote(fattest::Tool("fsck.fat")) + " -n -v " + fattest::Quote(SaveVolume()));
    // The verbose output is searched as well as the exit status. The search is case-sensitive,
    // hence both "Bad" and "bad".
    for (const char* bad : {"Reclaimed", "wrong", "Bad", "bad", "Duplicate", "Truncat", "orphan", "Contains"})
      if (r.output.find(bad) != std::string::npos) return ::testing::AssertionFailure() << r.output;
    if (r.status != 0) return ::testing::AssertionFailure() << r.output;
    return ::testing::AssertionSuccess();
  }
  // Reads the first FAT only. An entry takes two bytes, 256 to a sector: cluster 300 is byte 600,
  // so sector 1 of the FAT at offset 88. An entry cannot straddle two sectors.
  std::uint32_t FatEntry(std::uint32_t cluster) {
    const auto s = drive->disk->Read(fields.partitionStart + fields.reserved + cluster * 2 / 512, 1);
    return s[cluster * 2 % 512] | s[cluster * 2 % 512 + 1] << 8;
  }
  // Data clusters are numbered from 2, so cluster 2 lies exactly at dataStart. With 4 sectors per
  // cluster, cluster 5 would begin 12 sectors further on.
  std::vector<std::uint8_t> ClusterBytesAt(std::uint32_t cluster) {
    return drive->disk->Read(fields.partitionStart + fields.dataStart + (cluster - 2) * fields.sectorsPerCluster,
                             fields.sectorsPerCluster);
  }
  // The fixed root follows two FATs and holds 16 entries of 32 bytes per sector: slot 17 is byte
  // 544, that is sector 1 at offset 32.
  std::vector<std::uint8_t> RootEntry(int slot) {
    const std::uint32_t root = fields.partitionStart + fields.reserved + 2 * fields.fatSize;
    auto s = drive->disk->Read(root + slot * 32 / 512, 1);
    return {s.begin() + slot * 32 % 512, s.begin() + slot * 32 % 512 + 32};
  }

  TempDir dir;
  std::unique_ptr<qvtest::FormatDrive> drive;
  qvtest::VOLUME_FIELDS fields;
  std::unique_ptr<PORT_TABLE> ports;
};

TEST_F(CopierTest, TreeOnFreshFat16ComesBackIdentical) {
  Format(65536);
  const std::string src = dir / "SRC";
  File(src + "/README.TXT", 100, 1);
  File(src + "/LONG FILE NAME.TEXT", 5000, 2);
  File(src + "/EMPTY.DAT", 0);
  // Exactly one cluster, the size at which a rounding error would hand out a second one.
  File(src + "/ONECLUST.BIN", ClusterBytes(), 3);
  File(src + "/SUB/ANOTHER LONG NAME.DOC", 70000, 4);
  File(src + "/SUB/DEEPER/DEEP.TXT", 5, 5);
  std::filesystem::create_directories(src + "/EMPTYDIR");
  // Each name has 17 to 19 characters, so it needs two long-name entries and a short one, 96
  // bytes. 150 files take 14400 bytes, while a FAT16 volume of this size has clusters of at most
  // 8192, so the directory must grow past its first cluster. Every fourth file is empty.
  for (int i = 0; i < 150; ++i) File(src + "/MANY/FILE NUMBER " + std::to_string(i) + ".TXT", (i % 4) * 300, 10 + i);
  FAT_DIR_POSITION root{0, 0, 0.0f};
  EXPECT_EQ(CopyFolderTreeToFat(port(), src.c_str(), drive->tool, root), 0);
  EXPECT_TRUE(FsckClean());
  const std::string out = dir / "OUT";
  std::filesystem::create_directories(out);
  const auto copied = fattest::Mtools("mcopy", SaveVolume(), Layout(), "-s -n '::/*' " + fattest::Quote(out));
  ASSERT_EQ(copied.status, 0) << copied.output;
  // mtools shows names stored only in 8.3 form in lower case; every stored name is upper case.
  std::vector<std::filesystem::path> lower;
  // The paths are collected before anything is renamed, because renaming during the iteration
  // could disturb it.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) lower.push_back(entry.path());
  // The iterator lists a folder before its contents. Going backwards renames the contents first,
  // so the collected paths stay valid until they are used.
  for (auto it = lower.rbegin(); it != lower.rend(); ++it) {
    std::string name = it->filename().string();
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (name != it->filename().string()) std::filesystem::rename(*it, it->parent_path() / name);
  }
  const auto diff = fattest::Run("diff -r " + fattest::Quote(src) + " " + fattest::Quote(out));
  EXPECT_EQ(diff.status, 0) << diff.output;
}

// One small file with a short name on a fresh volume: the root's first free slot (after the label),
// cluster 2, FAT entry 2 the end of chain, next free cluster 3. A file of exactly one cluster takes
// one cluster; an empty folder is one cluster holding "." and "..".
TEST_F(CopierTest, ClustersAndEntriesOnAFreshVolume) {
  Format(65536);
  File(dir / "A/small.txt", 10, 1);
  FAT_DIR_POSITION root{0, 0, 0.0f};
  EXPECT_EQ(CopyFolderTreeToFat(port(), (dir / "A").c_str(), drive->tool, root), 0);
  auto e = RootEntry(1);
  EXPECT_EQ(std::string(e.begin(), e.begin() + 11), "SMALL   TXT");
  EXPECT_EQ(e[26] | e[27] << 8, 2);
  EXPECT_EQ(e[28], 10);
  // Offsets 12 to 19 cover the creation stamp and the last access date of a short entry. Constants
  // are expected here, so the host file's own times must not reach these bytes.
  EXPECT_EQ(std::vector<std::uint8_t>(e.begin() + 12, e.begin() + 20),
            (std::vector<std::uint8_t>{0x18, 0x01, 0xCA, 0xAD, 0x92, 0x34, 0x92, 0x34}));
  EXPECT_EQ(FatEntry(2), 0xFFFFu);
  EXPECT_EQ(drive->tool.m_dwNextFreeCluster, 3u);

  File(dir / "B/exact.bin", ClusterBytes(), 2);
  std::filesystem::create_directories(dir / "B/EMPTYSUB");
  // Listing order decides which comes first; each takes exactly one cluster.
  EXPECT_EQ(CopyFolderTreeToFat(port(), (dir / "B").c_str(), drive->tool, root), 0);
  // The second copy continues on the same volume from cluster 3: one cluster for the file and one
  // for the folder give 3 + 2 = 5.
  EXPECT_EQ(drive->tool.m_dwNextFreeCluster, 5u);
  EXPECT_EQ(FatEntry(3), 0xFFFFu);
  EXPECT_EQ(FatEntry(4), 0xFFFFu);
  for (std::uint32_t c : {3u, 4u}) {
    const auto cluster = ClusterBytesAt(c);
    // Picks out the folder's cluster by its directory attribute and leading dot; the file's
    // cluster is skipped.
    if (cluster[11] != 0x10 || cluster[0] != '.') continue;
    EXPECT_EQ(std::string(cluster.begin(), cluster.begin() + 11), ".          ");
    EXPECT_EQ(cluster[26] | cluster[27] << 8, int(c));
    EXPECT_EQ(std::string(cluster.begin() + 32, cluster.begin() + 43), "..         ");
    // The parent is the root directory, which ".." records as cluster 0. The zero byte at offset
    // 64 then ends the directory.
    EXPECT_EQ(cluster[32 + 26] | cluster[32 + 27] << 8, 0);
    EXPECT_EQ(cluster[64], 0);
  }
  EXPECT_TRUE(FsckClean());
}

TEST(BuildFatNameEntries, ShortAndLongForms) {
  struct Case {
    const char* path;
    DWORD attributes;
    int count;
    const char* shortName;
  } cases[] = {
      {"C:\\x\\readme.txt", FILE_ATTRIBUTE_ARCHIVE, 0, "README  TXT"},
      {"C:\\x\\NOEXT", FILE_ATTRIBUTE_DIRECTORY, 0, "NOEXT      "},
      {"C:\\x\\ninechars.txt", FILE_ATTRIBUTE_ARCHIVE, 1, nullptr},
      {"C:\\x\\a.b.c", FILE_ATTRIBUTE_ARCHIVE, 1, nullptr},
      {"C:\\x\\.hidden", FILE_ATTRIBUTE_DIRECTORY, 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    FAT_NAME_ENTRIES e{};
    // The result is the number of long-name entries, 0 when the short form suffices. A base of
    // nine characters, a second dot or a leading dot each force a long name. Cluster 0x12345 is
    // split into 0x0001 at offset 20 and 0x2345 at offset 26.
    EXPECT_EQ(BuildFatNameEntries(c.path, 0x12345, c.attributes, 77, &e, 32), c.count);
    if (c.shortName) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(e.ShortEntry), 11), c.shortName);
    }
    EXPECT_EQ(e.ShortEntry[20] | e.ShortEntry[21] << 8, 0x0001);
    EXPECT_EQ(e.ShortEntry[26] | e.ShortEntry[27] << 8, 0x2345);
    EXPECT_EQ(e.ShortEntry[28], (c.attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : 77);
    if (c.count) {
      // Ordinal 1 combined with 0x40, the mark of the last long-name entry: a single entry is both
      // first and last.
      EXPECT_EQ(e.Entries[0][0], 0x41);
      EXPECT_EQ(e.Entries[0][11], 0x0F);
      // The long name is the upper-cased host name.
      EXPECT_EQ(e.Entries[0][1], std::toupper(static_cast<unsigned char>(std::string(c.path).substr(5)[0])));
    }
  }
  FAT_NAME_ENTRIES e{};
  // With 16 as the FAT type the high cluster word stays zero, although the cluster number exceeds
  // 16 bits.
  BuildFatNameEntries("x", 0x12345, FILE_ATTRIBUTE_ARCHIVE, 1, &e, 16);
  EXPECT_EQ(e.ShortEntry[20] | e.ShortEntry[21] << 8, 0);
}

TEST(DumpDirEntries, HexLinesBetweenRules) {
  std::string captured;
  auto previous = platform::SetDebugOutputSink([&](const char* t) { captured += t; });
  FAT_NAME_ENTRIES e{};
  e.nCount = 1;
  for (int i = 0; i < 32; ++i) {
    // Counting bytes in one entry and a different range in the other make a swapped order or a
    // wrong line break visible in the dump.
    e.Entries[0][i] = BYTE(i);
    e.ShortEntry[i] = BYTE(0xA0 + i % 16);
  }
  DumpDirEntries(e, "Long name.txt", "LONGNA~1.TXT", 0x1F);
  // The sink refers to `captured`, so the previous one is put back before that string goes out of
  // scope.
  platform::SetDebugOutputSink(previous);
  const std::string dashes(91, '-');
  std::string want = "File Name: Long name.txt\nAlternative File Name: LONGNA~1.TXT\nCurrent Cluster NO: 1F\n" + dashes + "\n";
  want += "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F \n";
  for (int k = 0; k < 2; ++k) want += "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF \n";
  want += "\n" + dashes + "\n\n";
  EXPECT_EQ(captured, want);
}

}  // namespace
