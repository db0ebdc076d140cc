/*
 * Tests the device object behind a volume handle: its control codes for device number, geometry,
 * lock, unlock and dismount, and the forwarding of a code to the disk object. The fixture gives
 * the file system and the device factory the same in-memory disk, so raw sector writes change the
 * drive underneath the mounted volume. The tests send codes through a handle, overwrite the drive,
 * then read the label or a file through the file system to see which volume it believes in. The
 * new volume is looked at after an unlock or a dismount, which makes the file system drop what it
 * had cached.
 */
#include "platform/dev/volume_device.h"

#include <gtest/gtest.h>

#include "platform/fs/fat_volume.h"
#include "platform/win/files.h"
#include "testing/fat_judges/fat_tools.h"

using namespace fattest;
using namespace platform;

namespace {

// Stands in for the disk object and records the last code it received, which shows whether a
// request was forwarded.
struct DiskProbe : KernelObject {
  DWORD lastCode = 0;
  const char* TypeName() const override { return "probe"; }
  BOOL Ioctl(DWORD code, void*, DWORD, void*, DWORD, DWORD* returned, OVERLAPPED*) override {
    lastCode = code;
    if (returned) *returned = 7;
    return TRUE;
  }
};

class VolumeDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeImage(dir_ / "a.img", {16, 16384, 2, true, 2048, "FIRST"});
    // Another FAT type and cluster size than the first image, so state kept from the first volume
    // would not fit it.
    ImageLayout other{12, 16384, 8, false, 2048, "SECOND"};
    MakeImage(dir_ / "b.img", other);
    WriteHostFile(dir_ / "second.txt", Pattern(100, 2));
    ASSERT_EQ(Mtools("mcopy", dir_ / "b.img", other, Quote(dir_ / "second.txt") + " ::/").status, 0);
    disk_ = std::make_shared<MemoryBlockDevice>(ReadHostFile(dir_ / "a.img"));
    fs_ = FatVolume::Create(disk_);
    VolumeDeviceConfig config;
    config.fs = fs_;
    config.number = STORAGE_DEVICE_NUMBER{FILE_DEVICE_DISK, 4, 1};
    config.disk = disk_;
    // Returns the same probe for every open, so the test can inspect it through probe_.
    config.diskObject = [this](DWORD, DWORD, DWORD, DWORD&) { return probe_; };
    factory_ = MakeVolumeDeviceFactory(config);
  }

  // The sharing flags let two handles be open on the volume at once, which the lock test needs.
  HANDLE OpenVolume(DWORD access = GENERIC_READ | GENERIC_WRITE) {
    DWORD err = 0;
    auto object = factory_(access, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, err);
    EXPECT_TRUE(object);
    return RegisterHandle(object);
  }

  // Calls Ioctl on the object behind the handle directly and drops the returned byte count;
  // failures are read with GetLastError.
  BOOL Call(HANDLE h, DWORD code, void* out = nullptr, DWORD outSize = 0) {
    DWORD returned = 0;
    return LookupHandle(h)->Ioctl(code, nullptr, 0, out, outSize, &returned, nullptr);
  }

  // The tool overwrites the drive with another volume while it holds the lock.
  void FormatRaw() {
    auto bytes = ReadHostFile(dir_ / "b.img");
    DWORD err;
    ASSERT_TRUE(disk_->WriteSectors(0, static_cast<std::uint32_t>(bytes.size() / 512), bytes.data(), err));
  }

  std::string Label() {
    std::string label, fsName;
    DWORD serial, maxLen, flags, err;
    EXPECT_TRUE(fs_->VolumeInformation(label, serial, fsName, maxLen, flags, err));
    return label;
  }

  TempDir dir_;
  std::shared_ptr<MemoryBlockDevice> disk_;
  std::shared_ptr<FatVolume> fs_;
  std::shared_ptr<DiskProbe> probe_ = std::make_shared<DiskProbe>();
  std::function<std::shared_ptr<KernelObject>(DWORD, DWORD, DWORD, DWORD&)> factory_;
};

