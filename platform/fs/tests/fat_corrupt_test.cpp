// Damaged and full volumes: errors, never a crash, a hang or a write outside the volume.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "platform/fs/fat_table.h"
#include "platform/fs/fat_volume.h"
#include "platform/win/files.h"
#include "testing/fat_judges/fat_tools.h"

using namespace fattest;
using platform::FatVolume;
using platform::MemoryBlockDevice;
using platform::fat::Layout;

namespace {

// Fails the test on any write outside [first, first + count).
class FencedDevice : public platform::BlockDevice {
 public:
  // The bounds are absolute drive sectors. With a start of 100 and 16384 sectors the fence lets
  // 100 to 16483 through, so a two-sector write at 16483 is reported.
  FencedDevice(std::shared_ptr<MemoryBlockDevice> base, std::uint64_t first, std::uint64_t count)
      : base_(std::move(base)), first_(first), count_(count) {}
  // Reads are not fenced: on a partitioned image the partition table in sector 0 lies before
  // first_ and has to be read to find the volume.
  bool ReadSectors(std::uint64_t lba, std::uint32_t n, void* b, DWORD& err) override {
    return base_->ReadSectors(lba, n, b, err);
  }
  bool WriteSectors(std::uint64_t lba, std::uint32_t n, const void* b, DWORD& err) override {
    // EXPECT because ASSERT cannot be used in a function that returns a value. The write still
    // goes through, so the test runs on and can report further strays.
    EXPECT_TRUE(lba >= first_ && lba + n <= first_ + count_) << "write at " << lba << " count " << n;
    return base_->WriteSectors(lba, n, b, err);
  }
  std::uint64_t SectorCount() const override { return base_->SectorCount(); }

 private:
  // Shared with the fixture, which changes the same bytes directly and so is not held by the
  // fence.
  std::shared_ptr<MemoryBlockDevice> base_;
  std::uint64_t first_, count_;
};

// Build comes first in each test: it has mtools fill an image, loads that into memory and opens
// the volume through the fence. Tests then damage the bytes in mem_ behind the volume's back, and
// DropCaches has to follow such a change so that the volume reads the new bytes and not what it
// kept.
class FatCorrupt : public ::testing::Test {
 protected:
  void Build(const ImageLayout& shape, const std::map<std::string, std::vector<std::uint8_t>>& files) {
    spec_ = shape;
    std::string img = dir_ / "v.img";
    MakeImage(img, shape);
    for (auto& [name, data] : files) {
      // One host file serves for all contents; the name on the volume comes from the mcopy target.
      WriteHostFile(dir_ / "f", data);
      auto slash = name.rfind('/');
      // mmd makes one folder level, so "sub/deeper" needs "sub" to exist already; the map's sorted
      // order sees to that when "sub/a long file name.txt" comes first. "-D s" skips a folder that
      // is already there. A folder that could not be made shows up in the mcopy status.
      if (slash != std::string::npos) Mtools("mmd", img, shape, "-D s ::/" + Quote(name.substr(0, slash)));
      ToolResult r = Mtools("mcopy", img, shape, Quote(dir_ / "f") + " ::/" + Quote(name));
      ASSERT_EQ(r.status, 0) << r.output;
    }
    // From here on the memory copy is the drive. Changes do not reach v.img, which is why tests
    // that want fsck write a snapshot to a new file.
    mem_ = std::make_shared<MemoryBlockDevice>(ReadHostFile(img));
    std::uint64_t first = shape.partitioned ? shape.partitionStart : 0;
    vol_ = FatVolume::Create(std::make_shared<FencedDevice>(mem_, first, shape.sectors));
    DWORD err;
    // Read while the volume is still undamaged and not refreshed later, so the helpers below can
    // find the FAT and the root after a test has broken them.
    ASSERT_TRUE(vol_->Layout(layout_, err));
  }

  // Goes through a FatTable of its own on mem_, past the volume and the fence. The flush puts the
  // entry into the image before the volume drops what it holds.
  void SetFat(std::uint32_t cluster, std::uint32_t value) {
    platform::fat::FatTable t(*mem_, layout_);
    DWORD err;
    ASSERT_TRUE(t.Set(cluster, value, err));
    ASSERT_TRUE(t.Flush(err));
    vol_->DropCaches();
  }

