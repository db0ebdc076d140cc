/*
 * Reads and changes FAT entries through an in-memory copy of the table, loaded sector by sector on
 * first use. Get and Set reach their bytes through ByteAt; Set marks the touched sectors dirty,
 * and they reach the device in Flush. ReadChain, Allocate and FreeChain are built on these two.
 * The free count and the next-free hint come from the FSInfo sector where FAT32 has one, or the
 * count from a full scan, and Set keeps the count in step after that.
 */
#include "platform/fs/fat_table.h"

#include <cstring>

namespace platform::fat {

namespace {
constexpr std::uint32_t kSector = BlockDevice::kSectorSize;
}

// Reading uses the copy named by activeFat, or the first one when activeFat is negative. With 32
// reserved sectors, 1000 sectors per FAT and activeFat 1, fatStart_ is 1032.
FatTable::FatTable(BlockDevice& dev, const Layout& layout)
    : dev_(dev),
      layout_(layout),
      fatStart_(layout.reservedSectors + (layout.activeFat >= 0 ? layout.activeFat : 0) * layout.fatSectors),
      sectors_(layout.fatSectors),
      dirty_(layout.fatSectors, false) {}

std::uint32_t FatTable::EndOfChain() const {
  switch (layout_.type) {
    case FatType::Fat12: return 0xFFF;
    case FatType::Fat16: return 0xFFFF;
    default: return 0x0FFFFFFF;
  }
}

// A range rather than one value: EndOfChain writes the highest value of the width, but a chain
// closed by another system may end in a lower one, such as 0xFF8 on FAT12.
bool FatTable::IsEndOfChain(std::uint32_t v) const {
  switch (layout_.type) {
    case FatType::Fat12: return v >= 0xFF8;
    case FatType::Fat16: return v >= 0xFFF8;
    default: return v >= 0x0FFFFFF8;
  }
}

// Sectors are held by pointer and stay loaded, so an address given out by ByteAt remains valid
// while another sector is read in.
bool FatTable::LoadSector(std::uint32_t index, DWORD& err) {
  if (sectors_[index]) return true;
  auto s = std::make_unique<Sector>();
  if (!dev_.ReadSectors(layout_.volumeStart + fatStart_ + index, 1, s->data(), err)) return false;
  sectors_[index] = std::move(s);
  return true;
}

bool FatTable::ByteAt(std::uint32_t offset, std::uint8_t*& p, DWORD& err) {
  std::uint32_t index = offset / kSector;
  // A cluster count larger than the FAT can map ends here instead of indexing past the cache.
  if (index >= sectors_.size()) {
    err = ERROR_FILE_CORRUPT;
    return false;
  }
  if (!LoadSector(index, err)) return false;
  p = sectors_[index]->data() + offset % kSector;
  return true;
}

void FatTable::MarkDirty(std::uint32_t offset) {
  std::uint32_t index = offset / kSector;
  // Counting a sector once keeps dirtyCount_ equal to the number of set flags between flushes.
  if (!dirty_[index]) {
    dirty_[index] = true;
    ++dirtyCount_;
  }
}

bool FatTable::Get(std::uint32_t cluster, std::uint32_t& value, DWORD& err) {
  // Entries 0 and 1 are reserved and map no data, so numbering starts at 2.
  if (cluster < 2 || cluster > layout_.MaxCluster()) {
    err = ERROR_FILE_CORRUPT;
    return false;
  }
  std::uint8_t *a, *b;
  switch (layout_.type) {
    case FatType::Fat12: {
      // A FAT12 entry takes a byte and a half. Cluster 5 starts at byte 7 and uses the upper 12
      // bits of bytes 7 and 8. Cluster 341 starts at byte 511, so its second byte lies in the next
      // sector; that is why the two bytes are fetched separately.
      std::uint32_t off = cluster + cluster / 2;
      if (!ByteAt(off, a, err) || !ByteAt(off + 1, b, err)) return false;
      std::uint32_t v = *a | (*b << 8);
      value = (cluster & 1) ? v >> 4 : v & 0xFFF;
      return true;
    }
    case FatType::Fat16:
      if (!ByteAt(cluster * 2, a, err)) return false;
      value = Le16(a);
      return true;
    default:
      if (!ByteAt(cluster * 4, a, err)) return false;
      value = Le32(a) & 0x0FFFFFFF;
      return true;
  }
}

bool FatTable::Set(std::uint32_t cluster, std::uint32_t value, DWORD& err) {
  if (cluster < 2 || cluster > layout_.MaxCluster()) {
    err = ERROR_FILE_CORRUPT;
    return false;
  }
  std::uint32_t old = 0;
  // FSInfo must be loaded before the change, or a count read later from disk would miss it. The
  // old value decides below whether the count moves.
  if (!LoadFsInfo(err) || !Get(cluster, old, err)) return false;
  std::uint8_t *a, *b;
  switch (layout_.type) {
    case FatType::Fat12: {
      std::uint32_t off = cluster + cluster / 2;
      if (!ByteAt(off, a, err) || !ByteAt(off + 1, b, err)) return false;
      value &= 0xFFF;
      // The neighbouring entry's half byte is kept. Storing 0xABC for cluster 5 puts C in the high
      // half of the first byte and 0xAB in the second.
      if (cluster & 1) {
        *a = static_cast<std::uint8_t>((*a & 0x0F) | ((value << 4) & 0xF0));
        *b = static_cast<std::uint8_t>(value >> 4);
      } else {
        *a = static_cast<std::uint8_t>(value);
        *b = static_cast<std::uint8_t>((*b & 0xF0) | ((value >> 8) & 0x0F));
      }
      MarkDirty(off);
      MarkDirty(off + 1);
      break;
    }
    case FatType::Fat16:
      if (!ByteAt(cluster * 2, a, err)) return false;
      PutLe16(a, value);
      MarkDirty(cluster * 2);
      break;
    default:
      if (!ByteAt(cluster * 4, a, err)) return false;
      PutLe32(a, (Le32(a) & 0xF0000000u) | (value & 0x0FFFFFFF));  // the top four bits are reserved
      MarkDirty(cluster * 4);
      break;
  }
  // Relinking a used cluster leaves the count alone; crossing between zero and nonzero moves it by
  // one. An unknown count stays unknown.
  if (free_) {
    if (old == 0 && value != 0) --*free_;
    if (old != 0 && value == 0) ++*free_;
    if (old == 0 || value == 0) fsInfoDirty_ = true;
  }
  return true;
}

bool FatTable::ReadChain(std::uint32_t first, std::vector<std::uint32_t>& chain, DWORD& err) {
  chain.clear();
  std::uint32_t c = first;
  while (true) {
    // A chain cannot hold more clusters than the volume has, so a loop runs into the size limit
    // and is reported as corrupt.
    if (c < 2 || c > layout_.MaxCluster() || chain.size() >= layout_.clusterCount) {
      err = ERROR_FILE_CORRUPT;
      return false;
    }
    chain.push_back(c);
    std::uint32_t next = 0;
    if (!Get(c, next, err)) return false;
    if (IsEndOfChain(next)) return true;
    c = next;  // free (0), bad or reserved values fail the range check above
  }
}

bool FatTable::Allocate(std::uint32_t count, std::uint32_t after, std::vector<std::uint32_t>& added, DWORD& err) {
  added.clear();
  if (count == 0) return true;
  if (!LoadFsInfo(err)) return false;
  if (free_ && *free_ < count) {
    err = ERROR_DISK_FULL;
    return false;
  }
  std::uint32_t total = layout_.clusterCount;
  // The scan starts at the hint and wraps from the last cluster to 2, looking at each cluster at
  // most once.
  std::uint32_t c = (nextFree_ >= 2 && nextFree_ <= layout_.MaxCluster()) ? nextFree_ : 2;
  // Clusters are collected before anything is linked, so running short leaves the table unchanged.
  std::vector<std::uint32_t> found;
  found.reserve(count);
  for (std::uint32_t scanned = 0; scanned < total && found.size() < count; ++scanned) {
    std::uint32_t v = 0;
    if (!Get(c, v, err)) return false;
    if (v == 0) found.push_back(c);
    c = c == layout_.MaxCluster() ? 2 : c + 1;
  }
  if (found.size() < count) {
    if (!free_) {
      free_ = static_cast<std::uint32_t>(found.size());  // the scan covered the whole table
      fsInfoDirty_ = true;
    }
    err = ERROR_DISK_FULL;
    return false;
  }
  // Finding 7, 8 and 12 links 7 to 8, 8 to 12 and ends the chain at 12. The new part is complete
  // before the old tail is pointed at it.
  for (std::size_t i = 0; i < found.size(); ++i)
    if (!Set(found[i], i + 1 < found.size() ? found[i + 1] : EndOfChain(), err)) return false;
  if (after != 0 && !Set(after, found[0], err)) return false;
  nextFree_ = c;
  added = std::move(found);
  return true;
}

bool FatTable::FreeChain(std::uint32_t first, DWORD& err) {
  if (first == 0) return true;
  std::vector<std::uint32_t> chain;
  // Clearing an entry destroys its link, so the chain is read in full first. A corrupt chain is
  // refused with nothing freed.
  if (!ReadChain(first, chain, err)) return false;
  for (std::uint32_t c : chain)
    if (!Set(c, 0, err)) return false;
  if (!chain.empty() && chain.front() < nextFree_) nextFree_ = chain.front();
  return true;
}

bool FatTable::LoadFsInfo(DWORD& err) {
  if (fsInfoLoaded_) return true;
  fsInfoLoaded_ = true;
  if (layout_.type != FatType::Fat32 || layout_.fsInfoSector == 0) return true;
  std::uint8_t s[kSector];
  if (!dev_.ReadSectors(layout_.volumeStart + layout_.fsInfoSector, 1, s, err)) return false;
  // Without the three signatures the count stays unset, and FreeClusters gets it by scanning.
  if (Le32(s) != 0x41615252 || Le32(s + 484) != 0x61417272 || Le32(s + 508) != 0xAA550000) return true;
  std::uint32_t freeCount = Le32(s + 488), next = Le32(s + 492);
  // A count above the number of clusters cannot be right and is left unknown.
  if (freeCount <= layout_.clusterCount) free_ = freeCount;
  if (next >= 2 && next <= layout_.MaxCluster()) nextFree_ = next;
  return true;
}

bool FatTable::FreeClusters(std::uint32_t& count, DWORD& err) {
  if (!LoadFsInfo(err)) return false;
  if (!free_) {
    std::uint32_t n = 0;
    for (std::uint32_t c = 2; c <= layout_.MaxCluster(); ++c) {
      std::uint32_t v = 0;
      if (!Get(c, v, err)) return false;
      if (v == 0) ++n;
    }
    free_ = n;
    fsInfoDirty_ = layout_.type == FatType::Fat32 && layout_.fsInfoSector != 0;
  }
  count = *free_;
  return true;
}

bool FatTable::Flush(DWORD& err) {
  if (dirtyCount_ > 0) {
    // With an active FAT selected that copy alone is written; otherwise the same sectors go to
    // each copy.
    std::uint32_t copies = layout_.activeFat >= 0 ? 1 : layout_.numFats;
    std::uint32_t firstFat = layout_.activeFat >= 0 ? static_cast<std::uint32_t>(layout_.activeFat) : 0;
    std::vector<std::uint8_t> run;
    for (std::uint32_t i = 0; i < sectors_.size();) {
      if (!dirty_[i]) {
        ++i;
        continue;
      }
      // Adjacent dirty sectors go out as one request per copy: sectors 3, 4, 5 and 9 make two
      // runs.
      std::uint32_t j = i;
      run.clear();
      while (j < sectors_.size() && dirty_[j]) {
        run.insert(run.end(), sectors_[j]->begin(), sectors_[j]->end());
        ++j;
      }
      for (std::uint32_t copy = firstFat; copy < firstFat + copies; ++copy) {
        std::uint64_t lba = layout_.volumeStart + layout_.reservedSectors + std::uint64_t{copy} * layout_.fatSectors + i;
        if (!dev_.WriteSectors(lba, j - i, run.data(), err)) return false;
      }
      // The flags fall once each copy has the run, so a run whose write failed is written again by
      // the next Flush.
      for (std::uint32_t k = i; k < j; ++k) dirty_[k] = false;
      i = j;
    }
    dirtyCount_ = 0;
  }
  if (fsInfoDirty_ && free_ && layout_.type == FatType::Fat32 && layout_.fsInfoSector != 0) {
    std::uint8_t s[kSector];
    // The sector is read again so that its other bytes are kept, and it is left alone if the
    // signatures do not match.
    if (!dev_.ReadSectors(layout_.volumeStart + layout_.fsInfoSector, 1, s, err)) return false;
    if (Le32(s) == 0x41615252 && Le32(s + 484) == 0x61417272 && Le32(s + 508) == 0xAA550000) {
      PutLe32(s + 488, *free_);
      PutLe32(s + 492, nextFree_);
      if (!dev_.WriteSectors(layout_.volumeStart + layout_.fsInfoSector, 1, s, err)) return false;
    }
  }
  fsInfoDirty_ = false;
  err = 0;
  return true;
}

}  // namespace platform::fat
