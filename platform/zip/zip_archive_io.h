// File calls of the loading program, so that the library sees the same volumes, drive letters and
// errors as the program that hands it paths. Archives and extractions are streamed, never held whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xceedzip {

// One open file; closed (and, when made new and not kept, removed) with the object.
class ZipFile {
 public:
  ZipFile() = default;
  ~ZipFile();
  ZipFile(const ZipFile&) = delete;
  ZipFile& operator=(const ZipFile&) = delete;

  bool OpenForReading(const std::string& path);
  // A new file (fails when one exists); removed again by Discard or the destructor unless Keep.
  bool CreateNew(const std::string& path);
  bool IsOpen() const { return handle_ != nullptr; }
  // Up to `size` bytes; `got` < size only at the end of the file.
  bool Read(void* data, std::size_t size, std::size_t& got);
  bool Write(const void* data, std::size_t size);
  bool Seek(std::uint64_t offset);
  bool Size(std::uint64_t& size) const;
  // Closes a new file and keeps it; false when the close fails (the file is then removed).
  bool Keep();
  void Discard();

 private:
  void* handle_ = nullptr;
  std::string newPath_;
};

// False when the file cannot be opened or read to its end.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& data);
// Writes a new file (fails when one exists); a partly written file is removed again.
bool WriteNewFile(const std::string& path, const std::uint8_t* data, std::size_t size);
// Puts `from` in the place of `to`, replacing it.
bool ReplaceFile(const std::string& from, const std::string& to);
bool RemoveFile(const std::string& path);
bool FileExists(const std::string& path);
// Bytes the caller may still write in the folder; false when the volume does not say.
bool FreeBytes(const std::string& folder, std::uint64_t& bytes);

}  // namespace xceedzip