  // The argument is the stored 11-byte name, padded and without a dot, as in "LOOP    BIN". The
  // result joins the high word at offset 20 of the entry with the low word at offset 26.
  std::uint32_t FirstCluster(const std::string& path) {
    platform::fat::FatTable t(*mem_, layout_);
    // Walk the root only: the tests corrupt files that lie there.
    std::vector<std::uint8_t> root(std::size_t{layout_.rootDirSectors ? layout_.rootDirSectors : 1} * 512 *
                                   (layout_.rootDirSectors ? 1 : layout_.sectorsPerCluster));
    // A fixed root (FAT12 and FAT16) is given relative to the volume start, while ClusterLba
    // already yields a drive sector. For a FAT32 root the buffer holds its first cluster.
    std::uint64_t lba = layout_.rootDirSectors ? layout_.volumeStart + layout_.rootDirStart
                                               : layout_.ClusterLba(layout_.rootCluster);
    DWORD err;
    mem_->ReadSectors(lba, static_cast<std::uint32_t>(root.size() / 512), root.data(), err);
    for (std::size_t i = 0; i < root.size(); i += 32)
      if (std::memcmp(root.data() + i, path.data(), path.size()) == 0)
        return (std::uint32_t{platform::fat::Le16(&root[i + 20])} << 16) | platform::fat::Le16(&root[i + 26]);
    ADD_FAILURE() << path;
    return 0;
  }

  // Returns a pointer into the live image, so a test can overwrite fields in place; DropCaches is
  // then up to the caller. The name must be all 11 padded bytes, and the search covers the first
  // 64 entries, 2048 bytes.
  std::uint8_t* RootEntry(const std::string& shortName) {
    std::uint64_t lba = layout_.rootDirSectors ? layout_.volumeStart + layout_.rootDirStart
                                               : layout_.ClusterLba(layout_.rootCluster);
    std::uint8_t* p = mem_->Data() + lba * 512;
    for (int i = 0; i < 64; ++i)
      if (std::memcmp(p + 32 * i, shortName.data(), 11) == 0) return p + 32 * i;
    ADD_FAILURE() << shortName;
    return p;
  }

  void ExpectReadFails(const std::string& path, DWORD want) {
    std::vector<std::uint8_t> got;
    DWORD err = 0;
    EXPECT_FALSE(ReadAll(*vol_, path, got, err)) << path;
    EXPECT_EQ(err, want) << path;
  }

  TempDir dir_;
  ImageLayout spec_;
  std::shared_ptr<MemoryBlockDevice> mem_;
  std::shared_ptr<FatVolume> vol_;
  Layout layout_;
};

// Clusters are one sector here, so 2000 bytes take four of them and 100 bytes take one. The
// offsets added to a first cluster count on mcopy giving a file consecutive clusters on a fresh
// image.
TEST_F(FatCorrupt, DamagedChainsAndEntriesGiveFileCorrupt) {
  Build({16, 16384, 1, true, 100, ""}, {{"LOOP.BIN", Pattern(2000, 1)},
                                        {"RANGE.BIN", Pattern(2000, 2)},
                                        {"HOLE.BIN", Pattern(2000, 3)},
                                        {"PAST.BIN", Pattern(100, 4)},
                                        {"SIZE.BIN", Pattern(100, 5)},
                                        {"sub/INNER.TXT", Pattern(10, 6)},
                                        {"GOOD.BIN", Pattern(3000, 7)}});
  std::uint32_t loop = FirstCluster("LOOP    BIN");
  SetFat(loop + 3, loop);  // the last of four clusters points back to the first
  // Past the last cluster, yet far below the FAT16 end-of-chain marks from 0xFFF8 up, so it cannot
  // pass for a normal end.
  SetFat(FirstCluster("RANGE   BIN") + 1, layout_.MaxCluster() + 5);
  // 0 marks a free cluster, so the chain runs into space that belongs to no file.
  SetFat(FirstCluster("HOLE    BIN") + 1, 0);
  // Offset 26 is the low word of the first cluster: here the very start of the chain is out of
  // range.
  platform::fat::PutLe16(RootEntry("PAST    BIN") + 26, layout_.MaxCluster() + 1);
  // Offset 28 is the file size. 5000 bytes would need ten clusters, while the chain has the single
  // one that 100 bytes took.
  platform::fat::PutLe32(RootEntry("SIZE    BIN") + 28, 5000);
  // Data clusters are numbered from 2, so a folder cannot start at 1.
  platform::fat::PutLe16(RootEntry("SUB        ") + 26, 1);
  // The three entry edits above went straight into memory, without the cache drop that SetFat does
  // itself.
  vol_->DropCaches();

  for (const char* p : {"LOOP.BIN", "RANGE.BIN", "HOLE.BIN", "PAST.BIN", "SIZE.BIN"}) ExpectReadFails(p, ERROR_FILE_CORRUPT);
  // A chain that cannot be followed is left alone; one that only falls short of the size can go.
  for (const char* p : {"LOOP.BIN", "RANGE.BIN", "HOLE.BIN", "PAST.BIN"}) {
    DWORD err = 0;
    EXPECT_FALSE(vol_->RemoveFile(p, err)) << p;
    EXPECT_EQ(err, static_cast<DWORD>(ERROR_FILE_CORRUPT)) << p;
  }
  DWORD removeErr = 0;
  EXPECT_TRUE(vol_->RemoveFile("SIZE.BIN", removeErr)) << removeErr;
  // The damage sits in the folder's own entry, so both a path through it and a listing of it have
  // to report it.
  ExpectReadFails("sub/INNER.TXT", ERROR_FILE_CORRUPT);
  std::vector<platform::FileInfo> list;
  DWORD err = 0;
  EXPECT_FALSE(vol_->List("sub", list, err));
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_FILE_CORRUPT));
  // The rest of the volume still works.
  std::vector<std::uint8_t> got;
  ASSERT_TRUE(ReadAll(*vol_, "GOOD.BIN", got, err));
  EXPECT_EQ(got, Pattern(3000, 7));
  // 50000 bytes take 98 new clusters, so allocation has to work in a FAT that still holds the
  // broken chains.
  ASSERT_TRUE(WriteAll(*vol_, "new.bin", Pattern(50000, 8), err)) << err;
  ASSERT_TRUE(ReadAll(*vol_, "new.bin", got, err));
  EXPECT_EQ(got, Pattern(50000, 8));
}

