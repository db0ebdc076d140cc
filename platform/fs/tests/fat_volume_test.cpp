// Behaviour of the FAT file system as the Win32 file calls see it, on in-memory drives.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/fs/fat_time.h"
#include "platform/fs/fat_volume.h"
#include "platform/win/files.h"
#include "testing/fat_judges/fat_tools.h"

using namespace fattest;
using platform::FatVolume;
using platform::FileInfo;
using platform::FileStream;
using platform::MemoryBlockDevice;

namespace {

// Fixture that builds a freshly formatted drive in memory for its test. The tests work on three
// levels: vol_ through its calls, dev_ through raw bytes or sectors, and the host tools through
// snapshots written into dir_.
class FatVolumeTest : public ::testing::Test {
 protected:
  // FAT16 with 2 sectors per cluster, so a cluster is 1 KiB. The free-space sums in the tests
  // below depend on that size.
  void SetUp() override { Format({16, 16384, 2, false, 2048, "BOTH"}); }

  // Reads the image file into memory, so the tests change dev_ and leave v.img as it was made. The
  // volume gets a plain pointer to clock_; clock_ is declared before vol_ and therefore outlives
  // the fixture's reference to the volume.
  void Format(const ImageLayout& shape) {
    spec_ = shape;
    MakeImage(dir_ / "v.img", shape);
    dev_ = std::make_shared<MemoryBlockDevice>(ReadHostFile(dir_ / "v.img"));
    platform::FatVolumeOptions o;
    o.clock = &clock_;
    vol_ = FatVolume::Create(dev_, o);
  }

  // fsck.fat -n on the drive as it is now.
  ToolResult Check() {
    DWORD err;
    // Snapshot copies what the device holds, so changes still kept by the volume have to be
    // flushed first or fsck would judge an older state.
    EXPECT_TRUE(vol_->Flush(err));
    WriteHostFile(dir_ / "check.img", dev_->Snapshot());
    return Fsck(dir_ / "check.img", spec_);
  }

  // Returns null on failure with the reason in err. The created flag is copied out on failure too,
  // so a caller can check that a refused open reports false.
  std::unique_ptr<FileStream> Open(const std::string& path, bool write, DWORD disposition, DWORD& err,
                                   bool* created = nullptr) {
    bool c = false;
    auto f = vol_->Open(path, write, disposition, 0, c, err);
    if (created) *created = c;
    return f;
  }

  // Returns the free bytes and drops the total and the third value, which the FSInfo test further
  // down uses as the cluster size in bytes.
  std::uint64_t FreeBytes() {
    std::uint64_t f = 0, t = 0;
    std::uint32_t b = 0;
    DWORD err;
    EXPECT_TRUE(vol_->FreeSpace(f, t, b, err));
    return f;
  }

