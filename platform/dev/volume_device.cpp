/*
 * Answers volume requests in front of the drive's own device object. Ioctl handles locking,
 * dismounting, the device number and the geometry itself and forwards the other codes to the disk
 * object, if there is one. Opens made by one factory share a mutex and the id of the lock holder,
 * and each open has its own id to compare with it. Cached file system data is flushed before it is
 * dropped on lock and dismount, so pending changes reach the drive first.
 */
#include "platform/dev/volume_device.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "platform/fs/fat_volume.h"
#include "platform/win/files.h"

namespace platform {

namespace {
// Returns FALSE so that a handler can report an error and leave in one statement; the byte count
// is optional.
BOOL Fail(DWORD err, DWORD* returned) {
  if (returned) *returned = 0;
  SetLastError(err);
  return FALSE;
}

BOOL Done(DWORD* returned, DWORD size = 0) {
  if (returned) *returned = size;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Looks into the pass-through block for the SCSI opcode, whose offset differs between the buffered
// and the direct form. Other control codes count as harmless to the cache.
bool ChangesMedia(DWORD code, const void* in, DWORD inSize) {
  std::size_t cdbAt = 0;
  if (code == IOCTL_SCSI_PASS_THROUGH) cdbAt = offsetof(SCSI_PASS_THROUGH, Cdb);
  else if (code == IOCTL_SCSI_PASS_THROUGH_DIRECT) cdbAt = offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb);
  else return false;
  // The size must exceed the opcode's offset for that byte to exist; DataIn lies before it and is
  // covered by the same test.
  if (!in || inSize <= cdbAt) return false;
  const std::uint8_t op = static_cast<const std::uint8_t*>(in)[cdbAt];
  // DataIn has the same offset in both forms, so one offsetof serves.
  const std::uint8_t dataIn = static_cast<const std::uint8_t*>(in)[offsetof(SCSI_PASS_THROUGH, DataIn)];
  // The SCSI writes of 6, 10, 12 and 16 byte commands, and WRITE AND VERIFY (10).
  if (op == 0x0A || op == 0x2A || op == 0x2E || op == 0x8A || op == 0xAA) return true;
  // Opcodes from 0xC0 up are vendor specific. One that reads data is taken to change nothing; one
  // that sends data or transfers none may.
  return op >= 0xC0 && dataIn != SCSI_IOCTL_DATA_IN;
}
}  // namespace

VolumeDevice::VolumeDevice(VolumeDeviceConfig config, std::shared_ptr<SharedState> state, DWORD access,
                           std::shared_ptr<KernelObject> diskObject)
    : config_(std::move(config)), state_(std::move(state)), access_(access), diskObject_(std::move(diskObject)) {
  // Ids start at 1 because lockedBy uses 0 for an unlocked volume. The counter is atomic, as opens
  // may come from several threads.
  static std::atomic<std::uint64_t> next{1};
  id_ = next++;
}

BOOL VolumeDevice::Ioctl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                         OVERLAPPED* ov) {
  switch (code) {
    case FSCTL_LOCK_VOLUME: return Lock(returned);
    case FSCTL_UNLOCK_VOLUME: return Unlock(returned);
    case FSCTL_DISMOUNT_VOLUME: return Dismount(returned);
    case IOCTL_STORAGE_GET_DEVICE_NUMBER:
      if (!out || outSize < sizeof(STORAGE_DEVICE_NUMBER)) return Fail(ERROR_INSUFFICIENT_BUFFER, returned);
      std::memcpy(out, &config_.number, sizeof(STORAGE_DEVICE_NUMBER));
      return Done(returned, sizeof(STORAGE_DEVICE_NUMBER));
    case IOCTL_DISK_GET_DRIVE_GEOMETRY: return Geometry(out, outSize, returned);
    default: {
      if (!diskObject_) return Fail(ERROR_INVALID_FUNCTION, returned);
      // The result is kept until after the cache is dropped, which happens even when the request
      // failed, since a failed write may have changed some sectors.
      const BOOL done = diskObject_->Ioctl(code, in, inSize, out, outSize, returned, ov);
      // A pass-through that may change sectors or what the drive shows (writes, vendor commands):
      // the file system reads the drive afresh, as Windows does after such a media change.
      if (config_.fs && ChangesMedia(code, in, inSize)) config_.fs->DropCaches();
      return done;
    }
  }
}

