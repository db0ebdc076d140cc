// "\\.\X:" of a drive with a FAT volume: the volume requests (lock, unlock, dismount), the device
// number and the drive geometry; every other request goes to the drive's own device object (SCSI
// pass-through). Locking or dismounting makes the file system forget what it cached, and so does a
// pass-through write or vendor command sent through the volume, so sectors a tool writes raw are
// what the next file access reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/dev/ntddscsi_defs.h"
#include "platform/fs/block_device.h"
#include "platform/machine/file_system.h"
#include "platform/win/kernel_object.h"

#define FSCTL_LOCK_VOLUME 0x00090018u
#define FSCTL_UNLOCK_VOLUME 0x0009001Cu
#define FSCTL_DISMOUNT_VOLUME 0x00090020u
#ifndef IOCTL_DISK_GET_DRIVE_GEOMETRY
#define IOCTL_DISK_GET_DRIVE_GEOMETRY 0x00070000u
#endif
#ifndef ERROR_NOT_LOCKED
#define ERROR_NOT_LOCKED 158L
#endif

struct DISK_GEOMETRY {
  LARGE_INTEGER Cylinders;
  DWORD MediaType;  // MEDIA_TYPE: RemovableMedia 11, FixedMedia 12
  DWORD TracksPerCylinder;
  DWORD SectorsPerTrack;
  DWORD BytesPerSector;
};
static_assert(sizeof(DISK_GEOMETRY) == 24);

namespace platform {

struct VolumeDeviceConfig {
  std::shared_ptr<FileSystem> fs;  // what the drive letter serves
  STORAGE_DEVICE_NUMBER number{FILE_DEVICE_DISK, 0, 0};
  std::shared_ptr<BlockDevice> disk;  // the whole drive, for its geometry; may be null
  bool removable = true;
  // Opens the drive's device object for the requests a volume does not answer; may be empty.
  std::function<std::shared_ptr<KernelObject>(DWORD access, DWORD share, DWORD flags, DWORD& err)> diskObject;
};

class VolumeDevice : public KernelObject {
 public:
  // The lock is the volume's, shared by every open of it.
  struct SharedState {
    std::mutex mutex;
    std::uint64_t lockedBy = 0;  // id of the open that holds the lock
  };

  VolumeDevice(VolumeDeviceConfig config, std::shared_ptr<SharedState> state, DWORD access,
               std::shared_ptr<KernelObject> diskObject);
  const char* TypeName() const override { return "volume"; }
  BOOL Ioctl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
             OVERLAPPED* ov) override;
  void OnLastHandleClosed() override;

 private:
  BOOL Lock(DWORD* returned);
  BOOL Unlock(DWORD* returned);
  BOOL Dismount(DWORD* returned);
  BOOL Geometry(void* out, DWORD outSize, DWORD* returned);
  void FlushFileSystem();

  VolumeDeviceConfig config_;
  std::shared_ptr<SharedState> state_;
  DWORD access_;
  std::shared_ptr<KernelObject> diskObject_;
  std::uint64_t id_;
};

// The factory to register at "\\.\X:" (DeviceRegistry::Add): each open gets its own VolumeDevice,
// all sharing one lock.
std::function<std::shared_ptr<KernelObject>(DWORD access, DWORD share, DWORD flags, DWORD& err)>
MakeVolumeDeviceFactory(VolumeDeviceConfig config);

}  // namespace platform