  TempDir dir_;
  // Has to describe what dev_ holds at the moment, because Check passes it to fsck. A test that
  // puts another volume on the drive must update it before calling Check.
  ImageLayout spec_;
  platform::Clock clock_;
  std::shared_ptr<MemoryBlockDevice> dev_;
  std::shared_ptr<FatVolume> vol_;
};

TEST_F(FatVolumeTest, DispositionsAndOpenErrors) {
  DWORD err = 0;
  ASSERT_TRUE(WriteAll(*vol_, "exists.txt", Pattern(100, 1), err));
  ASSERT_TRUE(vol_->MakeDirectory("dir", err));
  ASSERT_TRUE(WriteAll(*vol_, "ro.txt", Pattern(10, 2), err));
  ASSERT_TRUE(vol_->SetAttributes("ro.txt", FILE_ATTRIBUTE_READONLY, err));

  // The rows share one volume. The same name in other letter case finds the existing file, so
  // OPEN_ALWAYS on EXISTS.TXT creates nothing. A missing folder or a file used as a folder gives
  // the path error, a missing last name the file error. 9 lies outside the Win32 dispositions,
  // which run from 1 to 5.
  struct Row {
    const char* path;
    bool write;
    DWORD disposition;
    DWORD err;  // 0: opens
    bool created;
  } rows[] = {
      {"exists.txt", false, CREATE_NEW, ERROR_FILE_EXISTS, false},
      {"missing.txt", false, OPEN_EXISTING, ERROR_FILE_NOT_FOUND, false},
      {"missing.txt", true, TRUNCATE_EXISTING, ERROR_FILE_NOT_FOUND, false},
      {"nodir/x.txt", true, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND, false},
      {"exists.txt/x.txt", false, OPEN_EXISTING, ERROR_PATH_NOT_FOUND, false},
      {"dir", false, OPEN_EXISTING, ERROR_ACCESS_DENIED, false},
      {"ro.txt", true, OPEN_EXISTING, ERROR_ACCESS_DENIED, false},
      {"ro.txt", false, OPEN_EXISTING, 0, false},
      {"bad?name.txt", true, CREATE_NEW, ERROR_INVALID_NAME, false},
      {"EXISTS.TXT", false, OPEN_ALWAYS, 0, false},
      {"dir/new.txt", true, OPEN_ALWAYS, 0, true},
      {"exists.txt", false, 9, ERROR_INVALID_PARAMETER, false},
  };
  for (const auto& r : rows) {
    bool created = false;
    // Cleared before the open so that a code left by the previous row cannot satisfy the
    // comparison.
    err = 0;
    auto f = Open(r.path, r.write, r.disposition, err, &created);
    EXPECT_EQ(f != nullptr, r.err == 0) << r.path;
    EXPECT_EQ(err, r.err) << r.path;
    EXPECT_EQ(created, r.created) << r.path;
  }
  // CREATE_ALWAYS on an existing file empties it; a read-only stream cannot write.
  auto f = Open("exists.txt", true, CREATE_ALWAYS, err);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Size(), 0u);
  // The writing stream is closed here so that the next one is opened on a file nobody else holds.
  f.reset();
  auto r = Open("exists.txt", false, OPEN_EXISTING, err);
  std::uint32_t done = 0;
  EXPECT_FALSE(r->WriteAt(0, "x", 1, done, err));
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Setting the size counts as a write, so a stream opened for reading refuses it as well.
  EXPECT_FALSE(r->SetSize(5, err));
  r.reset();
  EXPECT_EQ(Check().status, 0);
}

TEST_F(FatVolumeTest, SameFileOpenTwiceSharesItsState) {
  DWORD err = 0;
  auto a = Open("shared.bin", true, CREATE_NEW, err);
  // Differs from the first name only in case, so both streams must end up on the same open file.
  auto b = Open("SHARED.BIN", false, OPEN_EXISTING, err);
  ASSERT_TRUE(a && b);
  auto data = Pattern(10000, 3);
  std::uint32_t done = 0;
  ASSERT_TRUE(a->WriteAt(0, data.data(), static_cast<std::uint32_t>(data.size()), done, err));
  // The size seen through b comes from the shared state: b was opened while the file was empty and
  // has not been reopened.
  EXPECT_EQ(b->Size(), 10000u);
  std::vector<std::uint8_t> got(10000);
  ASSERT_TRUE(b->ReadAt(0, got.data(), 10000, done, err));
  EXPECT_EQ(done, 10000u);
  EXPECT_EQ(got, data);
  FileInfo info;
  ASSERT_TRUE(vol_->Stat("shared.bin", info, err));
  EXPECT_EQ(info.size, 10000u);  // before any close
  // Counts open files, not streams: a and b together make one.
  EXPECT_EQ(vol_->OpenFileCount(), 1u);
  a.reset();
  // With a closed, b keeps the file open. The read starts 10 bytes before the end of 10000 and
  // asks for 100, so it succeeds with a short count of 10.
  ASSERT_TRUE(b->ReadAt(9990, got.data(), 100, done, err));
  EXPECT_EQ(done, 10u);
  // Starting past the end is no error either: the call succeeds and reports 0 bytes.
  ASSERT_TRUE(b->ReadAt(20000, got.data(), 100, done, err));
  EXPECT_EQ(done, 0u);
  b.reset();
  EXPECT_EQ(vol_->OpenFileCount(), 0u);
  EXPECT_EQ(Check().status, 0);
}

