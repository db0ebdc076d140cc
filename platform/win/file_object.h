// The kernel objects behind file and find handles.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/machine/file_system.h"
#include "platform/win/files.h"

namespace platform {

// An open file: a stream of a volume and the handle's position. Sharing modes are checked among
// the open files of this process when the file is opened and released when it is closed.
class FileObject : public KernelObject {
 public:
  FileObject(std::shared_ptr<FileSystem> fs, std::unique_ptr<FileStream> stream, DWORD access, std::string windowsPath,
             std::uint64_t shareTicket);
  ~FileObject() override;
  const char* TypeName() const override { return "File"; }

  BOOL Read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* ov) override;
  BOOL Write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* ov) override;
  void OnLastHandleClosed() override { ReleaseShare(); }

  // Moves the position (FILE_BEGIN, FILE_CURRENT, FILE_END); false with err for a negative result.
  bool Seek(std::int64_t distance, DWORD method, std::uint64_t& newPosition, DWORD& err);
  std::uint64_t Size();
  bool SetEnd(DWORD& err);
  bool Flush(DWORD& err);
  bool GetTimes(FILETIME* creation, FILETIME* access, FILETIME* write);
  bool SetTimes(const FILETIME* creation, const FILETIME* access, const FILETIME* write, DWORD& err);
  const std::string& WindowsPath() const { return path_; }

 private:
  void ReleaseShare();
  template <class Op>
  BOOL Transfer(bool allowed, bool hasBuffer, DWORD size, DWORD* done, OVERLAPPED* ov, Op op);
  std::mutex mutex_;
  std::shared_ptr<FileSystem> fs_;
  std::unique_ptr<FileStream> stream_;
  DWORD access_;
  std::string path_;
  std::uint64_t position_ = 0;
  std::uint64_t shareTicket_;
};

// A find handle: the matching entries of one folder, taken when the search starts.
class FindObject : public KernelObject {
 public:
  const char* TypeName() const override { return "Find"; }
  std::mutex mutex;
  std::vector<FileInfo> entries;
  std::size_t next = 0;
};

// Access rights that read or write a file's data.
bool AccessReads(DWORD access);
bool AccessWrites(DWORD access);

// True when a file of this volume path is open in this process without FILE_SHARE_DELETE
// (deleting or renaming it then fails with ERROR_SHARING_VIOLATION).
bool IsOpenWithoutDeleteSharing(const FileSystem* fs, const std::string& inner);

// Opens a file of a volume under the sharing rules; the ticket ties the open to its FileObject.
std::unique_ptr<FileStream> OpenShared(const std::shared_ptr<FileSystem>& fs, const std::string& inner, DWORD access,
                                       DWORD share, DWORD disposition, DWORD attributes, bool& created,
                                       std::uint64_t& ticket, DWORD& err);

}  // namespace platform
