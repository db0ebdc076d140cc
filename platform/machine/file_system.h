// A volume's file system as the file calls see it. The host folders and the FAT volumes of
// emulated drives both implement it; the path mapping picks one per path.
//
// Paths given to a FileSystem are relative to its root: components separated by '/', no leading
// separator, "" for the root itself. Names are compared without regard to case (a host folder
// looks a name up as written first, then case-insensitively); a new name keeps its case.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/win_types.h"

namespace platform {

// File attribute bits, as Windows numbers them.
constexpr DWORD kAttrReadOnly = 0x01;
constexpr DWORD kAttrHidden = 0x02;
constexpr DWORD kAttrSystem = 0x04;
constexpr DWORD kAttrVolumeLabel = 0x08;
constexpr DWORD kAttrDirectory = 0x10;
constexpr DWORD kAttrArchive = 0x20;
constexpr DWORD kAttrNormal = 0x80;
// A symbolic link on the host, listed with the attributes of what it points to.
constexpr DWORD kAttrReparsePoint = 0x400;

struct FileInfo {
  std::string name;       // long name as stored
  std::string shortName;  // 8.3 name where the volume has one, else empty
  DWORD attributes = 0;
  std::uint64_t size = 0;
  FILETIME creationTime{};
  FILETIME accessTime{};
  FILETIME writeTime{};
};

// One open file. Positions are kept by the caller; reads and writes are positional.
class FileStream {
 public:
  virtual ~FileStream() = default;
  // Reads up to size bytes at offset; done is 0 at or past the end. False with err on failure.
  virtual bool ReadAt(std::uint64_t offset, void* buffer, std::uint32_t size, std::uint32_t& done, DWORD& err) = 0;
  // Writes at offset, growing the file as needed (gaps read as zeros).
  virtual bool WriteAt(std::uint64_t offset, const void* buffer, std::uint32_t size, std::uint32_t& done,
                       DWORD& err) = 0;
  virtual std::uint64_t Size() = 0;
  virtual bool SetSize(std::uint64_t size, DWORD& err) = 0;
  virtual bool Flush(DWORD& err) = 0;
  virtual bool GetTimes(FILETIME* creation, FILETIME* access, FILETIME* write) = 0;
  virtual bool SetTimes(const FILETIME* creation, const FILETIME* access, const FILETIME* write, DWORD& err) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // disposition: CREATE_NEW 1, CREATE_ALWAYS 2, OPEN_EXISTING 3, OPEN_ALWAYS 4, TRUNCATE_EXISTING 5.
  // created tells whether the file did not exist before (CREATE_ALWAYS/OPEN_ALWAYS answer
  // ERROR_ALREADY_EXISTS through the caller when it did).
  virtual std::unique_ptr<FileStream> Open(std::string_view path, bool write, DWORD disposition, DWORD attributes,
                                           bool& created, DWORD& err) = 0;
  virtual bool Stat(std::string_view path, FileInfo& info, DWORD& err) = 0;
  // Entries of a directory, without "." and "..".
  virtual bool List(std::string_view dir, std::vector<FileInfo>& entries, DWORD& err) = 0;
  virtual bool MakeDirectory(std::string_view path, DWORD& err) = 0;
  virtual bool RemoveDirectory(std::string_view path, DWORD& err) = 0;
  virtual bool RemoveFile(std::string_view path, DWORD& err) = 0;
  virtual bool Rename(std::string_view from, std::string_view to, DWORD& err) = 0;
  virtual bool SetAttributes(std::string_view path, DWORD attributes, DWORD& err) = 0;
  virtual bool FreeSpace(std::uint64_t& freeBytes, std::uint64_t& totalBytes, std::uint32_t& bytesPerCluster,
                         DWORD& err) = 0;
  virtual bool VolumeInformation(std::string& label, DWORD& serial, std::string& fileSystemName,
                                 DWORD& maxComponentLength, DWORD& flags, DWORD& err) = 0;
  // GetDriveType value: 2 removable, 3 fixed, 5 CD-ROM.
  virtual UINT DriveType() const = 0;
  // The volume was locked or dismounted for raw sector access: forget every cached structure.
  virtual void DropCaches() {}
  // Host path of the root, for file systems that are host folders; empty otherwise.
  virtual std::string HostRoot() const { return {}; }
};

}  // namespace platform