TEST_F(FatVolumeTest, GapsReadAsZerosAndSizeChangesFreeClusters) {
  DWORD err = 0;
  std::uint64_t free0 = FreeBytes();
  auto f = Open("sparse.bin", true, CREATE_NEW, err);
  std::uint32_t done = 0;
  ASSERT_TRUE(f->WriteAt(0, Pattern(3000, 4).data(), 3000, done, err));
  // Shrinking to 100 keeps the first cluster, whose bytes from 100 to 1023 were filled by the
  // write above. Growing the file again must not bring them back.
  ASSERT_TRUE(f->SetSize(100, err));
  // Writes beyond the end, which leaves a gap from 100 to 4999. Part of it lies in the kept
  // cluster and part in newly taken ones, and both parts have to read as zeros.
  ASSERT_TRUE(f->WriteAt(5000, "tail", 4, done, err));
  EXPECT_EQ(f->Size(), 5004u);
  std::vector<std::uint8_t> got(5004);
  ASSERT_TRUE(f->ReadAt(0, got.data(), 5004, done, err));
  auto head = Pattern(3000, 4);
  EXPECT_TRUE(std::equal(head.begin(), head.begin() + 100, got.begin()));
  EXPECT_TRUE(std::all_of(got.begin() + 100, got.begin() + 5000, [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(std::memcmp(got.data() + 5000, "tail", 4), 0);
  // FAT has no sparse files, so the gap takes space like data: 5004 bytes round up to five
  // clusters, 5120 bytes.
  EXPECT_EQ(FreeBytes(), free0 - 5 * 1024);  // 5004 bytes in 1 KiB clusters
  ASSERT_TRUE(f->SetSize(20000, err));
  // got still begins with the head of the pattern from the earlier read, so zeros there can only
  // come from this one.
  ASSERT_TRUE(f->ReadAt(19990, got.data(), 10, done, err));
  EXPECT_TRUE(std::all_of(got.begin(), got.begin() + 10, [](std::uint8_t b) { return b == 0; }));
  ASSERT_TRUE(f->SetSize(0, err));
  f.reset();
  // The file still exists with size 0, yet the free space is back to the start: an empty file owns
  // no cluster, and a FAT16 root directory lies in a fixed area outside the clusters.
  EXPECT_EQ(FreeBytes(), free0);
  FileInfo info;
  ASSERT_TRUE(vol_->Stat("sparse.bin", info, err));
  EXPECT_EQ(info.size, 0u);
  EXPECT_EQ(Check().status, 0);
}

TEST_F(FatVolumeTest, RenameAndMove) {
  DWORD err = 0;
  ASSERT_TRUE(vol_->MakeDirectory("A", err));
  ASSERT_TRUE(vol_->MakeDirectory("A/Inner Folder", err));
  ASSERT_TRUE(vol_->MakeDirectory("B", err));
  ASSERT_TRUE(WriteAll(*vol_, "A/Inner Folder/file.txt", Pattern(700, 5), err));
  ASSERT_TRUE(WriteAll(*vol_, "B/other.txt", Pattern(10, 6), err));

  // Moving a folder below itself would cut the whole branch off from the root, so it is refused.
  EXPECT_FALSE(vol_->Rename("A", "A/Inner Folder/A2", err));
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(vol_->Rename("missing", "x", err));
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The target exists under another letter case, and Rename does not replace an existing entry.
  EXPECT_FALSE(vol_->Rename("B/other.txt", "A/Inner Folder/FILE.TXT", err));
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_ALREADY_EXISTS));

  // A folder moves with its tree; a name changes only in case.
  ASSERT_TRUE(vol_->Rename("A/Inner Folder", "B/Moved Folder", err)) << err;
  // Here the new name finds the file being renamed, which must not be taken for a collision as in
  // the refused case above.
  ASSERT_TRUE(vol_->Rename("B/other.txt", "B/OTHER.txt", err)) << err;
  std::vector<std::uint8_t> got;
  ASSERT_TRUE(ReadAll(*vol_, "b/moved folder/file.txt", got, err));
  EXPECT_EQ(got, Pattern(700, 5));
  std::vector<FileInfo> list;
  ASSERT_TRUE(vol_->List("B", list, err));
  // The "." and ".." entries that a FAT subfolder holds on the drive are left out of the listing.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Moved Folder");
  EXPECT_EQ(list[1].name, "OTHER.txt");  // case-only rename: new entry first, then the old one goes
  // list still holds the two entries of B, so the empty result also shows that List replaces the
  // old content instead of adding to it.
  ASSERT_TRUE(vol_->List("A", list, err));
  EXPECT_TRUE(list.empty());

  // An open file keeps working under its new name.
  auto f = Open("B/OTHER.txt", true, OPEN_EXISTING, err);
  // The rename also moves the file from B to the root, so the open stream has to follow its
  // directory entry into another folder.
  ASSERT_TRUE(vol_->Rename("B/OTHER.txt", "renamed while open.txt", err));
  std::uint32_t done = 0;
  ASSERT_TRUE(f->WriteAt(10, "more", 4, done, err));
  // The write grew the file from 10 to 14 bytes. After this close the new size must be found under
  // the new name.
  f.reset();
  ASSERT_TRUE(ReadAll(*vol_, "renamed while open.txt", got, err));
  EXPECT_EQ(got.size(), 14u);

  ToolResult c = Check();  // ".." of the moved folder points at its new parent
  EXPECT_EQ(c.status, 0) << c.output;
}

TEST_F(FatVolumeTest, DeleteRules) {
  DWORD err = 0;
  std::uint64_t free0 = FreeBytes();
  ASSERT_TRUE(vol_->MakeDirectory("full", err));
  ASSERT_TRUE(WriteAll(*vol_, "full/f.bin", Pattern(5000, 7), err));
  ASSERT_TRUE(WriteAll(*vol_, "ro.txt", Pattern(5, 7), err));
  ASSERT_TRUE(vol_->SetAttributes("ro.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, err));
  FileInfo info;
  ASSERT_TRUE(vol_->Stat("ro.txt", info, err));
  // Compares the whole value, so an extra attribute such as the archive bit would fail here.
  EXPECT_EQ(info.attributes, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));

  // dir chooses RemoveDirectory over RemoveFile. Using the wrong call has its own code in each
  // direction: access denied for a folder given to RemoveFile, ERROR_DIRECTORY for a file given to
  // RemoveDirectory. The empty path is the root, which cannot be removed.
  struct Row {
    bool dir;
    const char* path;
    DWORD err;
  } rows[] = {
      {false, "ro.txt", ERROR_ACCESS_DENIED},     {false, "full", ERROR_ACCESS_DENIED},
      {true, "full", ERROR_DIR_NOT_EMPTY},        {true, "full/f.bin", ERROR_DIRECTORY},
      {false, "nothere", ERROR_FILE_NOT_FOUND},   {false, "no/where", ERROR_PATH_NOT_FOUND},
      {true, "", ERROR_ACCESS_DENIED},
  };
  for (const auto& r : rows) {
    EXPECT_FALSE(r.dir ? vol_->RemoveDirectory(r.path, err) : vol_->RemoveFile(r.path, err)) << r.path;
    EXPECT_EQ(err, r.err) << r.path;
  }
  {
    // A stream opened just for reading is enough to block the delete. It closes at the end of this
    // block, which lets the later RemoveFile succeed.
    auto f = Open("full/f.bin", false, OPEN_EXISTING, err);
    EXPECT_FALSE(vol_->RemoveFile("full/f.bin", err));
    EXPECT_EQ(err, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  ASSERT_TRUE(vol_->SetAttributes("ro.txt", FILE_ATTRIBUTE_NORMAL, err));
  ASSERT_TRUE(vol_->RemoveFile("ro.txt", err));
  // The file has to go before its folder, since a folder that still has entries is refused.
  ASSERT_TRUE(vol_->RemoveFile("full/f.bin", err));
  ASSERT_TRUE(vol_->RemoveDirectory("full", err));
  // Seven clusters come back: five for the 5000 bytes of f.bin, one for the 5 bytes of ro.txt and
  // one for the folder itself.
  EXPECT_EQ(FreeBytes(), free0);
  EXPECT_FALSE(vol_->Stat("full", info, err));
  EXPECT_EQ(Check().status, 0);
}

TEST_F(FatVolumeTest, TimesFollowTheMachineClock) {
  // FAT keeps write times in steps of two seconds. The even 58 survives that, so the FILETIME can
  // be compared exactly.
  clock_.SetWallStart(1797172258000LL, true);  // 2026-12-13 14:30:58 UTC
  // Pulls the two views apart: Stat must still give the UTC instant, while the entry on the drive
  // holds a time two hours later.
  clock_.SetUtcOffsetMinutes(120);
  DWORD err = 0;
  ASSERT_TRUE(WriteAll(*vol_, "t.txt", Pattern(1, 1), err));
  FileInfo info;
  ASSERT_TRUE(vol_->Stat("t.txt", info, err));
  FILETIME want = platform::fat::UnixMsToFileTime(1797172258000LL);
  EXPECT_EQ(info.writeTime.dwLowDateTime, want.dwLowDateTime);
  EXPECT_EQ(info.writeTime.dwHighDateTime, want.dwHighDateTime);
  EXPECT_EQ(info.creationTime.dwLowDateTime, want.dwLowDateTime);
  // On the drive: local time, 16:30:58.
  ToolResult d = Mtools("mdir", dir_ / "check.img", spec_, "");
  WriteHostFile(dir_ / "check.img", dev_->Snapshot());
  d = Mtools("mdir", dir_ / "check.img", spec_, "::/");
  EXPECT_NE(d.output.find("2026-12-13  16:30"), std::string::npos) << d.output;

  auto f = Open("t.txt", true, OPEN_EXISTING, err);
  FILETIME older = platform::fat::UnixMsToFileTime(1600000000000LL);
  ASSERT_TRUE(f->SetTimes(nullptr, nullptr, &older, err));
  f.reset();
  ASSERT_TRUE(vol_->Stat("t.txt", info, err));
  // The set time has to survive the close of a writable stream. One step of the high word is about
  // 429 seconds, which is coarse but easily separates 2020 from 2026.
  EXPECT_EQ(info.writeTime.dwHighDateTime, older.dwHighDateTime);
}

TEST_F(FatVolumeTest, LabelFromRootEntryElseBootSector) {
  DWORD err = 0;
  std::string label, fs;
  DWORD serial, maxLen, flags;
  ASSERT_TRUE(vol_->VolumeInformation(label, serial, fs, maxLen, flags, err));
  EXPECT_EQ(label, "BOTH");
  EXPECT_EQ(maxLen, 255u);
  platform::fat::Layout l;
  ASSERT_TRUE(vol_->Layout(l, err));
  // Points straight into the device's memory, so the edits below bypass the volume and whatever it
  // has cached.
  std::uint8_t* root = dev_->Data() + std::size_t{l.rootDirStart} * 512;
  // Byte 11 of a directory entry holds its attributes, and 0x08 marks the volume label. The edits
  // below rely on the label being the first root entry.
  ASSERT_EQ(root[11], 0x08);
  // The name field is 11 bytes, padded with spaces and without a terminator. The padding must be
  // gone from the label that is returned.
  std::memcpy(root, "ROOT ONLY  ", 11);
  vol_->DropCaches();
  ASSERT_TRUE(vol_->VolumeInformation(label, serial, fs, maxLen, flags, err));
  EXPECT_EQ(label, "ROOT ONLY");
  // 0xE5 as the first byte marks the entry as deleted, so the answer falls back to the label in
  // the boot sector, which was not touched.
  root[0] = 0xE5;
  vol_->DropCaches();
  ASSERT_TRUE(vol_->VolumeInformation(label, serial, fs, maxLen, flags, err));
  EXPECT_EQ(label, "BOTH");
}

TEST_F(FatVolumeTest, DropCachesSeesRawRewritesAndStopsOpenFiles) {
  DWORD err = 0;
  ASSERT_TRUE(WriteAll(*vol_, "before.txt", Pattern(10, 1), err));
  auto open = Open("before.txt", true, OPEN_EXISTING, err);
  ASSERT_TRUE(open);
  // The tool formats the drive with raw sector writes: another volume takes its place.
  TempDir other;
  // Differs from the first volume in FAT type and cluster size, so leftovers of the old layout
  // could not pass for the new one.
  ImageLayout shape{12, 8192, 4, false, 2048, "AFTER"};
  MakeImage(other / "o.img", shape);
  WriteHostFile(other / "after.img", Pattern(3000, 9));
  ASSERT_EQ(Mtools("mcopy", other / "o.img", shape, Quote(other / "after.img") + " ::/").status, 0);
  auto bytes = ReadHostFile(other / "o.img");
  ASSERT_TRUE(dev_->WriteSectors(0, static_cast<std::uint32_t>(bytes.size() / 512), bytes.data(), err));
  vol_->DropCaches();

  std::uint32_t done = 0;
  EXPECT_FALSE(open->WriteAt(0, "x", 1, done, err));
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_NOT_READY));
  open.reset();  // closing writes nothing back to the new volume
  std::vector<FileInfo> list;
  ASSERT_TRUE(vol_->List("", list, err));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "after.img");
  platform::fat::Layout l;
  ASSERT_TRUE(vol_->Layout(l, err));
  EXPECT_EQ(l.type, platform::fat::FatType::Fat12);
  // From here on the drive has the new layout, and Check must judge it by that.
  spec_ = shape;
  EXPECT_EQ(Check().status, 0);
}

}  // namespace

