// The single-chip controller's firmware as it mounts a host-driven low-level format when it
// restarts (C7): it takes the block lists the host handed over, reads each zone's table block
// (tag 1A 00 on page 0, the information sector on page 6 ending 55 AA, the logical-to-physical map
// on pages 0-3, a word per bank) and presents the logical size the tables declare, worked out with the geometry
// the host configured (0x7058 pages per block, 0x7011 page shift). Tables it cannot read leave the
// drive without a medium. The CC answer becomes the first sector of the code-swap block, the first
// system block named by the information sector.
#include <cstring>
#include <set>

#include "emulator/single_chip.h"
#include "base/byte_order.h"

namespace emu {

namespace {

constexpr std::uint16_t kEnd = 0xFFFF;

}  // namespace

SingleChip::Mount SingleChip::mount() {
  std::lock_guard lock(mutex_);
  return mount_;
}

std::uint64_t SingleChip::mountedSectors() {
  std::lock_guard lock(mutex_);
  return mountedSectors_;
}

void SingleChip::NoteHandOverLocked(std::uint64_t address, std::uint32_t column, std::uint32_t n,
                                    const std::uint8_t* data) {
  if (n != 64 || column != 0) return;
  const std::uint32_t shift = std::min<std::uint32_t>(PageShift(), 8);
  if ((address & ((1u << shift) - 1)) != 0 || ((address >> shift) % PagesPerBlock()) != 0) return;
  if (handOver_.size() >= 8) handOver_.erase(handOver_.begin());
  std::array<std::uint8_t, 64> list{};
  std::copy_n(data, 64, list.begin());
  handOver_.push_back(list);
}

bool SingleChip::ReadHostSectorLocked(std::uint32_t hostBlock, std::uint32_t page, std::uint32_t sector,
                                      std::uint8_t* out) const {
  const std::uint32_t shift = std::min<std::uint32_t>(PageShift(), 8);
  // Pages past the block's last run on into the next block: small blocks keep a table over two.
  if (sector >= (1u << shift) || page >= 2 * PagesPerBlock()) return false;
  auto place = SectorPlace(((std::uint64_t(hostBlock) * PagesPerBlock() + page) << shift) + sector);
  if (!place || nand_.IsFactoryBad(place->block)) return false;
  return nand_.Read(place->page * nand_.sectorsPerPage() + place->sector, 1, out) == Nand::Status::Ok;
}

bool SingleChip::HostBlockGoodLocked(std::uint32_t hostBlock) const {
  auto blocks = BlocksOf(hostBlock, -1);
  if (!blocks) return false;
  for (auto b : *blocks)
    if (nand_.IsFactoryBad(b) || nand_.IsFailing(b) || config_.singleChip.grownDefects.count(b)) return false;
  return true;
}

bool SingleChip::BankBlockGoodLocked(std::uint32_t hostBlock, std::uint32_t bank) const {
  auto blocks = BlocksOf(hostBlock, static_cast<int>(bank));
  if (!blocks) return false;
  for (auto b : *blocks)
    if (nand_.IsFactoryBad(b) || nand_.IsFailing(b) || config_.singleChip.grownDefects.count(b)) return false;
  return true;
}

bool SingleChip::PageGoodLocked(std::uint32_t hostBlock, std::uint32_t page) const {
  auto place = PagePlace(std::uint64_t(hostBlock) * PagesPerBlock() + page);
  if (!place) return false;
  return !nand_.IsFactoryBad(place->block) && !nand_.IsFailing(place->block) &&
         !config_.singleChip.grownDefects.count(place->block);
}

void SingleChip::MountLocked() {
  if (handOver_.empty()) {
    auto found = MountType2Locked();
    if (!found) found = MountType0Locked();
    if (!found) return;  // no host format to mount: the drive stays as it was
    mount_ = *found ? Mount::Mounted : Mount::Unreadable;
  } else {
    mount_ = MountType1Locked() ? Mount::Mounted : Mount::Unreadable;
  }
  if (mount_ != Mount::Mounted) {
    mountedSectors_ = 0;
    codeSwapSector_.reset();
  }
  handOver_.clear();
  std::optional<std::array<std::uint8_t, 5>> geometry;
  if (mount_ == Mount::Mounted) {
    geometry.emplace();
    for (std::size_t i = 0; i < kGeometry.size(); ++i) (*geometry)[i] = memory_[kGeometry[i]];
  }
  if (geometry != geometry_) {
    geometry_ = geometry;
    SaveLocked();
  }
}

// The type-1 tables: the first two lists handed over name each zone's table block and map block.
bool SingleChip::MountType1Locked() {
  if (handOver_.size() < 2) return false;
  const auto& tables = handOver_[0];
  std::vector<std::uint32_t> tableBlocks;
  for (std::size_t k = 0; k + 1 < tables.size(); k += 2) {
    std::uint16_t b = qv::Be16(tables.data() + k);
    if (b == kEnd) break;
    tableBlocks.push_back(b);
  }
  if (tableBlocks.empty()) return false;
  const std::uint32_t zones = static_cast<std::uint32_t>(tableBlocks.size());
  const std::uint32_t shift = std::min<std::uint32_t>(PageShift(), 8);
  const std::uint32_t sectorsPerPage = 1u << shift;
  std::uint32_t total = 0, systemBlock = 0;
  std::set<std::uint32_t> used;
  for (std::uint32_t z = 0; z < zones; ++z) {
    const std::uint32_t tb = tableBlocks[z];
    auto spare = FirstPageSpare(tb);
    if (!spare || (*spare)[0] != 0x1A || (*spare)[1] != 0x00 || (*spare)[5] != 0) return false;
    std::uint8_t info[512];
    if (!ReadHostSectorLocked(tb, 6, 0, info) || info[510] != 0x55 || info[511] != 0xAA) return false;
    if (info[19] != zones) return false;
    const std::uint32_t perZone = qv::Be16(info + 32), lastZone = qv::Be16(info + 34);
    const std::uint32_t declared = qv::Be32(info + 36);
    if (declared != (zones - 1) * perZone + lastZone || perZone > 1024 || lastZone > 1024) return false;
    if (z == 0) {
      total = declared;
      systemBlock = qv::Be16(info + 256);
    } else if (declared != total) {
      return false;
    }
    // Every logical block of the zone must lie on a good block that no other logical block uses.
    const std::uint32_t logical = z + 1 == zones ? lastZone : perZone;
    std::uint8_t sector[512];
    std::int64_t loaded = -1;
    for (std::uint32_t l = 0; l < logical; ++l) {
      const std::uint32_t byteInPage = (l % 256) * 8;  // four banks of 16-bit words per logical block
      const std::uint32_t page = l / 256, s = byteInPage / 512;
      if (s >= sectorsPerPage) return false;
      const std::int64_t key = std::int64_t(page) * 64 + s;
      if (key != loaded) {
        if (!ReadHostSectorLocked(tb, page, s, sector)) return false;
        loaded = key;
      }
      // One word per bank: each bank of the logical block may lie on another block.
      for (std::uint32_t bank = 0; bank < Banks() && bank < 4; ++bank) {
        const std::uint32_t physical = qv::Be16(sector + byteInPage % 512 + 2 * bank);
        if (physical == kEnd || !BankBlockGoodLocked(physical, bank) || !used.insert(physical * 4 + bank).second)
          return false;
      }
    }
  }
  mountedSectors_ = std::uint64_t(total) * PagesPerBlock() << shift;
  codeSwapSector_ = static_cast<std::uint32_t>((std::uint64_t(systemBlock) * PagesPerBlock()) << shift);
  return mountedSectors_ != 0;
}

std::optional<bool> SingleChip::MountType2Locked() {
  const std::uint32_t ppb = PagesPerBlock(), shift = std::min<std::uint32_t>(PageShift(), 8);
  const std::uint32_t infoPage = memory_[0x7012];
  auto record = [&](std::uint32_t block) -> std::optional<std::array<std::uint8_t, Nand::kSpareRecordSize>> {
    if (!HostBlockGoodLocked(block)) return std::nullopt;
    auto place = PagePlace(std::uint64_t(block) * ppb + infoPage);
    std::array<std::uint8_t, Nand::kSpareRecordSize> spare{};
    if (!place || nand_.ReadSpare(place->page, spare.data()) != Nand::Status::Ok) return std::nullopt;
    return spare;
  };
  std::uint32_t system = 0;
  for (; system < 4096 && BlocksOf(system, -1); ++system)
    if (HostBlockGoodLocked(system)) break;
  auto info = record(system);
  if (!info || (*info)[0] != 0x03 || (*info)[1] != 0xFA || (*info)[2] != 0x00) return std::nullopt;
  auto sector = [&](std::uint32_t k, std::uint8_t* out) {
    auto place = SectorPlace(((std::uint64_t(system) * ppb + (k >> shift)) << shift) + (k & ((1u << shift) - 1)));
    return place && nand_.Read(place->page * nand_.sectorsPerPage() + place->sector, 1, out) == Nand::Status::Ok;
  };
  std::uint8_t block[3][512];
  if (!sector(0, block[0]) || !sector(1, block[1])) return false;
  if (std::memcmp(block[0], "QelVora", 8) != 0) return false;
  const std::uint32_t zones = block[0][256] | block[0][257] << 8;
  const std::uint32_t defects = block[1][0] | block[1][1] << 8;
  if (zones == 0 || zones > 127 || defects > 511) return false;
  if (defects > 255 && !sector(2, block[2])) return false;
  // The defect list: ascending block numbers of the flash.
  std::uint32_t previous = 0;
  for (std::uint32_t k = 0; k < defects; ++k) {
    const std::uint8_t* e = k < 255 ? block[1] + 2 + 2 * k : block[2] + 2 * (k - 255);
    std::uint32_t d = qv::Be16(e);
    if (!BlocksOf(d, -1) || (k && d <= previous)) return false;
    previous = d;
  }
  std::uint64_t free = 0;
  for (std::uint32_t i = 0; i < zones; ++i) {
    std::uint32_t f = block[0][258 + 2 * i] | block[0][259 + 2 * i] << 8;
    if (f > 1024) return false;
    free += f;
  }
  // The code-swap block: the spare block marked FF FF 00 above the system block.
  std::optional<std::uint32_t> spareBlock;
  for (std::uint32_t b = system + 1; b < system + 64 && BlocksOf(b, -1); ++b) {
    auto r = record(b);
    if (r && (*r)[0] == 0xFF && (*r)[1] == 0xFF && (*r)[2] == 0x00) {
      spareBlock = b;
      break;
    }
  }
  if (!spareBlock) return false;
  mountedSectors_ = free * ppb << shift;
  codeSwapSector_ = static_cast<std::uint32_t>((std::uint64_t(*spareBlock) * ppb) << shift);
  memory_[0xEE] = static_cast<std::uint8_t>(system);
  memory_[0xEF] = static_cast<std::uint8_t>(system >> 8);
  return mountedSectors_ != 0;
}

std::optional<bool> SingleChip::MountType0Locked() {
  const std::uint32_t ppb = PagesPerBlock(), shift = std::min<std::uint32_t>(PageShift(), 8);
  auto tagOf = [&](std::uint32_t block) -> std::optional<std::array<std::uint8_t, Nand::kSpareRecordSize>> {
    if (!HostBlockGoodLocked(block)) return std::nullopt;
    return FirstPageSpare(block);
  };
  // Zone 1's map block: the format puts it on the lowest block its own checks found good, which
  // may lie above blocks the flash does not mark bad.
  std::uint8_t info[512], lists[512];
  std::uint32_t first = 0;
  for (;; ++first) {
    if (first >= 1024 || !BlocksOf(first, -1)) return std::nullopt;
    auto spare = tagOf(first);
    if (spare && (*spare)[0] == 0x1A && (*spare)[1] == 0x00 && ReadHostSectorLocked(first, 4, 0, info) &&
        info[510] == 0x55 && info[511] == 0xAA && info[256] == 3)
      break;
  }
  const std::uint32_t zones = info[19], perDistrict = info[23], district = qv::Be32(info + 26);
  const std::uint32_t f = qv::Be16(info + 32), b = qv::Be16(info + 34), total = qv::Be32(info + 36);
  if (zones == 0 || zones > 32 || perDistrict == 0 || district < 1024 || f > 1023 || b > 1023) return false;
  if (total != (zones == 1 ? f : (zones - 1) * f + b)) return false;
  if (!ReadHostSectorLocked(first, 4, 1, lists)) return false;
  std::set<std::uint32_t> used;
  for (std::uint32_t i = 0; i < zones; ++i) {
    const std::uint32_t start = (i / perDistrict) * district + (i % perDistrict) * 1024;
    const std::uint32_t map = qv::Be16(lists + 2 * i);
    auto tag = tagOf(map);
    std::uint8_t zoneInfo[512];
    if (!tag || qv::Be16(tag->data()) != 0x1A00 + i || !ReadHostSectorLocked(map, 4, 0, zoneInfo) ||
        zoneInfo[510] != 0x55 || zoneInfo[511] != 0xAA)
      return false;
    // Logical block L at position L + 1: its own block when the entry is zero, else the one named.
    const std::uint32_t count = i + 1 == zones ? (zones == 1 ? f : b) : f;
    std::uint8_t sector[512];
    std::int64_t loaded = -1;
    for (std::uint32_t pos = 1; pos <= count; ++pos) {
      const std::uint32_t byte = pos * 4, page = byte / 2048, s = (byte % 2048) / 512;
      if (std::int64_t(page * 8 + s) != loaded) {
        if (!ReadHostSectorLocked(map, page, s, sector)) return false;
        loaded = page * 8 + s;
      }
      const std::uint32_t replacement = qv::Be16(sector + byte % 512), code = qv::Be16(sector + byte % 512 + 2);
      const std::uint32_t own = start + pos;
      if (replacement == 0 && code == 0) {  // its own block
        if (!HostBlockGoodLocked(own)) return false;
        for (std::uint32_t g = 0; g < 4; ++g)
          if (!used.insert(own * 4 + g).second) return false;
      } else if (code == 0xFFFF || code == 0xFFE4) {  // a whole spare block
        if (!HostBlockGoodLocked(replacement)) return false;
        for (std::uint32_t g = 0; g < 4; ++g)
          if (!used.insert(replacement * 4 + g).second) return false;
      } else {
        // MLC page groups (pages g, g + 4, ...): field 3 keeps the group on its own block, any
        // other value names the sub-slot of the spare block that serves it.
        if ((code & 0xFF00) != 0xFF00) return false;
        for (std::uint32_t g = 0; g < 4; ++g) {
          const std::uint32_t field = (code >> (2 * g)) & 3;
          const std::uint32_t block = field == 3 ? own : replacement, group = field == 3 ? g : field;
          if (!PageGoodLocked(block, group) || !PageGoodLocked(block, group + 4) || !used.insert(block * 4 + group).second)
            return false;
        }
      }
    }
  }
  mountedSectors_ = std::uint64_t(total) * ppb << shift;
  codeSwapSector_ = static_cast<std::uint32_t>((std::uint64_t(qv::Be32(info + 257)) * ppb) << shift);
  for (std::uint32_t i = 0; i < 32; ++i) {
    memory_[0x1E0 + 2 * i] = i < zones ? lists[2 * i] : 0xFF;
    memory_[0x1E1 + 2 * i] = i < zones ? lists[2 * i + 1] : 0xFF;
  }
  return mountedSectors_ != 0;
}

}  // namespace emu
