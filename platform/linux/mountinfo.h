// Where the host mounted a drive's partition: /proc/self/mountinfo, so that a drive letter of a
// real drive maps to the folder its file system is mounted on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct MountEntry {
  int id = 0;
  int parentId = 0;
  unsigned major = 0;
  unsigned minor = 0;
  std::string root;        // the folder of the file system that is mounted
  std::string mountPoint;  // unescaped
  std::string options;
  std::string fsType;
  std::string source;      // e.g. "/dev/sdb1"
  std::string superOptions;
};

// The kernel writes space, tab, newline and backslash in names as \040, \011, \012, \134.
std::string UnescapeMountField(std::string_view field);

// One entry per well-formed line; malformed lines are skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// The mount point of the device: a mount of the whole file system (root "/") first, else any.
std::optional<std::string> FindMountPoint(const std::vector<MountEntry>& mounts, unsigned major, unsigned minor);
std::optional<std::string> FindMountPoint(const std::vector<MountEntry>& mounts, const std::string& devicePath);

// Reads this process's mount table.
std::vector<MountEntry> ReadMountInfo();
// Mount point of a block device given by its /dev path: by its device numbers, else by name.
std::optional<std::string> MountPointOfDevice(const std::string& devicePath);

}  // namespace platform