namespace {

TEST(FatFsInfo, HonouredWhenValidRecomputedOtherwise) {
  TempDir dir;
  // One sector per cluster gives close to 70000 clusters, above the 65524 where FAT16 ends.
  ImageLayout shape{32, 70000, 1, false, 2048, ""};
  MakeImage(dir / "v.img", shape);
  auto dev = std::make_shared<MemoryBlockDevice>(ReadHostFile(dir / "v.img"));
  auto vol = FatVolume::Create(dev);
  platform::fat::Layout l;
  DWORD err = 0;
  ASSERT_TRUE(vol->Layout(l, err));
  // Stays valid for direct edits of the FSInfo sector. Offset 488 in it is the count of free
  // clusters, and DropCaches after an edit makes the volume read it again.
  std::uint8_t* info = dev->Data() + std::size_t{l.fsInfoSector} * 512;
  const std::uint32_t realFree = l.clusterCount - 1;  // the root's cluster
  auto freeClusters = [&] {
    std::uint64_t f = 0, t = 0;
    std::uint32_t b = 0;
    EXPECT_TRUE(vol->FreeSpace(f, t, b, err));
    // Free bytes divided by the cluster size, to compare with the counts in FSInfo, which are in
    // clusters.
    return f / b;
  };
  EXPECT_EQ(freeClusters(), realFree);

  platform::fat::PutLe32(info + 488, 1000);  // valid but stale: believed, as Windows does
  vol->DropCaches();
  EXPECT_EQ(freeClusters(), 1000u);

  // 0xFFFFFFFF is the standard mark for an unknown count, and the other value is larger than the
  // volume. In both cases the count has to come from the FAT itself.
  for (std::uint32_t bad : {0xFFFFFFFFu, l.clusterCount + 1}) {
    platform::fat::PutLe32(info + 488, bad);
    vol->DropCaches();
    EXPECT_EQ(freeClusters(), realFree);
  }
  // Puts the believable count back first, so that getting realFree below can only be due to the
  // broken signature.
  platform::fat::PutLe32(info + 488, 1000);
  info[0] = 'X';  // broken signature
  vol->DropCaches();
  EXPECT_EQ(freeClusters(), realFree);
  info[0] = 'R';
  platform::fat::PutLe32(info + 488, 0xFFFFFFFFu);
  vol->DropCaches();

  // Writing with an unknown count leaves a correct one behind.
  EXPECT_EQ(freeClusters(), realFree);
  ASSERT_TRUE(WriteAll(*vol, "file.bin", Pattern(10000, 1), err));
  ASSERT_TRUE(vol->Flush(err));
  // 10000 bytes need 20 clusters of 512 bytes. The directory entry fits into the cluster the root
  // already has, so nothing else is taken.
  EXPECT_EQ(platform::fat::Le32(info + 488), realFree - 20);
  WriteHostFile(dir / "check.img", dev->Snapshot());
  ToolResult c = Fsck(dir / "check.img", shape);
  EXPECT_EQ(c.status, 0) << c.output;
}

}  // namespace