TEST_F(FatCorrupt, BadBootSectorsAreRefused) {
  Build({32, 70000, 1, false, 2048, ""}, {{"A.TXT", Pattern(10, 1)}});
  const std::vector<std::uint8_t> pristine(mem_->Data(), mem_->Data() + 512);
  // Each row overwrites one little-endian boot sector field. The expected error tells a sector
  // that does not pass for a FAT boot sector from one that does but whose numbers cannot fit the
  // drive, such as 70001 sectors on a drive of 70000.
  struct Row {
    const char* what;
    int offset;
    int size;
    std::uint32_t value;
    DWORD err;
  } rows[] = {
      {"bytes per sector 0", 11, 2, 0, ERROR_UNRECOGNIZED_VOLUME},
      {"bytes per sector 1024", 11, 2, 1024, ERROR_DISK_CORRUPT},
      {"3 sectors per cluster", 13, 1, 3, ERROR_UNRECOGNIZED_VOLUME},
      {"no FATs", 16, 1, 0, ERROR_UNRECOGNIZED_VOLUME},
      {"no sector count", 32, 4, 0, ERROR_DISK_CORRUPT},
      {"bigger than the drive", 32, 4, 70001, ERROR_DISK_CORRUPT},
      {"FAT size 0", 36, 4, 0, ERROR_DISK_CORRUPT},
      {"FAT beyond the volume", 36, 4, 0x00FFFFFF, ERROR_DISK_CORRUPT},
      {"root cluster past the end", 44, 4, 0x00FFFFFF, ERROR_DISK_CORRUPT},
      {"no jump", 0, 1, 0, ERROR_UNRECOGNIZED_VOLUME},
  };
  for (const auto& r : rows) {
    // Starts from the good sector again, so a row tests its own damage and not that of the rows
    // before it.
    auto bytes = pristine;
    // Lowest byte first: 70001 is 0x00011171 and is stored as 71 11 01 00.
    for (int i = 0; i < r.size; ++i) bytes[r.offset + i] = static_cast<std::uint8_t>(r.value >> (8 * i));
    std::memcpy(mem_->Data(), bytes.data(), 512);
    vol_->DropCaches();
    DWORD err = 0;
    platform::FileInfo info;
    EXPECT_FALSE(vol_->Stat("A.TXT", info, err)) << r.what;
    EXPECT_EQ(err, r.err) << r.what;
    std::uint64_t f, t;
    std::uint32_t b;
    // Counting free space and creating a file must refuse too, not just lookups.
    EXPECT_FALSE(vol_->FreeSpace(f, t, b, err)) << r.what;
    bool created;
    EXPECT_FALSE(vol_->Open("new.txt", true, CREATE_ALWAYS, 0, created, err)) << r.what;
  }
  // A partition table whose partition starts past the end of the drive.
  std::vector<std::uint8_t> mbr(512, 0);
  // First partition entry at 446: type at +4, first sector at +8, sector count at +12. The start,
  // 80000, lies beyond the 70000 sectors of the drive.
  mbr[446 + 4] = 0x0C;
  platform::fat::PutLe32(&mbr[446 + 8], 80000);
  platform::fat::PutLe32(&mbr[446 + 12], 1000);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  std::memcpy(mem_->Data(), mbr.data(), 512);
  vol_->DropCaches();
  DWORD err = 0;
  EXPECT_FALSE(vol_->Mount(err));
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_DISK_CORRUPT));
  // With neither a boot sector nor a partition table the answer changes from corrupt to
  // unrecognized.
  std::memset(mem_->Data(), 0, 512);
  vol_->DropCaches();
  EXPECT_FALSE(vol_->Mount(err));
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_UNRECOGNIZED_VOLUME));
}

