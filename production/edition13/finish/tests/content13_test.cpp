// Edition 1.3's content steps on emulated drives: a host tree pre-copied into the volume that 1.3's
// format step left, judged by fsck.fat and by mcopy against the tree with diff; the CD-ROM image
// compared with cmp; the skips and failures of all three steps.
#include "production/edition13/finish/content13.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "testing/drive_fixture/drive_fixture.h"
#include "testing/production/device/emulated_port.h"
#include "production/edition13/finish/format_step13.h"
#include "testing/production/format/format_fixture.h"

namespace {

namespace fs = std::filesystem;

// Gives each test an emulated drive with a configuration, a step context and a host folder. The
// usual order is MakeDrive, FormatPortDisk, Write for the host files, RunPreCopy and then
// SaveVolume for the outside tools. The second public part exists because the case table's lambdas
// reach the fixture through a Content13Test reference.
class Content13Test : public qvtest::EmulatedPort {
 protected:
  // Called again for each round or case, so that configuration, context and messages start afresh;
  // settings a test changed before the call are lost.
  void MakeDrive(std::uint32_t chip = 0x31851109) {
    Make(chip, false);
    record().dwSectorCount = static_cast<DWORD>(drive().capacitySectors());
    cfg = ::PRODUCTION_CONFIG{};
    cfg.FORMAT_TYPE = "Auto", cfg.FORMAT_TYPE2 = "Auto", cfg.LABEL = "PRECOPY";
    // No hidden area, no private part and all data space to LUN 0: the drive holds one volume
    // starting at sector 0, which is why the tests save the volume from 0.
    cfg.HIDDEN = "0", cfg.LUN0 = "100", cfg.LUN0_PRIVATE = "0", cfg.LUN1_PRIVATE = "0";
    cfg.CDROM = "0", cfg.CDROM_IMG_SIZE = "0", cfg.PRECOPY = "1";
    ctx = STEP_CONTEXT{};
    ctx.config = &cfg;
    ctx.ports = ports.get();
    messages.clear();
    // Messages are collected so that a test can compare their texts and also prove that none came.
    ctx.messageBox = [this](const char* text) { messages.push_back(text); };
    tree = fs::path(dir->path()) / "tree";
    fs::create_directories(tree);
    cfg.LUN0_PRECOPY_PATH = tree.string().c_str();
  }
  void Write(const fs::path& p, std::size_t bytes, char seed) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    // Without i / 509 the bytes would repeat every 256 and all sectors of a file would be equal,
    // so swapped sectors or clusters would go unnoticed. With it byte 512 is seed + 1 instead of
    // seed, since 512 * 7 is a multiple of 256.
    for (std::size_t i = 0; i < bytes; ++i) out.put(static_cast<char>(seed + i * 7 + i / 509));
  }
  std::vector<std::uint8_t> ReadLba(std::uint32_t lba, std::uint16_t count) {
    // 0x28 is the SCSI READ(10) command, whose sector count has 16 bits. A failed read marks the
    // test as failed but does not stop it.
    auto reply = harness->In(emu::test::Cdb(0x28, 0, lba, 0, count), std::size_t{count} * 512);
    EXPECT_TRUE(reply.ok()) << lba;
    return reply.data;
  }
  // The first `sectors` sectors of the partition of the volume at `start` into an image file of the
  // partition's full size.
  std::string SaveVolume(std::uint32_t start, std::uint32_t sectors) {
    const auto mbr = ReadLba(start, 1);
    // The first entry of the MBR's partition table begins at byte 446; its start sector is at
    // offset 8 and its sector count at offset 12, both little endian.
    const std::uint32_t ps = qv::Le32(&mbr[454]), psize = qv::Le32(&mbr[458]);
    const std::string image = dir->path() + "/volume.img";
    const int fd = ::open(image.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    EXPECT_GE(fd, 0);
    // Stretches the file to the full partition, which fsck.fat expects from the boot sector.
    // Whatever lies beyond the copied sectors reads as zeros, so the caller's count must cover the
    // FATs, the directories and all file data.
    EXPECT_EQ(::ftruncate(fd, off_t{psize} * 512), 0);
    for (std::uint32_t s = 0; s < std::min(sectors, psize); s += 128) {
      // The last chunk is shortened to what is left: 300 sectors are read as 128, 128 and 44.
      const auto n = static_cast<std::uint16_t>(std::min<std::uint32_t>(128, std::min(sectors, psize) - s));
      // The partition's start counts from the volume's first sector, so the volume's own start is
      // added.
      const auto data = ReadLba(start + ps + s, n);
      EXPECT_EQ(::pwrite(fd, data.data(), data.size(), off_t{s} * 512), static_cast<ssize_t>(data.size()));
    }
    ::close(fd);
    return image;
  }

 public:
  void FaultAt(std::uint8_t op, std::uint32_t skip) { Fault(op, skip, 0); }
  PORT_RECORD& Record() { return record(); }
  ::PRODUCTION_CONFIG cfg;
  STEP_CONTEXT ctx;
  DEVICE_TOOL tool;
  fs::path tree;
  std::vector<std::string> messages;
};

TEST_F(Content13Test, PreCopiedTreeEqualsTheHostTree) {
  for (const char* tool_ : {"fsck.fat", "mcopy", "diff"})
    if (!qvtest::HaveTool(tool_)) GTEST_SKIP() << tool_ << " is not installed";
  for (const char* type : {"Auto", "FAT32"}) {
    SCOPED_TRACE(type);
    MakeDrive();
    cfg.FORMAT_TYPE = type;
    ASSERT_EQ(e13::FormatPortDisk(ctx, 1, tool), 0);
    // Known only after the format. The file sizes below are built from it to hit the cluster
    // limits: 0 bytes need no cluster, a full cluster needs one, one byte more needs two, and 3
    // clusters and 17 bytes need four.
    const std::uint32_t cluster = tool.m_bSectorsPerCluster * 512u;
    Write(tree / "empty.txt", 0, 'a');
    Write(tree / "one cluster.bin", cluster, 'b');
    Write(tree / "one cluster and a byte.bin", cluster + 1, 'c');
    Write(tree / "A folder with a long name" / "inner.dat", 3 * cluster + 17, 'd');
    Write(tree / "A folder with a long name" / "deeper" / "last.txt", 100, 'e');
    fs::create_directories(tree / "empty folder");
    EXPECT_EQ(e13::RunPreCopy(ctx, 1), 0);
    EXPECT_EQ(record().nSecondaryCode, 0);
    EXPECT_TRUE(messages.empty());
    const std::string image = SaveVolume(0, 40000);
    // With -n the image is only checked and not repaired, so exit code 0 means that the volume was
    // consistent as written.
    const auto fsck = qvtest::RunTool("fsck.fat -n " + image);
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
    const std::string out = dir->path() + "/out";
    // The second format type uses the same output folder; files left from the first round could
    // hide ones missing now.
    fs::remove_all(out);
    fs::create_directories(out);
    const auto copy = qvtest::RunTool("mcopy -s -n -i " + image + " ::* " + out);
    EXPECT_EQ(copy.exitCode, 0) << copy.output;
    // diff -r reports entries found on one side only as well as differing contents, so lost, extra
    // and damaged files all fail here, and so does a lost empty folder.
    const auto diff = qvtest::RunTool("diff -r " + tree.string() + " " + out);
    EXPECT_EQ(diff.exitCode, 0) << diff.output;
  }
}

// Names a FAT volume must carry as long names, and a tree deeper than the walk's paths allow.
TEST_F(Content13Test, HostileNamesAndDeepTrees) {
  for (const char* tool_ : {"fsck.fat", "mcopy", "diff"})
    if (!qvtest::HaveTool(tool_)) GTEST_SKIP() << tool_ << " is not installed";
  MakeDrive();
  ASSERT_EQ(e13::FormatPortDisk(ctx, 1, tool), 0);
  // At 13 characters per long-name entry this name takes 16 entries in addition to its short one.
  Write(tree / std::string(200, 'n'), 10, 'a');
  // The plus sign, comma, semicolon, equals sign and brackets are not allowed in short names, and
  // neither are several dots, so the name survives only as a long one.
  Write(tree / "a+b,c;d=e[f] g.h.i", 700, 'b');
  Write(tree / ".starts with a dot", 1, 'c');
  Write(tree / "MiXeD cAsE.TxT", 3, 'd');
  Write(tree / "lower.txt", 4, 'e');
  EXPECT_EQ(e13::RunPreCopy(ctx, 1), 0);
  const std::string image = SaveVolume(0, 40000);
  EXPECT_EQ(qvtest::RunTool("fsck.fat -n " + image).exitCode, 0);
  const std::string out = dir->path() + "/out";
  fs::create_directories(out);
  EXPECT_EQ(qvtest::RunTool("mcopy -s -n -i " + image + " ::* " + out).exitCode, 0);
  const auto diff = qvtest::RunTool("diff -r " + tree.string() + " " + out);
  EXPECT_EQ(diff.exitCode, 0) << diff.output;

  // A tree far deeper than the 300-character paths of the original walk is copied whole.
  MakeDrive();
  ASSERT_EQ(e13::FormatPortDisk(ctx, 1, tool), 0);
  fs::path deep = tree;
  // 12 folders of 40 characters, each with a separator, add 492 characters to the path of the
  // tree.
  for (int i = 0; i < 12; ++i) deep /= std::string(40, static_cast<char>('a' + i));
  Write(deep / "far.txt", 10, 'f');
  EXPECT_EQ(e13::RunPreCopy(ctx, 1), 0);
  const std::string deepImage = SaveVolume(0, 40000);
  EXPECT_EQ(qvtest::RunTool("fsck.fat -n " + deepImage).exitCode, 0);
  const std::string deepOut = dir->path() + "/deep";
  fs::create_directories(deepOut);
  EXPECT_EQ(qvtest::RunTool("mcopy -s -n -i " + deepImage + " ::* " + deepOut).exitCode, 0);
  EXPECT_EQ(qvtest::RunTool("diff -r " + tree.string() + " " + deepOut).exitCode, 0);
}

TEST_F(Content13Test, PreCopySkipsAndFailures) {
  const struct {
    const char* name;
    std::function<void(Content13Test&)> set;
    int result, code, secondary;
    // Empty unless a case names a text, so the other cases also check that no message is shown.
    std::vector<std::string> messages = {};
  } cases[] = {
      {"format type none", [](Content13Test& t) { t.cfg.FORMAT_TYPE = "None"; }, 1, 0, 0},
      {"erase mode", [](Content13Test& t) { t.ctx.eraseSelected = true; }, 1, 0, 0},
      {"earlier failure", [](Content13Test& t) { t.Record().nErrorCode = 25; }, -2, 25, 0},
      {"pre-copy off", [](Content13Test& t) { t.cfg.PRECOPY = "0"; }, -1, 0, 0},
      {"pre-scan only", [](Content13Test& t) { t.cfg.preScanOnlyValue = 1; }, -1, 0, 0},
      {"folder missing", [](Content13Test& t) { t.cfg.LUN0_PRECOPY_PATH = "/no/such/folder"; }, 20, 20, 6},
      {"a sector write fails", [](Content13Test& t) { t.FaultAt(0x2A, 0); }, 20, 20, 7},
      // 600 short names, one entry each, overflow a FAT16 root directory of 512 entries.
      {"FAT16 root directory full",
       [](Content13Test& t) {
         // Makes sure the case tests what it means to: a FAT32 root directory is a cluster chain
         // without the fixed 512 entries and would not fill up with 600 files.
         EXPECT_EQ(t.tool.m_bFatType, 16);
         for (int i = 0; i < 600; ++i) std::ofstream(t.tree / ("F" + std::to_string(i) + ".TXT"));
       },
       20, 20, 1, {"Root Directory Entry FULL!!"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    MakeDrive();
    ASSERT_EQ(e13::FormatPortDisk(ctx, 1, tool), 0);
    Write(tree / "file.bin", 5000, 'x');
    // Applied after the format and the host file, so that a write fault hits the pre-copy and not
    // the format, and a changed format type does not alter the volume.
    k.set(*this);
    EXPECT_EQ(e13::RunPreCopy(ctx, 1), k.result);
    EXPECT_EQ(record().nErrorCode, k.code);
    EXPECT_EQ(record().nSecondaryCode, k.secondary);
    EXPECT_EQ(messages, k.messages);
  }
}

TEST_F(Content13Test, CdromImage) {
  MakeDrive();
  PORT_RECORD& r = record();
  // The area is set by hand, as no format step runs in this test.
  r.dwCdromStart = 5000, r.dwCdromSize = 100;
  const std::string iso = dir->path() + "/unit.iso";
  Write(iso, 1000, 'i');
  cfg.CDROM_IMG = iso.c_str();
  std::vector<int> statuses;
  ctx.showStatus = [&](int s) { statuses.push_back(s); };
  drive().SetTracing(true);
  ASSERT_TRUE(e13::WriteCdromImage(ctx, 1));
  EXPECT_EQ(statuses, std::vector<int>{31});
  // 1000 bytes: one whole sector, the rest is not written.
  const auto written = Traced(0x2A);
  ASSERT_EQ(written.size(), 1u);
  // Byte 8 of WRITE(10) is the low byte of the sector count, so the single command wrote one
  // sector.
  EXPECT_EQ(written[0].cdb[8], 1);
  const std::string got = dir->path() + "/got.bin";
  const auto sector = ReadLba(5000, 1);
  std::ofstream(got, std::ios::binary).write(reinterpret_cast<const char*>(sector.data()), 512);
  if (qvtest::HaveTool("cmp")) {
    const auto cmp = qvtest::RunTool("cmp -n 512 " + iso + " " + got);
    EXPECT_EQ(cmp.exitCode, 0) << cmp.output;
  }
  // The 488 bytes left over from the 1000 have not reached the next sector.
  EXPECT_EQ(ReadLba(5001, 1), std::vector<std::uint8_t>(512, 0));

  cfg.CDROM_IMG = (dir->path() + "/missing.iso").c_str();
  EXPECT_FALSE(e13::WriteCdromImage(ctx, 1));
  EXPECT_EQ(messages, std::vector<std::string>{"Write CDROM Image Error"});
  // The configuration still names the missing image, so true here shows that the size of the area
  // is looked at before the file.
  r.dwCdromSize = 0;
  EXPECT_TRUE(e13::WriteCdromImage(ctx, 1)) << "no CD-ROM area";
}

TEST_F(Content13Test, HiddenAreaSkips) {
  MakeDrive();
  ctx.eraseSelected = true;
  EXPECT_EQ(e13::WriteHiddenAreaFiles(ctx, 1), 1);
  ctx.eraseSelected = false;
  record().nErrorCode = 5;
  // For this step 0 means failure, and the earlier code 5 must stay on the port.
  EXPECT_EQ(e13::WriteHiddenAreaFiles(ctx, 1), 0);
  EXPECT_EQ(record().nErrorCode, 5);
}

}  // namespace
