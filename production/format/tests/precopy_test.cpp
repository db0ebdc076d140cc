// The pre-copy walk into volumes made by mkfs.fat: what it writes is read back by mtools and checked
// by fsck.fat; cluster numbers against the sequential allocation rule and the FAT on-disk format.
#include "production/format/precopy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "production/format/formatter.h"
#include "testing/production/format/fat_drive.h"
#include "testing/production/format/format_fixture.h"

namespace {

using fattest::ImageLayout;
using fattest::TempDir;
using qvtest::FatDrive;

void File(const std::string& path, std::size_t size, std::uint32_t seed = 1) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  fattest::WriteHostFile(path, fattest::Pattern(size, seed));
}

// Long names, 8.3 names, empty files, nested and empty folders, a file of exactly one cluster,
// directories that outgrow their first cluster.
void MakeTree(const std::string& root, std::uint32_t bytesPerCluster) {
  File(root + "/README.TXT", 100, 1);
  File(root + "/Long File Name With Spaces.txt", 3000, 2);
  File(root + "/empty.dat", 0);
  File(root + "/one_cluster.bin", bytesPerCluster, 3);
  File(root + "/sub/Another long name.document", 70000, 4);
  File(root + "/sub/deeper/deepest/file.txt", 5, 5);
  File(root + "/sub/deeper/empty", 0);
  std::filesystem::create_directories(root + "/emptydir");
  for (int i = 0; i < 40; ++i) File(root + "/many/file number " + std::to_string(i) + ".txt", (i % 3) * 700, 10 + i);
  // Short names only: two entries each, so that empty files meet the cluster ends.
  for (int i = 0; i < 30; ++i) File(root + "/edge/E" + std::to_string(i), i % 5 == 0 ? 600 : 0, 60 + i);
  for (int i = 0; i < 14; ++i) File(root + "/root item " + std::to_string(i) + ".bin", 1 + i * 37, 90 + i);
}

struct VolumeCase {
  const char* name;
  int fatBits;
  std::uint32_t sectors;
  int sectorsPerCluster;
};

const VolumeCase kVolumes[] = {
    {"FAT16, 512-byte clusters", 16, 32768, 1},
    {"FAT16, 2 KB clusters", 16, 65536, 4},
    {"FAT32, 512-byte clusters", 32, 80000, 1},
    {"FAT32, 1 KB clusters", 32, 140000, 2},
};

ImageLayout Layout(const VolumeCase& c) {
  ImageLayout s;
  s.fatBits = c.fatBits;
  s.sectors = c.sectors;
  s.sectorsPerCluster = c.sectorsPerCluster;
  s.partitionStart = 63;
  s.label = "PRECOPY";
  return s;
}

int Walk(FatDrive& drive, const std::string& source, std::vector<std::string>* messages = nullptr) {
  FAT_GEOMETRY g{};
  EXPECT_EQ(ReadPreCopyGeometry(drive.cmd(), drive.volumeStart(), g), 0);
  return PreCopyRootFolderWalk(source.c_str(), g, drive.cmd(), [messages](const char* text) {
    if (messages) messages->push_back(text);
  });
}

TEST(PreCopyWalk, TreeComesBackIdenticalThroughMtoolsAndFsckIsClean) {
  for (const auto& c : kVolumes) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FatDrive drive(Layout(c), 100);
    MakeTree(dir / "src", c.sectorsPerCluster * 512);
    EXPECT_EQ(Walk(drive, dir / "src"), 0);
    EXPECT_TRUE(drive.FsckClean());
    EXPECT_TRUE(qvtest::SameTree(dir / "src", drive.CopyOut(dir)));
    if (c.fatBits == 32 && c.sectorsPerCluster == 1) {
      // The root outgrew cluster 2: its chain goes on.
      EXPECT_NE(drive.FatEntry(2), 0x0FFFFFFFu);
      EXPECT_GE(drive.FatEntry(2), 3u);
    }
  }
}

