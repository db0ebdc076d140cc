// A folder of this host as a volume. Names are looked up as written first, then without regard
// to ASCII case among the folder's entries, so that programs written for a case-insensitive file
// system find "CodeBank" when the folder is "codebank". New names keep the case they are given.
#pragma once

#include <string>

#include "platform/machine/file_system.h"

namespace platform {

class HostFolderFs : public FileSystem {
 public:
  explicit HostFolderFs(std::string hostRoot);

  std::unique_ptr<FileStream> Open(std::string_view path, bool write, DWORD disposition, DWORD attributes,
                                   bool& created, DWORD& err) override;
  bool Stat(std::string_view path, FileInfo& info, DWORD& err) override;
  bool List(std::string_view dir, std::vector<FileInfo>& entries, DWORD& err) override;
  bool MakeDirectory(std::string_view path, DWORD& err) override;
  bool RemoveDirectory(std::string_view path, DWORD& err) override;
  bool RemoveFile(std::string_view path, DWORD& err) override;
  // Fails with ERROR_ALREADY_EXISTS when the target exists (other than as the source in another case).
  bool Rename(std::string_view from, std::string_view to, DWORD& err) override;
  // Renames over an existing target in one step, so readers see the old or the new file, never none.
  bool Replace(std::string_view from, std::string_view to, DWORD& err);
  bool SetAttributes(std::string_view path, DWORD attributes, DWORD& err) override;
  bool FreeSpace(std::uint64_t& freeBytes, std::uint64_t& totalBytes, std::uint32_t& bytesPerCluster,
                 DWORD& err) override;
  bool VolumeInformation(std::string& label, DWORD& serial, std::string& fileSystemName, DWORD& maxComponentLength,
                         DWORD& flags, DWORD& err) override;
  UINT DriveType() const override { return 3; }
  std::string HostRoot() const override { return root_; }

  // Host path of a volume path, with each existing component in the case it has on disk; a
  // missing component is kept as written. exists tells whether the whole path exists; parentExists
  // whether everything but the last component does (and is a folder).
  std::string HostPath(std::string_view path, bool* exists = nullptr, bool* parentExists = nullptr) const;

 private:
  std::string root_;  // without trailing '/', except for "/" itself
};

// FILETIME (100 ns since 1601 UTC) from Unix seconds and nanoseconds, and back.
FILETIME FileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds);
void UnixFromFileTime(const FILETIME& ft, std::int64_t& seconds, std::int64_t& nanoseconds);

}  // namespace platform
