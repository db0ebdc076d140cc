// The Win32 file calls on a drive letter served by the FAT layer, judged with fsck.fat and mtools.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "platform/fs/fat_volume.h"
#include "platform/machine/machine_select.h"
#include "platform/win/files.h"
#include "testing/fat_judges/fat_tools.h"

using namespace fattest;

namespace {

// Mounts an in-memory FAT volume as E: on a machine made for the test. The Win32 calls reach it by
// drive letter, while vol_ and dev_ stay at hand for flushing and taking snapshots.
class FatWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeImage(dir_ / "e.img", spec_);
    dev_ = std::make_shared<platform::MemoryBlockDevice>(ReadHostFile(dir_ / "e.img"));
    vol_ = platform::FatVolume::Create(dev_);
    machine_.machine().MountDrive('E', vol_);
    // The volume is created without a clock option, and the write time found in the listing below
    // must still be this one.
    machine_.machine().clock().SetWallStart(1797172258000LL, true);  // 2026-12-13 14:30:58 UTC
  }

  ToolResult Check() {
    DWORD err;
    // Brings the device up to date before the snapshot. The check.img written here is also what
    // the mtools calls read afterwards.
    EXPECT_TRUE(vol_->Flush(err));
    WriteHostFile(dir_ / "check.img", dev_->Snapshot());
    return Fsck(dir_ / "check.img", spec_);
  }

  TempDir dir_;
  ImageLayout spec_{16, 20480, 4, true, 2048, "QVDRIVE"};  // 2 KiB clusters
  platform::ScopedMachine machine_;
  std::shared_ptr<platform::MemoryBlockDevice> dev_;
  std::shared_ptr<platform::FatVolume> vol_;
};