// Clusters are handed out in order from the first after the root; every file is contiguous.
TEST(PreCopyWalk, ClustersFollowTheListingInOrder) {
  TempDir dir;
  FatDrive drive(Layout(kVolumes[0]));
  File(dir / "src/a.bin", 1200, 1);  // three 512-byte clusters
  EXPECT_EQ(Walk(drive, dir / "src"), 0);
  EXPECT_EQ(drive.FatEntry(2), 3u);
  EXPECT_EQ(drive.FatEntry(3), 4u);
  EXPECT_EQ(drive.FatEntry(4), 0xFFFFu);
  EXPECT_EQ(drive.FatEntry(2, 1), 3u);  // the second FAT alike
  EXPECT_EQ(drive.FatEntry(4, 1), 0xFFFFu);
  EXPECT_EQ(drive.FatEntry(5), 0u);
}

// A subfolder's contents take the clusters right after its own; the FAT32 root is cluster 2.
TEST(PreCopyWalk, SubfolderGetsDotEntriesAndTheNextClusters) {
  TempDir dir;
  FatDrive drive(Layout(kVolumes[2]));
  File(dir / "src/d/x.bin", 10, 1);
  EXPECT_EQ(Walk(drive, dir / "src"), 0);
  EXPECT_EQ(drive.FatEntry(3), 0x0FFFFFFFu);  // the folder
  EXPECT_EQ(drive.FatEntry(4), 0x0FFFFFFFu);  // its file
  const std::uint8_t* folder =
      drive.bytes().data() + (std::uint64_t(drive.layout().partitionStart) + drive.FirstDataSector() + 1) * 512;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(folder), 11), ".          ");
  EXPECT_EQ(folder[26] | folder[27] << 8, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(folder + 32), 11), "..         ");
  EXPECT_EQ(folder[32 + 26] | folder[32 + 27] << 8, 0);
  EXPECT_TRUE(drive.FsckClean());
}

// The volume fills to the allocation limit (a file ends at cluster count - 1); one byte more is
// refused with code 2 and what was written stays readable.
TEST(PreCopyWalk, TreeThatFillsTheVolume) {
  for (const auto& c : {kVolumes[0], kVolumes[2]}) {
    for (const int extra : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + (extra ? " one byte too many" : " exact fit"));
      TempDir dir;
      FatDrive drive(Layout(c));
      const std::uint32_t first = c.fatBits == 32 ? 3 : 2;  // after the root
      // Folder "fill" takes `first`, its file the rest up to cluster count - 1.
      const std::size_t clusters = drive.ClusterCount() - (first + 1);
      File(dir / "src/fill/big.bin", clusters * 512 + extra, 7);
      std::vector<std::string> messages;
      EXPECT_EQ(Walk(drive, dir / "src", &messages), extra ? kPreCopyVolumeFull : 0);
      EXPECT_TRUE(messages.empty());
      if (!extra) {
        EXPECT_TRUE(drive.FsckClean());
        EXPECT_TRUE(qvtest::SameTree(dir / "src", drive.CopyOut(dir)));
      }
    }
  }
}

// 512 root entries: the label and 255 two-entry items fit; the next is refused whole, and a folder
// refused so takes no cluster.
TEST(PreCopyWalk, Fat16RootFullGivesCodeOneAndTheMessage) {
  for (const bool folders : {false, true}) {
    SCOPED_TRACE(folders ? "folders" : "files");
    TempDir dir;
    FatDrive drive(Layout(kVolumes[0]));
    for (int i = 0; i < 256; ++i) {
      const std::string item = dir / ("src/F" + std::to_string(i) + ".TXT");
      if (folders) {
        std::filesystem::create_directories(item);
      } else {
        File(item, 0);
      }
    }
    std::vector<std::string> messages;
    EXPECT_EQ(Walk(drive, dir / "src", &messages), kPreCopyRootFull);
    EXPECT_EQ(messages, std::vector<std::string>{"Root Directory Entry FULL!!"});
    EXPECT_TRUE(drive.FsckClean());
    const auto listing = fattest::Mtools("mdir", drive.SaveImage(), drive.layout(), "-b ::/");
    EXPECT_EQ(std::count(listing.output.begin(), listing.output.end(), '\n'), 255) << listing.output;
    EXPECT_EQ(drive.FatEntry(folders ? 257 : 2), 0u);
  }
}