// Only a FatVolume has something to flush here; a null or different file system is passed over.
void VolumeDevice::FlushFileSystem() {
  if (auto fat = std::dynamic_pointer_cast<FatVolume>(config_.fs)) {
    DWORD err;
    fat->Flush(err);
  }
}

// Needs an open with read or write access. A second lock is refused even from the open that
// already holds it.
BOOL VolumeDevice::Lock(DWORD* returned) {
  if (!(access_ & (GENERIC_READ | GENERIC_WRITE))) return Fail(ERROR_ACCESS_DENIED, returned);
  std::lock_guard lock(state_->mutex);
  if (state_->lockedBy) return Fail(ERROR_ACCESS_DENIED, returned);
  // As on Windows, a volume with files open cannot be locked.
  if (auto fat = std::dynamic_pointer_cast<FatVolume>(config_.fs); fat && fat->OpenFileCount() > 0)
    return Fail(ERROR_ACCESS_DENIED, returned);
  // Flushing has to come first: dropping the caches before it would lose changes not yet written.
  FlushFileSystem();
  if (config_.fs) config_.fs->DropCaches();
  state_->lockedBy = id_;
  return Done(returned);
}

// Only the open that took the lock can release it. The caches go again because sectors may have
// been written raw while it was held.
BOOL VolumeDevice::Unlock(DWORD* returned) {
  std::lock_guard lock(state_->mutex);
  if (state_->lockedBy != id_) return Fail(ERROR_NOT_LOCKED, returned);
  state_->lockedBy = 0;
  if (config_.fs) config_.fs->DropCaches();
  return Done(returned);
}

// Flushes and drops the caches without looking at or changing the lock.
BOOL VolumeDevice::Dismount(DWORD* returned) {
  if (!(access_ & (GENERIC_READ | GENERIC_WRITE))) return Fail(ERROR_ACCESS_DENIED, returned);
  FlushFileSystem();
  if (config_.fs) config_.fs->DropCaches();
  return Done(returned);
}

// Reports the customary 255 heads and 63 sectors per track, and derives the cylinders from the
// sector count.
BOOL VolumeDevice::Geometry(void* out, DWORD outSize, DWORD* returned) {
  if (!config_.disk) return Fail(ERROR_INVALID_FUNCTION, returned);
  if (!out || outSize < sizeof(DISK_GEOMETRY)) return Fail(ERROR_INSUFFICIENT_BUFFER, returned);
  DISK_GEOMETRY g{};
  g.MediaType = config_.removable ? 11 : 12;  // RemovableMedia, FixedMedia
  g.TracksPerCylinder = 255;
  g.SectorsPerTrack = 63;
  g.BytesPerSector = config_.disk->SectorSize();
  // Whole cylinders of 16065 sectors only: a drive of 131072 sectors reports 8, and the last 2552
  // sectors are not counted.
  g.Cylinders.QuadPart = static_cast<LONGLONG>(config_.disk->SectorCount() / (255 * 63));
  std::memcpy(out, &g, sizeof g);
  return Done(returned, sizeof g);
}

// Releases a lock its owner never gave back, which would otherwise block every later lock of the
// volume.
void VolumeDevice::OnLastHandleClosed() {
  std::lock_guard lock(state_->mutex);
  if (state_->lockedBy == id_) {
    state_->lockedBy = 0;
    if (config_.fs) config_.fs->DropCaches();
  }
}

std::function<std::shared_ptr<KernelObject>(DWORD access, DWORD share, DWORD flags, DWORD& err)>
MakeVolumeDeviceFactory(VolumeDeviceConfig config) {
  // Created once per factory and captured by pointer, so that a lock taken through one open is
  // seen by the others.
  auto state = std::make_shared<VolumeDevice::SharedState>();
  return [config, state](DWORD access, DWORD share, DWORD flags, DWORD& err) -> std::shared_ptr<KernelObject> {
    std::shared_ptr<KernelObject> disk;
    if (config.diskObject) {
      disk = config.diskObject(access, share, flags, err);
      // The disk object's factory has put its error in err, so the volume open fails with that
      // same error.
      if (!disk) return nullptr;
    }
    err = 0;
    return std::make_shared<VolumeDevice>(config, state, access, std::move(disk));
  };
}

}  // namespace platform