TEST_F(FatWin32, FileTestStepsOnADriveLetter) {
  EXPECT_EQ(GetDriveType("E:\\"), static_cast<UINT>(DRIVE_REMOVABLE));
  // Bit 0 stands for A:, so E: is bit 4, mask 0x10.
  EXPECT_TRUE(GetLogicalDrives() & (1u << ('E' - 'A')));
  char label[32] = {}, fsName[16] = {};
  DWORD serial = 0, maxLen = 0, flags = 0;
  ASSERT_TRUE(GetVolumeInformation("E:\\", label, sizeof label, &serial, &maxLen, &flags, fsName, sizeof fsName));
  EXPECT_STREQ(label, "QVDRIVE");
  EXPECT_STREQ(fsName, "FAT");
  EXPECT_EQ(serial, 0x12345678u);

  ULARGE_INTEGER freeBefore{}, total{}, totalFree{};
  ASSERT_TRUE(GetDiskFreeSpaceEx("E:\\", &freeBefore, &total, &totalFree));

  ASSERT_TRUE(CreateDirectory("E:\\Test Folder", nullptr));
  EXPECT_FALSE(CreateDirectory("E:\\test folder", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  HANDLE h = CreateFile("E:\\Test Folder\\MyFile1.DAT", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                        CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The 5 odd bytes make the last sector and cluster partly filled, so rounding and the exact file
  // size are tested too.
  auto data = Pattern(3 * 1024 * 1024 + 5, 11);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &done, nullptr));
  EXPECT_EQ(done, data.size());
  // Writing left the file pointer at the end, so it is moved back before the read.
  ASSERT_EQ(SetFilePointer(h, 1000, nullptr, FILE_BEGIN), 1000u);
  std::vector<std::uint8_t> back(5000);
  ASSERT_TRUE(ReadFile(h, back.data(), 5000, &done, nullptr));
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 1000));
  EXPECT_EQ(GetFileSize(h, nullptr), data.size());
  ASSERT_TRUE(CloseHandle(h));

  ULARGE_INTEGER freeAfter{};
  ASSERT_TRUE(GetDiskFreeSpaceEx("E:\\", &freeAfter, nullptr, nullptr));
  // 3145733 bytes round up to 1537 clusters; with one for the folder that makes 1538 clusters, or
  // 3149824 bytes.
  EXPECT_EQ(freeBefore.QuadPart - freeAfter.QuadPart, (data.size() + 2047) / 2048 * 2048 + 2048);  // + folder cluster

  // Copy in and out, rename, attributes, listing.
  WriteHostFile(dir_ / "host.txt", Pattern(777, 12));
  std::string hostPath = dir_ / "host.txt";
  // One path is on the host and the other on E:, so the copy crosses two file systems. FALSE lets
  // it replace an existing target.
  ASSERT_TRUE(CopyFile(hostPath.c_str(), "E:\\Test Folder\\copied from the host.txt", FALSE));
  ASSERT_TRUE(MoveFile("E:\\Test Folder\\copied from the host.txt", "E:\\moved.txt"));
  ASSERT_TRUE(SetFileAttributes("E:\\moved.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(GetFileAttributes("E:\\MOVED.TXT"), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  std::string hostBack = dir_ / "back.txt";
  ASSERT_TRUE(CopyFile("E:\\moved.txt", hostBack.c_str(), FALSE));
  EXPECT_EQ(ReadHostFile(hostBack), Pattern(777, 12));

  WIN32_FIND_DATA fd{};
  HANDLE find = FindFirstFile("E:\\Test Folder\\*.*", &fd);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  std::set<std::string> names;
  std::string alias;
  do {
    names.insert(fd.cFileName);
    if (std::string(fd.cFileName) == "MyFile1.DAT") {
      alias = fd.cAlternateFileName;
      EXPECT_EQ(fd.nFileSizeLow, data.size());
      FILETIME want = {0, 0};
      // Converts Unix milliseconds to FILETIME: 116444736000000000 is the distance from 1601 to
      // 1970 in units of 100 ns, and a millisecond has 10000 of them. The casts below split the
      // sum into its two halves.
      std::uint64_t t = 116444736000000000ull + 1797172258000ull * 10000;
      want.dwLowDateTime = static_cast<DWORD>(t);
      want.dwHighDateTime = static_cast<DWORD>(t >> 32);
      EXPECT_EQ(fd.ftLastWriteTime.dwLowDateTime, want.dwLowDateTime);
      EXPECT_EQ(fd.ftLastWriteTime.dwHighDateTime, want.dwHighDateTime);
    }
  } while (FindNextFile(find, &fd));
  // Tells a normal end of the listing from a failure, and is read before FindClose can change the
  // last error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  FindClose(find);
  // Unlike the volume's own List, the Win32 search returns "." and ".." in a subfolder. The file
  // moved to the root must be gone from here.
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "MyFile1.DAT"}));
  // The name fits the 8.3 form except for its lower-case letters, so the short name is the same in
  // capitals, without a "~1" tail.
  EXPECT_EQ(alias, "MYFILE1.DAT");

  ToolResult c = Check();
  EXPECT_EQ(c.status, 0) << c.output;
  std::string out = dir_ / "MyFile1.DAT";
  // Reads the file with an independent tool, so an error that reading and writing have in common
  // cannot hide.
  ToolResult r = Mtools("mcopy", dir_ / "check.img", spec_, "-n '::/Test Folder/MyFile1.DAT' " + Quote(out));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(ReadHostFile(out) == data);
  ToolResult attrs = Mtools("mattrib", dir_ / "check.img", spec_, "::/moved.txt");
  EXPECT_NE(attrs.output.find("A   H"), std::string::npos) << attrs.output;

  // Clean-up calls leave the volume as it was.
  ASSERT_TRUE(DeleteFile("E:\\Test Folder\\MyFile1.DAT"));
  // The root cannot be removed, and the attempt must leave the volume usable for the calls that
  // follow.
  EXPECT_FALSE(RemoveDirectory("E:\\"));
  ASSERT_TRUE(RemoveDirectory("E:\\Test Folder"));
  ASSERT_TRUE(SetFileAttributes("E:\\moved.txt", FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(DeleteFile("E:\\moved.txt"));
  ASSERT_TRUE(GetDiskFreeSpaceEx("E:\\", &freeAfter, nullptr, nullptr));
  // Both files and the folder are gone, so the clusters they held must all be free again.
  EXPECT_EQ(freeAfter.QuadPart, freeBefore.QuadPart);
  EXPECT_EQ(Check().status, 0);
}

TEST_F(FatWin32, FullDriveAnswersDiskFull) {
  ULARGE_INTEGER freeBytes{};
  ASSERT_TRUE(GetDiskFreeSpaceEx("E:\\", &freeBytes, nullptr, nullptr));
  HANDLE h = CreateFile("E:\\fill.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<std::uint8_t> chunk(1 << 20, 0x5A);
  DWORD done = 0;
  std::uint64_t written = 0;
  while (WriteFile(h, chunk.data(), static_cast<DWORD>(chunk.size()), &done, nullptr)) written += done;
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  // A chunk that does not fit adds nothing to the total, so it is the free space rounded down to
  // whole chunks: 9.9 MiB free would give 9 MiB.
  EXPECT_EQ(written, freeBytes.QuadPart / chunk.size() * chunk.size());
  ASSERT_TRUE(CloseHandle(h));
  // The refused write must not leave clusters marked as used that belong to no file, which fsck
  // would report.
  ToolResult c = Check();
  EXPECT_EQ(c.status, 0) << c.output;
}

}  // namespace