TEST(PreCopyWalk, RefusalsBeforeAnythingIsWritten) {
  TempDir dir;
  FatDrive drive(Layout(kVolumes[0]));
  File(dir / "src/a.txt", 10);
  File(dir / "plainfile.ISO", 10);
  FAT_GEOMETRY none{};
  std::vector<std::string> messages;
  const PRECOPY_MESSAGE record = [&](const char* t) { messages.push_back(t); };
  // A volume that is not FAT16/32.
  EXPECT_EQ(PreCopyRootFolderWalk((dir / "src").c_str(), none, drive.cmd(), record), kPreCopyNotFat);
  EXPECT_EQ(messages, std::vector<std::string>{"Error: FAT format unknown!!\n"});
  // A source that is a file, or missing, cannot be listed.
  FAT_GEOMETRY g{};
  ASSERT_EQ(ReadPreCopyGeometry(drive.cmd(), 0, g), 0);
  EXPECT_EQ(PreCopyRootFolderWalk((dir / "plainfile.ISO").c_str(), g, drive.cmd(), record), kPreCopyListFailed);
  EXPECT_EQ(PreCopyRootFolderWalk((dir / "missing").c_str(), g, drive.cmd(), record), kPreCopyListFailed);
  EXPECT_EQ(drive.FatEntry(2), 0u);
}

// Edition 1.3's name of the step: a one-cluster chain in both FATs and a cleared cluster; 2 beyond
// the volume's cluster count.
TEST(PrepareClusterBuffer, ChainsAndClearsOneClusterWithinTheVolume) {
  for (const auto& c : kVolumes) {
    SCOPED_TRACE(c.name);
    FatDrive drive(Layout(c));
    FAT_GEOMETRY g{};
    ASSERT_EQ(ReadPreCopyGeometry(drive.cmd(), 0, g), 0);
    const std::uint32_t bytesPerCluster = drive.SectorsPerCluster() * 512;
    std::uint8_t* cluster5 =
        drive.bytes().data() + (std::uint64_t(drive.layout().partitionStart) + drive.FirstDataSector() +
                                3ull * drive.SectorsPerCluster()) * 512;
    std::fill(cluster5, cluster5 + bytesPerCluster, 0xEE);
    std::vector<BYTE> buffer(bytesPerCluster, 0x77);
    EXPECT_EQ(PrepareClusterBuffer(drive.cmd(), drive.ClusterCount() + 2, g, buffer.data(), bytesPerCluster), 2);
    ASSERT_EQ(PrepareClusterBuffer(drive.cmd(), 5, g, buffer.data(), bytesPerCluster), 0);
    const std::uint32_t endOfChain = c.fatBits == 16 ? 0xFFFFu : 0x0FFFFFFFu;
    EXPECT_EQ(drive.FatEntry(5, 0), endOfChain);
    EXPECT_EQ(drive.FatEntry(5, 1), endOfChain);
    EXPECT_EQ(drive.FatEntry(6, 0), 0u);
    EXPECT_TRUE(std::all_of(cluster5, cluster5 + bytesPerCluster, [](std::uint8_t b) { return b == 0; }));
  }
}