TEST_F(FatCorrupt, RandomDamageNeverCrashesOrWritesOutside) {
  Build({12, 6000, 2, true, 64, ""}, {{"sub/a long file name.txt", Pattern(5000, 1)},
                                      {"sub/deeper/B.BIN", Pattern(9000, 2)},
                                      {"C.TXT", Pattern(300, 3)}});
  const auto pristine = mem_->Snapshot();
  // A fixed seed, and the standard fixes the generator's sequence, so a failing round comes back
  // on the next run.
  std::mt19937 rng(12345);
  // Byte offset 40 sectors into the data area. At two sectors a cluster that is 20 clusters, and
  // the files and folders built above need 17.
  std::uint64_t systemEnd = (layout_.volumeStart + layout_.firstDataSector + 40) * 512;
  for (int round = 0; round < 150; ++round) {
    auto bytes = pristine;
    for (int k = 0; k < 40; ++k) {
      // The extra 512 spares the boot sector, so the volume still mounts and the damage falls on
      // the FATs, the root and the first data clusters.
      std::uint64_t at = layout_.volumeStart * 512 + 512 + rng() % (systemEnd - layout_.volumeStart * 512 - 512);
      bytes[at] = static_cast<std::uint8_t>(rng());
    }
    std::memcpy(mem_->Data(), bytes.data(), bytes.size());
    vol_->DropCaches();
    DWORD err = 0;
    std::vector<std::string> stack = {""};
    std::vector<platform::FileInfo> list;
    // Walks by index because the list grows inside the loop. The cap of 50 ends the walk when a
    // damaged folder leads back to itself.
    for (std::size_t i = 0; i < stack.size() && i < 50; ++i) {
      // Failures are expected and not checked from here on; the round passes if nothing crashes or
      // hangs and the fence reports no write.
      if (!vol_->List(stack[i], list, err)) continue;
      for (auto& e : list) {
        std::string p = stack[i].empty() ? e.name : stack[i] + "/" + e.name;
        if (e.attributes & platform::kAttrDirectory) {
          stack.push_back(p);
          continue;
        }
        std::vector<std::uint8_t> got;
        ReadAll(*vol_, p, got, err);
        WriteAll(*vol_, p + "x", Pattern(700, round), err);
        // Odd rounds also free the possibly damaged chains; even rounds leave the files in place.
        if (round % 2) vol_->RemoveFile(p, err);
      }
    }
    vol_->MakeDirectory("made", err);
    std::uint64_t f, t;
    std::uint32_t b;
    vol_->FreeSpace(f, t, b, err);
  }
}

