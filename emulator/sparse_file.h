// A file of a fixed logical size that holds only what was written: holes read as zero and cost
// no disk space. Backs the drive's media image, hidden sectors and NAND state.
//
// Reading a hole has the system fill page-cache pages with zeros, so a read asks the file system
// which parts of the range hold data (SEEK_DATA) and reads only those. To spare data reads that
// question, the object keeps a bit per 4 KiB chunk that may hold data (the file's extents when
// opened, then its own writes). The bits are only a hint: other writers change the file too (a
// test's fstream, a second emulated machine over the same state folder), so a chunk marked may
// hold data is read through the system, and one not marked is read only where the file system
// reports data. Either way the read gives what the file holds. One thread at a time, or reads only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace emu {

class SparseFile {
 public:
  SparseFile() = default;
  ~SparseFile();
  SparseFile(const SparseFile&) = delete;
  SparseFile& operator=(const SparseFile&) = delete;

  // Opens or creates the file and sets its size when it is smaller; false with error on failure.
  bool Open(const std::string& path, std::uint64_t size, std::string& error);
  void Close();
  bool isOpen() const { return fd_ >= 0; }
  std::uint64_t size() const { return size_; }
  // Grows or shrinks the logical size.
  bool Resize(std::uint64_t size);

  // Reads beyond the end of the file give zeros; false on an I/O error.
  bool Read(std::uint64_t offset, void* data, std::size_t length) const;
  bool Write(std::uint64_t offset, const void* data, std::size_t length);
  // Maps the whole file for reading, so that hot readers copy straight from the page cache; writes
  // through Write show in the map at once. False (and no map) when the system refuses; a Resize or
  // Close drops the map.
  bool MapForReading();
  const std::uint8_t* mapped() const { return map_; }
  std::size_t mappedSize() const { return mapSize_; }
  // Returns the range to a hole (reads as zero again).
  bool Discard(std::uint64_t offset, std::uint64_t length);
  // Makes the range read as zero again, for the many small clears of a flash's block erases: while
  // the file is mapped, a small range that holds data is overwritten with zeros in place, since a
  // punched hole unmaps its pages from the map and on a virtual machine that interrupts every CPU,
  // costing each erase a millisecond. A range that is a hole stays one; large ones are punched.
  bool Clear(std::uint64_t offset, std::uint64_t length);
  // Reads as Read does, asking the file system about every chunk, marked or not. Not through the
  // map: the pages a program is about to change are mostly new to it, and mapping a page costs
  // more than copying it once.
  bool ReadExtents(std::uint64_t offset, void* data, std::size_t length) const;
  // Calls found(offset, length) for each extent that holds data, in order; false on an I/O error.
  // Where the system cannot tell holes apart, the whole file is one extent.
  template <typename Found>
  bool ForEachDataExtent(Found&& found) const;
  // Bytes of disk actually allocated.
  std::uint64_t allocatedBytes() const;
  const std::string& path() const { return path_; }

 private:
  void Unmap();
  static constexpr std::uint64_t kChunk = 4096;
  bool ChunkHeld(std::uint64_t chunk) const {
    return (chunk >> 6) < held_.size() && ((held_[chunk >> 6] >> (chunk & 63)) & 1);
  }
  void MarkHeld(std::uint64_t offset, std::uint64_t length);
  // Unmarks the chunks wholly inside the range, or reaching past end (the end of the file).
  void UnmarkHeld(std::uint64_t offset, std::uint64_t length, std::uint64_t end);
  bool LoadIndex();
  // Reads [at, end) into out, which is zero: only where the file system reports data.
  bool ReadWhereData(std::uint64_t at, std::uint64_t end, std::uint8_t* out) const;
  bool ReadRange(std::uint64_t offset, void* data, std::size_t length, bool trustMarks) const;
  // Next data extent at or after offset: false with end == size_ when only a hole follows.
  bool NextDataExtent(std::uint64_t offset, std::uint64_t& begin, std::uint64_t& end, bool& error) const;

  int fd_ = -1;
  std::uint8_t* map_ = nullptr;
  std::size_t mapSize_ = 0;
  std::uint64_t size_ = 0;
  std::string path_;
  std::vector<std::uint64_t> held_;  // a bit per chunk that may hold data; past its end none
};

template <typename Found>
bool SparseFile::ForEachDataExtent(Found&& found) const {
  if (fd_ < 0) return false;
  bool error = false;
  for (std::uint64_t at = 0, begin = 0, end = 0; at < size_ && NextDataExtent(at, begin, end, error); at = end)
    found(begin, end - begin);
  return !error;
}

}  // namespace emu
