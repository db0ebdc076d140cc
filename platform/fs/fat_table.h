// The file allocation table of a mounted volume: entries read through a sector cache, changes kept
// until Flush and then written to every FAT copy; the free-cluster count (FSInfo on FAT32).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/fs/block_device.h"
#include "platform/fs/fat_layout.h"

namespace platform::fat {

class FatTable {
 public:
  FatTable(BlockDevice& dev, const Layout& layout);

  bool Get(std::uint32_t cluster, std::uint32_t& value, DWORD& err);
  bool Set(std::uint32_t cluster, std::uint32_t value, DWORD& err);

  std::uint32_t EndOfChain() const;
  bool IsEndOfChain(std::uint32_t value) const;

  // The clusters of a chain starting at first. ERROR_FILE_CORRUPT for an entry out of range, a free
  // or bad entry inside the chain, or a loop.
  bool ReadChain(std::uint32_t first, std::vector<std::uint32_t>& chain, DWORD& err);

  // Takes count free clusters, links them after `after` (0: a new chain) and ends the chain.
  // ERROR_DISK_FULL with nothing changed when fewer are free.
  bool Allocate(std::uint32_t count, std::uint32_t after, std::vector<std::uint32_t>& added, DWORD& err);
  // Frees the chain from first on.
  bool FreeChain(std::uint32_t first, DWORD& err);

  bool FreeClusters(std::uint32_t& count, DWORD& err);

  // Writes changed FAT sectors to every copy and the FSInfo sector.
  bool Flush(DWORD& err);
  bool Dirty() const { return dirtyCount_ > 0 || fsInfoDirty_; }

 private:
  using Sector = std::array<std::uint8_t, BlockDevice::kSectorSize>;
  bool LoadSector(std::uint32_t index, DWORD& err);
  bool ByteAt(std::uint32_t offset, std::uint8_t*& p, DWORD& err);
  void MarkDirty(std::uint32_t offset);
  bool LoadFsInfo(DWORD& err);

  BlockDevice& dev_;
  Layout layout_;
  std::uint32_t fatStart_;  // volume-relative sector of the FAT read
  std::vector<std::unique_ptr<Sector>> sectors_;
  std::vector<bool> dirty_;
  std::size_t dirtyCount_ = 0;
  std::optional<std::uint32_t> free_;
  std::uint32_t nextFree_ = 2;
  bool fsInfoLoaded_ = false;
  bool fsInfoDirty_ = false;
};

}  // namespace platform::fat
