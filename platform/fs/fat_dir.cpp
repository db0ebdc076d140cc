/*
 * Keeps one FAT directory in memory as raw slots plus a parsed list, and writes changes back by
 * sector. Load reads the fixed root area or a cluster chain and must succeed before anything else
 * is called. Changes go into the raw bytes first, then the touched sectors are written, and Parse
 * rebuilds the list from the bytes. Pointers returned by Find therefore last only until the next
 * load or change.
 */
#include "platform/fs/fat_dir.h"

#include <cstring>

namespace platform::fat {

namespace {

constexpr std::uint32_t kSector = BlockDevice::kSectorSize;
// Byte offsets of the 13 UTF-16 units in a long name slot: five, six and two of them, around the
// attribute, checksum and cluster fields.
constexpr int kLfnOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

}  // namespace

std::u16string DirEntry::DisplayName() const {
  if (!longName.empty()) return longName;
  std::string s = ShortNameText(shortName, caseFlags);
  return std::u16string(s.begin(), s.end());  // bytes of the short name kept as they are
}

void Directory::DecodeShort(const std::uint8_t* e, DirEntry& d) {
  std::memcpy(d.shortName.data(), e, 11);
  d.attributes = e[11];
  d.caseFlags = e[12];
  d.created = FatStamp{Le16(e + 16), Le16(e + 14), e[13]};
  d.accessDate = Le16(e + 18);
  // The cluster number is split: a high half of 0x0001 and a low half of 0x0002 give 0x10002.
  d.firstCluster = (std::uint32_t{Le16(e + 20)} << 16) | Le16(e + 26);
  d.written = FatStamp{Le16(e + 24), Le16(e + 22), 0};
  d.size = Le32(e + 28);
}

void Directory::EncodeShort(std::uint8_t* e, const DirEntry& d) {
  std::memset(e, 0, kSlotSize);
  std::memcpy(e, d.shortName.data(), 11);
  e[11] = d.attributes;
  e[12] = d.caseFlags;
  e[13] = d.created.tenths;
  PutLe16(e + 14, d.created.time);
  PutLe16(e + 16, d.created.date);
  PutLe16(e + 18, d.accessDate);
  PutLe16(e + 20, d.firstCluster >> 16);
  PutLe16(e + 22, d.written.time);
  PutLe16(e + 24, d.written.date);
  PutLe16(e + 26, d.firstCluster & 0xFFFF);
  PutLe32(e + 28, d.size);
}

// Keeps the addresses of device, table and layout, so these must outlive the directory.
bool Directory::Load(BlockDevice& dev, FatTable& fat, const Layout& layout, std::uint32_t cluster, DWORD& err) {
  dev_ = &dev;
  fat_ = &fat;
  layout_ = &layout;
  cluster_ = cluster;
  chain_.clear();
  // Cluster 0 stands for the fixed root area of FAT12/16. A FAT32 root is an ordinary chain, so 0
  // is an error there.
  if (cluster == 0) {
    if (layout.type == FatType::Fat32) {
      err = ERROR_FILE_CORRUPT;
      return false;
    }
    bytes_.assign(std::size_t{layout.rootDirSectors} * kSector, 0);
    if (!dev.ReadSectors(layout.volumeStart + layout.rootDirStart, layout.rootDirSectors, bytes_.data(), err))
      return false;
  } else {
    if (!fat.ReadChain(cluster, chain_, err)) return false;
    // Bounds the memory a damaged chain can claim; the sum is done in 64 bits so that it cannot
    // wrap.
    if (std::uint64_t{chain_.size()} * layout.bytesPerCluster > std::uint64_t{kMaxDirSlots} * kSlotSize) {
      err = ERROR_FILE_CORRUPT;
      return false;
    }
    bytes_.assign(chain_.size() * layout.bytesPerCluster, 0);
    for (std::size_t i = 0; i < chain_.size(); ++i)
      if (!dev.ReadSectors(layout.ClusterLba(chain_[i]), layout.sectorsPerCluster,
                           bytes_.data() + i * layout.bytesPerCluster, err))
        return false;
  }
  Parse();
  err = 0;
  return true;
}

// Walks the slots in order, collecting long name pieces until the short entry they belong to. A
// broken set is dropped, and its file still appears under its short name.
void Directory::Parse() {
  entries_.clear();
  hasLabel_ = false;
  std::u16string lfn;
  // Above 0 it is the piece awaited, and -1 means the set is complete.
  int expect = 0;  // next LFN sequence number expected, 0 when no set is open
  std::uint8_t sum = 0;
  std::uint32_t lfnStart = 0;
  std::uint32_t slots = static_cast<std::uint32_t>(bytes_.size() / kSlotSize);
  for (std::uint32_t i = 0; i < slots; ++i) {
    const std::uint8_t* e = Slot(i);
    // A first byte of 0 marks the end of the directory; later slots are not looked at.
    if (e[0] == 0x00) break;
    if (e[0] == 0xE5) {
      expect = 0;
      continue;
    }
    if ((e[11] & 0x3F) == kAttrLongName) {
      int seq = e[0] & 0x1F;
      // The piece with the highest number is stored first and carries the 0x40 flag. A name of 20
      // characters comes as 0x42, then 0x01, then the short entry.
      if (e[0] & 0x40) {
        if (seq == 0) {
          expect = 0;
          continue;
        }
        lfn.assign(std::size_t(seq) * 13, u'\0');
        sum = e[13];
        lfnStart = i;
        expect = seq;
      } else if (expect == 0 || seq != expect || e[13] != sum) {
        expect = 0;
        continue;
      }
      for (int k = 0; k < 13; ++k)
        lfn[std::size_t(seq - 1) * 13 + k] = static_cast<char16_t>(Le16(e + kLfnOffsets[k]));
      expect = seq - 1;
      if (expect == 0) expect = -1;  // complete: the short entry comes next
      continue;
    }
    DirEntry d;
    DecodeShort(e, d);
    d.slot = i;
    d.firstSlot = i;
    // The checksum ties the long name to this short name. After a tool without long name support
    // has replaced the short entry, the leftover pieces normally fail this test.
    if (expect == -1 && ShortNameChecksum(d.shortName) == sum) {
      // A name that fills its last piece has no terminator; find then returns npos and the whole
      // text is taken.
      auto end = lfn.find(u'\0');
      d.longName = lfn.substr(0, end);
      d.firstSlot = lfnStart;
    }
    expect = 0;
    if (d.attributes & kAttrVolumeLabelBit) {
      // A label counts only in the root, and the first one wins. Volume label entries never enter
      // the list, wherever they are.
      if (cluster_ == 0 || cluster_ == layout_->rootCluster) {
        if (!hasLabel_) {
          hasLabel_ = true;
          // The label is 11 characters, blanks inside it included.
          label_.assign(reinterpret_cast<const char*>(d.shortName.data()), 11);
          while (!label_.empty() && label_.back() == ' ') label_.pop_back();
        }
      }
      continue;
    }
    d.dot = d.shortName[0] == '.';
    entries_.push_back(std::move(d));
  }
}

bool Directory::Label(std::string& label) const {
  if (!hasLabel_) return false;
  label = label_;
  return true;
}

// Matches either name of an entry, the long one first, and skips dot entries. Null when nothing
// matches.
const DirEntry* Directory::Find(std::u16string_view name) const {
  for (const auto& d : entries_) {
    if (d.dot) continue;
    if (!d.longName.empty() && NamesEqual(d.longName, name)) return &d;
    std::string s = ShortNameText(d.shortName);
    if (NamesEqual(std::u16string(s.begin(), s.end()), name)) return &d;
  }
  return nullptr;
}

// ignoreSlot leaves one entry out of the comparison, so its own short name does not count as
// taken.
bool Directory::ShortNameUsed(const ShortName& name, std::uint32_t ignoreSlot) const {
  for (const auto& d : entries_)
    if (d.slot != ignoreSlot && d.shortName == name) return true;
  return false;
}

// Maps a sector of the directory to the drive. With 4 sectors per cluster, index 6 is sector 2 of
// the second cluster in the chain.
std::uint64_t Directory::SectorLba(std::uint32_t index) const {
  if (cluster_ == 0) return layout_->volumeStart + layout_->rootDirStart + index;
  return layout_->ClusterLba(chain_[index / layout_->sectorsPerCluster]) + index % layout_->sectorsPerCluster;
}

// Writes whole sectors from memory, so the slots must be changed there first. Slots 15 to 17 cover
// bytes 480 to 575 and thus sectors 0 and 1. count must be at least 1.
bool Directory::WriteSlots(std::uint32_t first, std::uint32_t count, DWORD& err) {
  std::uint32_t s0 = first * kSlotSize / kSector;
  std::uint32_t s1 = ((first + count) * kSlotSize - 1) / kSector;
  for (std::uint32_t s = s0; s <= s1; ++s)
    if (!dev_->WriteSectors(SectorLba(s), 1, bytes_.data() + std::size_t{s} * kSector, err)) return false;
  return true;
}

bool Directory::WriteSlot(std::uint32_t slot, const std::uint8_t* data, DWORD& err) {
  std::memcpy(bytes_.data() + std::size_t{slot} * kSlotSize, data, kSlotSize);
  if (!WriteSlots(slot, 1, err)) return false;
  Parse();
  return true;
}

// Appends one zeroed cluster. The fixed root area cannot grow, and a chain stops at the slot
// limit; both report a full disk.
bool Directory::Grow(DWORD& err) {
  if (cluster_ == 0 || bytes_.size() + layout_->bytesPerCluster > std::size_t{kMaxDirSlots} * kSlotSize) {
    err = ERROR_DISK_FULL;
    return false;
  }
  std::vector<std::uint32_t> added;
  if (!fat_->Allocate(1, chain_.back(), added, err)) return false;
  std::vector<std::uint8_t> zero(layout_->bytesPerCluster, 0);
  // The cluster must be cleared on the drive, or its old contents would be read as entries. If
  // that fails, the chain is ended at its former last cluster and the new one is freed.
  if (!dev_->WriteSectors(layout_->ClusterLba(added[0]), layout_->sectorsPerCluster, zero.data(), err)) {
    DWORD ignored;
    fat_->Set(chain_.back(), fat_->EndOfChain(), ignored);
    fat_->Set(added[0], 0, ignored);
    return false;
  }
  chain_.push_back(added[0]);
  bytes_.insert(bytes_.end(), zero.begin(), zero.end());
  return true;
}

// Finds a free run, growing the directory if needed, and stores the long name pieces followed by
// the short entry. slot is set only on success, to the short entry's position.
bool Directory::Add(std::u16string_view name, const std::uint8_t (&shortEntry)[32], std::uint32_t ignoreSlot,
                    std::uint32_t& slot, DWORD& err) {
  ShortNamePlan plan;
  if (!MakeShortName(name, [&](const ShortName& n) { return ShortNameUsed(n, ignoreSlot); }, plan)) {
    err = ERROR_FILE_EXISTS;
    return false;
  }
  // Rounds up to pieces of 13: 20 characters need 2 and so 3 slots in all, while 13 characters
  // need 1.
  std::uint32_t lfnCount = plan.needsLongName ? static_cast<std::uint32_t>((name.size() + 12) / 13) : 0;
  std::uint32_t need = lfnCount + 1;

  // First run of `need` free slots; everything from the end marker on is free.
  std::uint32_t run = 0, start = 0;
  bool found = false;
  bool ended = false;
  for (std::uint32_t i = 0; !found; ++i) {
    if (std::size_t{i} * kSlotSize >= bytes_.size()) {
      // The run found so far is kept, so a set may begin in the old last cluster and continue in
      // the new one.
      if (!Grow(err)) return false;
    }
    const std::uint8_t* e = Slot(i);
    if (e[0] == 0x00) ended = true;
    bool isFree = ended || e[0] == 0xE5;
    if (!isFree) {
      run = 0;
      continue;
    }
    if (run == 0) start = i;
    if (++run == need) found = true;
  }

  std::uint8_t entry[32];
  std::memcpy(entry, shortEntry, 32);
  // The generated name and case flags replace those in the caller's entry; its other fields are
  // kept.
  std::memcpy(entry, plan.name.data(), 11);
  entry[12] = plan.caseFlags;
  std::uint8_t sum = ShortNameChecksum(plan.name);
  for (std::uint32_t k = 0; k < lfnCount; ++k) {
    std::uint32_t seq = lfnCount - k;  // highest first
    std::uint8_t* e = bytes_.data() + std::size_t{start + k} * kSlotSize;
    std::memset(e, 0, kSlotSize);
    e[0] = static_cast<std::uint8_t>(seq | (k == 0 ? 0x40 : 0));
    e[11] = kAttrLongName;
    e[13] = sum;
    for (int c = 0; c < 13; ++c) {
      std::size_t pos = std::size_t(seq - 1) * 13 + c;
      // One zero ends the name and 0xFFFF fills the rest: with 20 characters, unit 20 is 0 and
      // units 21 to 25 are 0xFFFF. A name of 26 fills both pieces and gets neither.
      std::uint16_t ch = pos < name.size() ? name[pos] : pos == name.size() ? 0x0000 : 0xFFFF;
      PutLe16(e + kLfnOffsets[c], ch);
    }
  }
  std::memcpy(bytes_.data() + std::size_t{start + lfnCount} * kSlotSize, entry, 32);
  if (!WriteSlots(start, need, err)) return false;
  slot = start + lfnCount;
  Parse();
  return true;
}

// Marks the short entry and its long name pieces as deleted. The file's clusters are not freed
// here, and entry must come from the current list, since its slot numbers are used as they are.
bool Directory::Remove(const DirEntry& entry, DWORD& err) {
  std::uint32_t first = entry.firstSlot, last = entry.slot;
  for (std::uint32_t i = first; i <= last; ++i) bytes_[std::size_t{i} * kSlotSize] = 0xE5;
  if (!WriteSlots(first, last - first + 1, err)) return false;
  Parse();
  return true;
}

}  // namespace platform::fat