// An empty file whose entry opens a new directory cluster keeps cluster 0, and the next item
// takes the cluster right after the new directory cluster.
TEST(AppendDirCluster, EmptyFileAtOverflowSharesNoCluster) {
  FatDrive drive(Layout(kVolumes[0]));
  FAT_GEOMETRY g{};
  ASSERT_EQ(ReadPreCopyGeometry(drive.cmd(), 0, g), 0);
  std::vector<BYTE> buffer(512);
  ASSERT_EQ(AllocateDirCluster(drive.cmd(), 2, g, buffer.data(), 512), 0);
  DWORD offset = 512;  // the directory's cluster is full
  DWORD last = 2;
  WIN32_FIND_DATAA empty{};
  std::snprintf(empty.cFileName, sizeof empty.cFileName, "EMPTY");
  DIR_ENTRY_SET set{};
  BuildDirEntries(empty, &set, 3);
  ASSERT_EQ(AppendDirCluster(drive.cmd(), offset, last, 3, set, g, buffer.data(), 512), 0);
  EXPECT_EQ(last, 3u);
  EXPECT_EQ(offset, 64u);
  EXPECT_EQ(drive.FatEntry(2), 3u);
  EXPECT_EQ(drive.FatEntry(3), 0xFFFFu);
  EXPECT_EQ(drive.FatEntry(4), 0u);
  const std::uint8_t* cluster3 =
      drive.bytes().data() + (std::uint64_t(drive.layout().partitionStart) + drive.FirstDataSector() + 1) * 512;
  EXPECT_EQ(cluster3[32 + 26] | cluster3[32 + 27] << 8, 0);
  // A file in the same place moves to the cluster after the new directory cluster.
  WIN32_FIND_DATAA file = empty;
  file.nFileSizeLow = 5;
  std::snprintf(file.cFileName, sizeof file.cFileName, "FULL");
  offset = 512;
  last = 3;
  BuildDirEntries(file, &set, 4);
  ASSERT_EQ(AppendDirCluster(drive.cmd(), offset, last, 4, set, g, buffer.data(), 512), 0);
  EXPECT_EQ(last, 4u);
  EXPECT_EQ(set.ShortEntry[26] | set.ShortEntry[27] << 8, 5);
  EXPECT_EQ(drive.FatEntry(3), 4u);
  EXPECT_EQ(drive.FatEntry(5), 0xFFFFu);
}

// A transport that fails every WRITE(10) from the n-th on.
class FailingWrites : public qv::ScsiTransport {
 public:
  FailingWrites(std::shared_ptr<qv::ScsiTransport> inner, int failFrom, std::uint8_t opcode)
      : inner_(std::move(inner)), failFrom_(failFrom), opcode_(opcode) {}
  qv::ScsiResult Execute(const qv::ScsiRequest& request) override {
    if (!request.cdb.empty() && request.cdb[0] == opcode_ && count_++ >= failFrom_)
      return qv::ScsiResult::TransportFailure();
    return inner_->Execute(request);
  }

 private:
  std::shared_ptr<qv::ScsiTransport> inner_;
  int failFrom_;
  std::uint8_t opcode_;
  int count_ = 0;
};

