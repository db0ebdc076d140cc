// Helpers for tests that check our FAT code against dosfstools and mtools.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs/block_device.h"
#include "platform/fs/fat_volume.h"
#include "testing/temp_folder/temp_folder.h"

namespace fattest {

struct ToolResult {
  int status = -1;
  std::string output;  // stdout and stderr
};

// Full path of a tool found on PATH (or /usr/sbin, /sbin); fails the test when it is missing.
std::string Tool(const std::string& name);
// Runs a shell command line; output captured.
ToolResult Run(const std::string& command);
std::string Quote(const std::string& s);

// A fresh folder below the temporary directory, removed with everything in it at the end of the scope.
using TempDir = qvtest::TempFolder;

struct ImageLayout {
  int fatBits = 16;            // 12, 16, 32
  std::uint32_t sectors = 0;   // of the volume
  int sectorsPerCluster = 1;
  bool partitioned = false;    // MBR with one partition starting at partitionStart
  std::uint32_t partitionStart = 2048;
  std::string label;           // empty: none
  int rootEntries = 0;         // FAT12/16 root directory size; 0: mkfs.fat's choice
};

// mkfs.fat's volume (inside an MBR when partitioned) written to imagePath.
void MakeImage(const std::string& imagePath, const ImageLayout& shape);
// "-i image@@offset" for mtools.
std::string MtoolsImage(const std::string& imagePath, const ImageLayout& shape);
// MTOOLS_SKIP_CHECK=1 mtools command with the image argument.
ToolResult Mtools(const std::string& tool, const std::string& imagePath, const ImageLayout& shape,
                  const std::string& args);
// fsck.fat -n -v on the volume (a copy of the partition when partitioned).
ToolResult Fsck(const std::string& imagePath, const ImageLayout& shape);
// Free bytes as fsck.fat -v counts them: data clusters minus the used ones, times the cluster size.
std::uint64_t FsckFreeBytes(const std::string& fsckOutput, std::uint32_t bytesPerCluster);

std::vector<std::uint8_t> ReadHostFile(const std::string& path);
void WriteHostFile(const std::string& path, const std::vector<std::uint8_t>& data);
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed);

// Reads a whole file through the file system.
bool ReadAll(platform::FileSystem& fs, const std::string& path, std::vector<std::uint8_t>& out, DWORD& err);
// Creates or replaces a file through the file system, in chunks of chunk bytes.
bool WriteAll(platform::FileSystem& fs, const std::string& path, const std::vector<std::uint8_t>& data, DWORD& err,
              std::size_t chunk = 65536);

}  // namespace fattest
