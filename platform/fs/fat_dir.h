// One directory of a FAT volume held in memory while an operation works on it: its 32-byte slots,
// decoded entries (long names assembled from LFN entries whose checksum matches), and writes of
// changed slots straight to the sectors that hold them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fs/block_device.h"
#include "platform/fs/fat_layout.h"
#include "platform/fs/fat_names.h"
#include "platform/fs/fat_table.h"
#include "platform/fs/fat_time.h"

namespace platform::fat {

constexpr std::uint8_t kAttrLongName = 0x0F;
constexpr std::uint8_t kAttrVolumeLabelBit = 0x08;
constexpr std::uint32_t kSlotSize = 32;
constexpr std::uint32_t kMaxDirSlots = 65536;

struct DirEntry {
  std::u16string longName;  // empty when the entry has no valid LFN set
  ShortName shortName{};
  std::uint8_t caseFlags = 0;
  std::uint32_t slot = 0;       // the short entry
  std::uint32_t firstSlot = 0;  // first LFN entry, or slot
  std::uint8_t attributes = 0;
  std::uint32_t firstCluster = 0;
  std::uint32_t size = 0;
  FatStamp created;
  FatStamp written;
  std::uint16_t accessDate = 0;
  bool dot = false;  // "." or ".."

  // The name Windows shows: the long name, else the short name with its case flags.
  std::u16string DisplayName() const;
};

class Directory {
 public:
  // cluster 0 is the fixed root of FAT12/16.
  bool Load(BlockDevice& dev, FatTable& fat, const Layout& layout, std::uint32_t cluster, DWORD& err);

  std::uint32_t Cluster() const { return cluster_; }
  const std::vector<DirEntry>& Entries() const { return entries_; }
  // The volume-label entry's text (root only), if any.
  bool Label(std::string& label) const;
  const DirEntry* Find(std::u16string_view name) const;
  bool ShortNameUsed(const ShortName& name, std::uint32_t ignoreSlot) const;

  // Adds an entry set for name (LFN entries as needed) built from the template short entry.
  // Grows a cluster-chained directory when no run of free slots is left. ignoreSlot: an entry
  // whose short name may be reused (a rename inside the same directory).
  bool Add(std::u16string_view name, const std::uint8_t (&shortEntry)[32], std::uint32_t ignoreSlot,
           std::uint32_t& slot, DWORD& err);
  // Marks the slots of an entry set deleted.
  bool Remove(const DirEntry& entry, DWORD& err);
  // Rewrites one 32-byte slot.
  bool WriteSlot(std::uint32_t slot, const std::uint8_t* data, DWORD& err);
  const std::uint8_t* Slot(std::uint32_t slot) const { return bytes_.data() + std::size_t{slot} * kSlotSize; }

  static void EncodeShort(std::uint8_t* e, const DirEntry& d);
  static void DecodeShort(const std::uint8_t* e, DirEntry& d);

 private:
  void Parse();
  bool WriteSlots(std::uint32_t first, std::uint32_t count, DWORD& err);
  bool Grow(DWORD& err);
  std::uint64_t SectorLba(std::uint32_t index) const;

  BlockDevice* dev_ = nullptr;
  FatTable* fat_ = nullptr;
  const Layout* layout_ = nullptr;
  std::uint32_t cluster_ = 0;
  std::vector<std::uint32_t> chain_;
  std::vector<std::uint8_t> bytes_;
  std::vector<DirEntry> entries_;
  bool hasLabel_ = false;
  std::string label_;
};

}  // namespace platform::fat