TEST_F(FatCorrupt, FullVolumeFailsCleanly) {
  Build({16, 8400, 1, false, 2048, ""}, {{"KEEP.TXT", Pattern(1000, 1)}});
  DWORD err = 0;
  // Made while there is room, so the folder owns its first cluster before the volume fills up.
  ASSERT_TRUE(vol_->MakeDirectory("dir", err));
  bool created;
  auto f = vol_->Open("filler.bin", true, CREATE_NEW, 0, created, err);
  ASSERT_TRUE(f);
  // 100000 bytes take up to 196 one-sector clusters, so the first loop can stop with some clusters
  // still free.
  std::vector<std::uint8_t> chunk = Pattern(100000, 2);
  std::uint64_t pos = 0;
  std::uint32_t done = 0;
  while (f->WriteAt(pos, chunk.data(), static_cast<std::uint32_t>(chunk.size()), done, err)) pos += done;
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(f->Size(), pos);  // the failed write changed nothing
  // Fill the last clusters with smaller writes.
  while (f->WriteAt(pos, chunk.data(), 512, done, err)) pos += done;
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_DISK_FULL));
  // Growing by 4096 bytes needs eight more clusters, wherever in its last cluster the file ends.
  EXPECT_FALSE(f->SetSize(pos + 4096, err));
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_DISK_FULL));
  f.reset();
  std::uint64_t freeBytes, total;
  std::uint32_t bpc;
  ASSERT_TRUE(vol_->FreeSpace(freeBytes, total, bpc, err));
  EXPECT_EQ(freeBytes, 0u);

  // A new folder needs a cluster of its own for its entries.
  EXPECT_FALSE(vol_->MakeDirectory("another", err));
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_DISK_FULL));
  // The new contents need ten clusters and the old 1000 bytes hold two, so giving those back is
  // not enough.
  EXPECT_FALSE(WriteAll(*vol_, "KEEP.TXT", Pattern(5000, 3), err));
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_DISK_FULL));
  // The folder's first cluster holds 16 entries; the 15th long name needs a second cluster.
  int made = 0;
  // The files stay empty and take no clusters, just folder slots. "entry number 0" has 14
  // characters, so it needs two long-name slots and a short one; after "." and ".." 14 slots are
  // left, room for four such names.
  for (; made < 40; ++made) {
    auto e = vol_->Open("dir/entry number " + std::to_string(made), true, CREATE_NEW, 0, created, err);
    if (!e) break;
  }
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_LT(made, 16);
  DWORD flushErr;
  // The snapshot is taken from memory below the volume, so pending changes have to be written down
  // first.
  ASSERT_TRUE(vol_->Flush(flushErr));
  WriteHostFile(dir_ / "check.img", mem_->Snapshot());
  ToolResult c = Fsck(dir_ / "check.img", spec_);
  // A failed call that left a half-made entry or a lost cluster behind would show here.
  EXPECT_EQ(c.status, 0) << c.output;
  EXPECT_EQ(FsckFreeBytes(c.output, bpc), 0u) << c.output;

  std::vector<std::uint8_t> got;
  ASSERT_TRUE(ReadAll(*vol_, "filler.bin", got, err));
  EXPECT_EQ(got.size(), pos);
  // Gives the clusters back, so the write that failed above now succeeds.
  ASSERT_TRUE(vol_->RemoveFile("filler.bin", err));
  ASSERT_TRUE(WriteAll(*vol_, "KEEP.TXT", Pattern(5000, 3), err));
}

TEST_F(FatCorrupt, FullRootDirectory) {
  // The last value gives the root 16 entries, and a fixed root cannot grow. The empty label leaves
  // all of them to files.
  Build({12, 4000, 1, false, 2048, "", 16}, {});
  DWORD err = 0;
  int made = 0;
  bool created;
  for (; made < 20; ++made)
    if (!vol_->Open("F" + std::to_string(made) + ".TXT", true, CREATE_NEW, 0, created, err)) break;
  // Names like F0.TXT fit 8.3 in capitals and take one slot each, so the 17th fails although
  // clusters are free.
  EXPECT_EQ(made, 16);
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_DISK_FULL));
  ASSERT_TRUE(vol_->RemoveFile("F3.TXT", err));
  EXPECT_FALSE(vol_->MakeDirectory("a long folder name", err));  // needs three slots, one is free
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_DISK_FULL));
  // Takes the one slot that F3.TXT left, which also shows that the failed long name did not use it
  // up.
  ASSERT_TRUE(vol_->MakeDirectory("SHORT", err));
  DWORD flushErr;
  ASSERT_TRUE(vol_->Flush(flushErr));
  WriteHostFile(dir_ / "check.img", mem_->Snapshot());
  ToolResult c = Fsck(dir_ / "check.img", spec_);
  EXPECT_EQ(c.status, 0) << c.output;
}

}  // namespace