TEST(PreCopyWalk, FailedSectorAccessEndsTheWalkWithCodeSeven) {
  struct Case {
    const char* name;
    std::uint8_t opcode;
    int failFrom;
    bool geometryFails;
  } cases[] = {
      {"boot sector read", 0x28, 1, true},
      {"first FAT write", 0x2A, 0, false},
      {"a later data write", 0x2A, 6, false},
      {"a directory read", 0x28, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FatDrive drive(Layout(kVolumes[0]), 0, 0, [&](std::shared_ptr<qv::ScsiTransport> inner) {
      return std::make_shared<FailingWrites>(inner, c.failFrom, c.opcode);
    });
    for (int i = 0; i < 4; ++i) File(dir / ("src/d/f" + std::to_string(i)), 2000, i);
    FAT_GEOMETRY g{};
    const int geometry = ReadPreCopyGeometry(drive.cmd(), 0, g);
    if (c.geometryFails) {
      EXPECT_EQ(geometry, kPreCopyDeviceFailed);
      continue;
    }
    ASSERT_EQ(geometry, 0);
    std::vector<std::string> messages;
    EXPECT_EQ(PreCopyRootFolderWalk((dir / "src").c_str(), g, drive.cmd(), [&](const char* t) { messages.push_back(t); }),
              kPreCopyDeviceFailed);
    EXPECT_TRUE(messages.empty());
  }
}

// An ISO made by genisoimage, written raw over the volume, reads back with isoinfo.
TEST(PreCopyImage, IsoWrittenRawReadsBackWithIsoinfo) {
  TempDir dir;
  File(dir / "iso/HELLO.TXT", 3000, 3);
  File(dir / "iso/DIR/DATA.BIN", 70000, 4);
  const auto made = fattest::Run("genisoimage -quiet -o " + fattest::Quote(dir / "disc.iso") + " " +
                                 fattest::Quote(dir / "iso"));
  ASSERT_EQ(made.status, 0) << made.output;
  const auto iso = fattest::ReadHostFile(dir / "disc.iso");
  const std::uint32_t start = 40;
  auto memory = std::make_shared<platform::MemoryScsiDevice>(start + iso.size() / 512 + 10);
  qvtest::DeviceFixture device(memory);
  device.Open();
  CVendorCmd cmd(&device.handle);
  cmd.SetTransportMode(1);
  ASSERT_EQ(PreCopyImage((dir / "disc.iso").c_str(), start, DWORD(iso.size() / 512) + 10, cmd),
            PreCopyImageResult::Written);
  const auto bytes = memory->bytes();
  fattest::WriteHostFile(dir / "back.iso", std::vector<std::uint8_t>(bytes.begin() + start * 512, bytes.end()));
  for (const auto& [inside, host] : {std::pair{"/HELLO.TXT;1", "iso/HELLO.TXT"}, {"/DIR/DATA.BIN;1", "iso/DIR/DATA.BIN"}}) {
    const auto out = fattest::Run("isoinfo -i " + fattest::Quote(dir / "back.iso") + " -x '" + inside + "' > " +
                                  fattest::Quote(dir / "extracted"));
    ASSERT_EQ(out.status, 0) << out.output;
    EXPECT_EQ(fattest::ReadHostFile(dir / "extracted"), fattest::ReadHostFile(dir / host)) << inside;
  }
}

// A last partial sector is written zero-padded; the volume's size bounds the write.
TEST(PreCopyImage, PartialLastSectorAndVolumeLimit) {
  TempDir dir;
  const auto image = fattest::Pattern(1000, 9);
  fattest::WriteHostFile(dir / "small.iso", image);
  struct Case {
    DWORD volumeSectors;
    std::size_t written;
  } cases[] = {{10, 1024}, {1, 512}};
  for (const auto& c : cases) {
    auto memory = std::make_shared<platform::MemoryScsiDevice>(16);
    std::fill(memory->bytes().begin(), memory->bytes().end(), std::uint8_t(0xEE));
    qvtest::DeviceFixture device(memory);
    device.Open();
    CVendorCmd cmd(&device.handle);
    cmd.SetTransportMode(1);
    ASSERT_EQ(PreCopyImage((dir / "small.iso").c_str(), 2, c.volumeSectors, cmd), PreCopyImageResult::Written);
    std::vector<std::uint8_t> want(16 * 512, 0xEE);
    for (std::size_t i = 0; i < c.written; ++i) want[1024 + i] = i < image.size() ? image[i] : 0;
    EXPECT_TRUE(std::equal(want.begin(), want.end(), memory->bytes().begin()));
  }
  auto memory = std::make_shared<platform::MemoryScsiDevice>(16);
  qvtest::DeviceFixture device(memory);
  device.Open();
  CVendorCmd cmd(&device.handle);
  EXPECT_EQ(PreCopyImage((dir / "none.iso").c_str(), 0, 10, cmd), PreCopyImageResult::OpenFailed);
}

// The production order: FormatLogicalDisk writes the volume, the pre-copy fills it.
TEST(PreCopyWalk, VolumesOfTheFormatterTakeTheTree) {
  struct Case {
    const char* name;
    int type;
    std::uint32_t sectors;
  } cases[] = {{"FAT16 32 MB", kFormatFat16, 65536}, {"FAT32 540 MB", kFormatFat32, 1100000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    qvtest::FormatDrive drive(c.sectors + 64);
    ASSERT_EQ(drive.Format(c.type, c.sectors, 0, "PRELOAD", 64), 1);
    const auto fields = qvtest::ReadVolumeFields(*drive.disk, 64);
    MakeTree(dir / "src", fields.sectorsPerCluster * 512);
    CVendorCmd cmd(&drive.device.handle);
    drive.device.Open();
    cmd.SetTransportMode(1);
    FAT_GEOMETRY g{};
    ASSERT_EQ(ReadPreCopyGeometry(cmd, 64, g), 0);
    EXPECT_EQ(PreCopyRootFolderWalk((dir / "src").c_str(), g, cmd, {}), 0);
    const std::string image = dir / "volume.img";
    ASSERT_TRUE(drive.disk->SaveImage(image, 64 + fields.partitionStart, fields.totalSectors));
    const auto fsck = fattest::Run(fattest::Quote(fattest::Tool("fsck.fat")) + " -n " + fattest::Quote(image));
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    EXPECT_EQ(fsck.output.find("Free cluster"), std::string::npos) << fsck.output;
    std::filesystem::create_directories(dir / "out");
    fattest::ImageLayout plain;
    const auto copied = fattest::Mtools("mcopy", image, plain, "-s -n '::/*' " + fattest::Quote(dir / "out"));
    ASSERT_EQ(copied.status, 0) << copied.output;
    EXPECT_TRUE(qvtest::SameTree(dir / "src", dir / "out"));
  }
}

// Volumes whose FAT ends inside a cluster-sized piece: a file filling the volume has its last
// chain entries there, and nothing is written past the first FAT's end into the second or the root.
TEST(PreCopyWalk, FillingFormatterVolumesKeepsTheFatPiecesInsideEachCopy) {
  int partialPieces = 0;
  for (const std::uint32_t sectors : {65536u, 100000u}) {
    SCOPED_TRACE(sectors);
    TempDir dir;
    qvtest::FormatDrive drive(sectors);
    ASSERT_EQ(drive.Format(kFormatFat16, sectors, 2048), 1);
    const auto fields = qvtest::ReadVolumeFields(*drive.disk, 0);
    if (fields.fatSize % fields.sectorsPerCluster != 0) ++partialPieces;
    const std::size_t bytesPerCluster = fields.sectorsPerCluster * 512;
    File(dir / "src/ALL.BIN", (fields.clusters - 2) * bytesPerCluster, 5);
    CVendorCmd cmd(&drive.device.handle);
    drive.device.Open();
    cmd.SetTransportMode(1);
    FAT_GEOMETRY g{};
    ASSERT_EQ(ReadPreCopyGeometry(cmd, 0, g), 0);
    EXPECT_EQ(PreCopyRootFolderWalk((dir / "src").c_str(), g, cmd, {}), 0);
    const std::string image = dir / "volume.img";
    ASSERT_TRUE(drive.disk->SaveImage(image, fields.partitionStart, fields.totalSectors));
    const auto fsck = fattest::Run(fattest::Quote(fattest::Tool("fsck.fat")) + " -n " + fattest::Quote(image));
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    std::filesystem::create_directories(dir / "out");
    fattest::ImageLayout plain;
    const auto copied = fattest::Mtools("mcopy", image, plain, "-s -n '::/*' " + fattest::Quote(dir / "out"));
    ASSERT_EQ(copied.status, 0) << copied.output;
    EXPECT_TRUE(qvtest::SameTree(dir / "src", dir / "out"));
  }
  EXPECT_GT(partialPieces, 0);
}

}  // namespace
