// A FAT12/16/32 volume on a drive, served as a FileSystem so that "X:\..." works on an emulated
// drive as it does on Windows. Every byte goes to the drive; only FAT sectors are cached, written
// back on Flush and when a file is closed.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/fs/block_device.h"
#include "platform/fs/fat_layout.h"
#include "platform/machine/clock.h"
#include "platform/machine/file_system.h"

namespace platform {

struct FatVolumeOptions {
  UINT driveType = 2;      // GetDriveType: removable
  UINT codePage = 1252;    // ANSI code page of the names handed in and out
  const Clock* clock = nullptr;  // time stamps (wall clock, local offset); null: the current machine's
};

class FatVolume : public FileSystem {
 public:
  // The volume is found (MBR or bare boot sector) on first use and again after DropCaches.
  static std::shared_ptr<FatVolume> Create(std::shared_ptr<BlockDevice> device, FatVolumeOptions options = {});
  ~FatVolume() override;

  // Finds and checks the volume now.
  bool Mount(DWORD& err);
  bool Layout(fat::Layout& layout, DWORD& err);
  // Writes cached FAT sectors, FSInfo and open files' directory entries to the drive.
  bool Flush(DWORD& err);
  std::size_t OpenFileCount() const;
  // The drive under the volume (the format service writes it whole).
  std::shared_ptr<BlockDevice> Device() const;

  std::unique_ptr<FileStream> Open(std::string_view path, bool write, DWORD disposition, DWORD attributes,
                                   bool& created, DWORD& err) override;
  bool Stat(std::string_view path, FileInfo& info, DWORD& err) override;
  bool List(std::string_view dir, std::vector<FileInfo>& entries, DWORD& err) override;
  bool MakeDirectory(std::string_view path, DWORD& err) override;
  bool RemoveDirectory(std::string_view path, DWORD& err) override;
  bool RemoveFile(std::string_view path, DWORD& err) override;
  bool Rename(std::string_view from, std::string_view to, DWORD& err) override;
  bool SetAttributes(std::string_view path, DWORD attributes, DWORD& err) override;
  bool FreeSpace(std::uint64_t& freeBytes, std::uint64_t& totalBytes, std::uint32_t& bytesPerCluster,
                 DWORD& err) override;
  bool VolumeInformation(std::string& label, DWORD& serial, std::string& fileSystemName,
                         DWORD& maxComponentLength, DWORD& flags, DWORD& err) override;
  UINT DriveType() const override;
  // Forgets the layout, the cached FAT and every open file's state (those files then fail with
  // ERROR_NOT_READY): the sectors may have been rewritten underneath.
  void DropCaches() override;

  struct Core;

 private:
  explicit FatVolume(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

}  // namespace platform