TEST_F(VolumeDeviceTest, DeviceNumberGeometryAndForwarding) {
  // The codes are built as device << 16, access << 14, function << 2, method. Locking is device 9,
  // function 6: 0x90000 + 0x18.
  EXPECT_EQ(FSCTL_LOCK_VOLUME, 0x00090018u);
  EXPECT_EQ(FSCTL_UNLOCK_VOLUME, 0x0009001Cu);
  EXPECT_EQ(FSCTL_DISMOUNT_VOLUME, 0x00090020u);
  EXPECT_EQ(IOCTL_DISK_GET_DRIVE_GEOMETRY, 0x00070000u);
  HANDLE h = OpenVolume(0);  // no access rights are needed for the number
  STORAGE_DEVICE_NUMBER n{};
  ASSERT_TRUE(Call(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, &n, sizeof n));
  EXPECT_EQ(n.DeviceType, 7u);
  EXPECT_EQ(n.DeviceNumber, 4u);
  EXPECT_EQ(n.PartitionNumber, 1u);
  // 8 bytes are too few for the structure, which has three fields of 4 bytes.
  EXPECT_FALSE(Call(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, &n, 8));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  DISK_GEOMETRY g{};
  ASSERT_TRUE(Call(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, &g, sizeof g));
  EXPECT_EQ(g.BytesPerSector, 512u);
  // 11 is RemovableMedia in the Windows MEDIA_TYPE list.
  EXPECT_EQ(g.MediaType, 11u);
  // A cylinder is 255 * 63 = 16065 sectors, so the 18432 sectors of the disk give 1 after integer
  // division.
  EXPECT_EQ(g.Cylinders.QuadPart, static_cast<LONGLONG>((2048 + 16384) / (255 * 63)));
  // The handle was opened with no access rights, which is enough for the queries above but not for
  // a lock.
  EXPECT_FALSE(Call(h, FSCTL_LOCK_VOLUME));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(Call(h, 0x0004D004u));  // SCSI pass-through goes to the drive's object
  EXPECT_EQ(probe_->lastCode, 0x0004D004u);
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(VolumeDeviceTest, LockIsTheVolumesAndDropsWhatWasCached) {
  EXPECT_EQ(Label(), "FIRST");
  DWORD err = 0;
  ASSERT_TRUE(WriteAll(*fs_, "kept.txt", Pattern(10, 1), err));
  HANDLE a = OpenVolume();
  HANDLE b = OpenVolume();
  {
    bool created;
    // The stream closes at the end of this block; the same lock request succeeds right after it.
    auto open = fs_->Open("kept.txt", false, OPEN_EXISTING, 0, created, err);
    EXPECT_FALSE(Call(a, FSCTL_LOCK_VOLUME));  // a file is open
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  ASSERT_TRUE(Call(a, FSCTL_LOCK_VOLUME));
  EXPECT_FALSE(Call(b, FSCTL_LOCK_VOLUME));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The volume is locked, but through a, so b has no lock of its own to release.
  EXPECT_FALSE(Call(b, FSCTL_UNLOCK_VOLUME));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
  FormatRaw();
  ASSERT_TRUE(Call(a, FSCTL_UNLOCK_VOLUME));
  EXPECT_EQ(Label(), "SECOND");
  std::vector<std::uint8_t> got;
  ASSERT_TRUE(ReadAll(*fs_, "second.txt", got, err));
  EXPECT_EQ(got, Pattern(100, 2));

  // Closing the handle that holds the lock releases it.
  ASSERT_TRUE(Call(b, FSCTL_LOCK_VOLUME));
  EXPECT_TRUE(CloseHandle(b));
  // Can only succeed if closing b gave up its lock.
  ASSERT_TRUE(Call(a, FSCTL_LOCK_VOLUME));
  EXPECT_TRUE(CloseHandle(a));
}

TEST_F(VolumeDeviceTest, DismountWritesBackThenForgets) {
  DWORD err = 0;
  bool created;
  auto f = fs_->Open("pending.txt", true, CREATE_NEW, 0, created, err);
  std::uint32_t done;
  ASSERT_TRUE(f->WriteAt(0, "abc", 3, done, err));
  HANDLE h = OpenVolume();
  // Unlike a lock, a dismount goes ahead while a file is open; the three bytes written above must
  // reach the drive first.
  ASSERT_TRUE(Call(h, FSCTL_DISMOUNT_VOLUME));
  EXPECT_FALSE(f->WriteAt(3, "d", 1, done, err));  // the volume went away under the open file
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_NOT_READY));
  f.reset();
  std::vector<std::uint8_t> got;
  ASSERT_TRUE(ReadAll(*fs_, "pending.txt", got, err));  // what was written before is on the drive
  EXPECT_EQ(std::string(got.begin(), got.end()), "abc");
  FormatRaw();
  // The read above used the volume again after the first dismount, so a second one is needed
  // before the new contents are seen.
  ASSERT_TRUE(Call(h, FSCTL_DISMOUNT_VOLUME));
  EXPECT_EQ(Label(), "SECOND");
  EXPECT_TRUE(CloseHandle(h));
}

}  // namespace