namespace {

TEST(FatThreads, FilesWrittenFromSeveralThreadsAtOnce) {
  TempDir dir;
  ImageLayout shape{16, 40000, 4, false, 2048, ""};
  MakeImage(dir / "v.img", shape);
  auto dev = std::make_shared<MemoryBlockDevice>(ReadHostFile(dir / "v.img"));
  auto vol = FatVolume::Create(dev);
  std::vector<std::thread> threads;
  // t is captured by value because the loop goes on changing it while the threads run; the volume
  // is shared by reference.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      DWORD err = 0;
      std::string name = "thread " + std::to_string(t) + ".bin";
      EXPECT_TRUE(WriteAll(*vol, name, Pattern(1500000, t), err, 4096)) << err;
    });
  for (auto& th : threads) th.join();
  DWORD err = 0;
  for (int t = 0; t < 4; ++t) {
    std::vector<std::uint8_t> got;
    // Every thread wrote its own pattern, so a cluster given to two files at once would show up as
    // wrong content here.
    ASSERT_TRUE(ReadAll(*vol, "thread " + std::to_string(t) + ".bin", got, err));
    EXPECT_TRUE(got == Pattern(1500000, t)) << t;
  }
  ASSERT_TRUE(vol->Flush(err));
  WriteHostFile(dir / "check.img", dev->Snapshot());
  ToolResult c = Fsck(dir / "check.img", shape);
  EXPECT_EQ(c.status, 0) << c.output;
}

}  // namespace
