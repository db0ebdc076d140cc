#include "emulator/nand.h"
#include "base/byte_order.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace emu {

namespace {
// Eight bytes at a time: a record is decoded or encoded whole on every read-modify-write.
void Invert(std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, p + i, sizeof v);
    v = ~v;
    std::memcpy(p + i, &v, sizeof v);
  }
  for (; i < n; ++i) p[i] = static_cast<std::uint8_t>(~p[i]);
}

// Whole-sector reads spend most of their time here: 16 bytes at a time.
void InvertSector(const std::uint8_t* from, std::uint8_t* to) {
  using Chunk = std::uint64_t __attribute__((vector_size(16)));
  for (int b = 0; b < 512; b += int(sizeof(Chunk))) {
    Chunk v;
    std::memcpy(&v, from + b, sizeof v);
    v = ~v;
    std::memcpy(to + b, &v, sizeof v);
  }
}
}  // namespace

bool Nand::Open(const FlashPart& part, const std::string& path, const std::set<std::uint32_t>& factoryBad,
                std::string& error) {
  part_ = part;
  factoryBad_.clear();
  for (auto b : factoryBad)
    if (b < blocks()) factoryBad_.insert(b);
  std::uint64_t size = totalPages() * recordSize();
  bool fresh = false;
  {
    SparseFile probe;
    std::string ignored;
    fresh = !probe.Open(path, 0, ignored) || probe.size() == 0;
  }
  if (!file_.Open(path, size, error)) return false;
  written_.reset(new std::atomic<std::uint64_t>[(totalPages() + 63) / 64]());
  if (!fresh && !LoadIndex(error)) return false;
  file_.MapForReading();  // whole-page reads then copy from the page cache; without it they read the file
  if (fresh) {
    // Factory marking: the first spare byte of a bad block's first page is not 0xFF.
    std::uint8_t mark[kSpareRecordSize];
    std::memset(mark, 0xFF, sizeof mark);
    mark[0] = 0x00;
    for (auto b : factoryBad_) {
      std::vector<std::uint8_t> rec;
      LoadRecord(std::uint64_t(b) * pagesPerBlock(), rec);
      std::memcpy(rec.data() + part_.pageSize, mark, kSpareRecordSize);
      StoreRecord(std::uint64_t(b) * pagesPerBlock(), rec);
    }
  }
  return true;
}

bool Nand::LoadIndex(std::string& error) {
  const std::uint64_t size = recordSize();
  const bool ok = file_.ForEachDataExtent([&](std::uint64_t offset, std::uint64_t length) {
    const std::uint64_t first = offset / size;
    const std::uint64_t end = std::min(totalPages(), (offset + length + size - 1) / size);
    if (first < end) MarkWritten(first, end - first, true);
  });
  if (!ok) error = file_.path() + ": cannot find the pages that hold data";
  return ok;
}

void Nand::MarkWritten(std::uint64_t firstPage, std::uint64_t pages, bool holdsData) {
  for (std::uint64_t p = firstPage, end = firstPage + pages; p < end;) {
    const std::uint64_t n = std::min<std::uint64_t>(64 - (p & 63), end - p);
    const std::uint64_t bits = (n == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << n) - 1)) << (p & 63);
    if (holdsData)
      written_[p >> 6].fetch_or(bits, std::memory_order_relaxed);
    else
      written_[p >> 6].fetch_and(~bits, std::memory_order_relaxed);
    p += n;
  }
}

bool Nand::ClearWritten(std::uint64_t firstPage, std::uint64_t pages) {
  // One clear from the first page that holds data to the last: the file skips what is already a
  // hole, and a long range (a whole part) is punched at once.
  const std::uint64_t end = firstPage + pages;
  std::uint64_t first = end, last = end;
  for (std::uint64_t p = firstPage; p < end;) {
    if ((p & 63) == 0 && written_[p >> 6].load(std::memory_order_relaxed) == 0) {
      p += 64;  // a whole word of erased pages
      continue;
    }
    if (HoldsData(p)) {
      if (first == end) first = p;
      last = p;
    }
    ++p;
  }
  if (first == end) return true;
  if (!file_.Clear(first * recordSize(), (last + 1 - first) * recordSize())) return false;
  MarkWritten(first, last + 1 - first, false);
  return true;
}

bool Nand::ReadStored(std::uint64_t offset, std::uint8_t* out, std::size_t n) const {
  if (file_.mapped() && offset + n <= file_.mappedSize()) {
    std::memcpy(out, file_.mapped() + offset, n);
    return true;
  }
  return file_.Read(offset, out, n);
}

bool Nand::LoadRecord(std::uint64_t page, std::vector<std::uint8_t>& rec) const {
  if (!HoldsData(page)) {
    rec.assign(recordSize(), 0xFF);
    return true;
  }
  rec.resize(recordSize());
  if (!ReadStored(page * recordSize(), rec.data(), rec.size())) return false;
  Invert(rec.data(), rec.size());
  return true;
}

bool Nand::StoreRecord(std::uint64_t page, const std::vector<std::uint8_t>& rec) {
  std::vector<std::uint8_t> raw(rec);
  Invert(raw.data(), raw.size());
  MarkWritten(page, 1, true);
  return file_.Write(page * recordSize(), raw.data(), raw.size());
}

std::uint16_t Nand::ErasedMask(const std::vector<std::uint8_t>& rec) const {
  return qv::Le16(&rec[part_.pageSize + 14]);
}

Nand::Status Nand::Read(std::uint64_t sector, std::uint32_t count, std::uint8_t* out) const {
  if (sector + count > totalSectors()) return Status::OutOfRange;
  if (count == 0) return Status::Ok;
  // The records of consecutive pages lie back to back: one file read for the run, and only the
  // data bytes asked for are decoded.
  std::uint32_t spp = sectorsPerPage();
  std::uint64_t firstPage = sector / spp;
  std::uint64_t pages = (sector + count - 1) / spp - firstPage + 1;
  const std::size_t size = static_cast<std::size_t>(pages * recordSize());
  const std::uint8_t* base = nullptr;
  std::unique_ptr<std::uint8_t[]> raw;
  // A page alone is copied from the map; a run of pages is read with one system call, which costs
  // less than faulting each page into the map and walking its entries (the pattern test reads back
  // the whole flash in long runs).
  if (file_.mapped() && pages == 1 && (firstPage + pages) * recordSize() <= file_.mappedSize()) {
    base = file_.mapped() + firstPage * recordSize();
  } else {
    // Only the data bytes of pages that hold data are read; the others are answered below.
    const std::size_t from = static_cast<std::size_t>(sector % spp) * 512;
    const std::size_t to = static_cast<std::size_t>(pages - 1) * recordSize() + ((sector + count - 1) % spp + 1) * 512;
    std::uint64_t p = firstPage;
    while (p < firstPage + pages && !HoldsData(p)) ++p;
    if (p < firstPage + pages) {
      raw.reset(new std::uint8_t[size]);
      if (!file_.Read(firstPage * recordSize() + from, raw.get() + from, to - from)) return Status::Failed;
      base = raw.get();
    }
  }
  for (std::uint32_t i = 0; i < count; ++i, ++sector, out += 512) {
    const std::uint64_t page = sector / spp;
    if (!HoldsData(page))
      std::memset(out, 0xFF, 512);
    else
      InvertSector(base + (page - firstPage) * recordSize() + (sector % spp) * 512, out);
  }
  return Status::Ok;
}

Nand::Status Nand::Program(std::uint64_t sector, std::uint32_t count, const std::uint8_t* data,
                           const std::uint8_t* spare) {
  if (sector + count > totalSectors()) return Status::OutOfRange;
  if (count == 0) return Status::Ok;
  // The records of the pages touched lie back to back: they are read, changed and written back as
  // stored (inverted) in one piece, from the first sector programmed to the last page's mask.
  const std::uint32_t spp = sectorsPerPage();
  const std::size_t size = static_cast<std::size_t>(recordSize());
  const std::uint64_t firstPage = sector / spp;
  const std::uint64_t pages = (sector + count - 1) / spp - firstPage + 1;
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(pages) * size);
  // Only the pages that hold data are read: an erased one is zeros as stored.
  for (std::uint64_t p = firstPage; p < firstPage + pages;) {
    if (!HoldsData(p)) {
      ++p;
      continue;
    }
    std::uint64_t q = p + 1;
    while (q < firstPage + pages && HoldsData(q)) ++q;
    if (!file_.Read(p * size, raw.data() + (p - firstPage) * size, static_cast<std::size_t>((q - p) * size)))
      return Status::Failed;
    p = q;
  }
  auto maskAt = [&](std::uint64_t page) { return raw.data() + (page - firstPage) * size + part_.pageSize + 14; };
  // Check every page first so a refused program changes nothing.
  for (std::uint64_t s = sector; s < sector + count;) {
    const std::uint64_t page = s / spp;
    auto block = static_cast<std::uint32_t>(page / pagesPerBlock());
    if (IsFailing(block) || IsFactoryBad(block)) return Status::Failed;
    const auto mask = static_cast<std::uint16_t>(~qv::Le16(maskAt(page)));
    const auto first = static_cast<std::uint32_t>(s % spp);
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(sector + count - s, spp - first));
    for (std::uint32_t i = first; i < first + n; ++i)
      if (!(mask & (1u << (i & 15)))) return Status::NotErased;
    s += n;
  }
  for (std::uint64_t s = sector; s < sector + count; ++s, data += 512) {
    const std::uint64_t page = s / spp;
    const auto i = static_cast<std::uint32_t>(s % spp);
    InvertSector(data, raw.data() + (page - firstPage) * size + std::size_t(i) * 512);
    // Stored inverted: the sector's erased bit is set once it is programmed.
    qv::PutLe16(maskAt(page), static_cast<std::uint16_t>(qv::Le16(maskAt(page)) | (1u << (i & 15))));
  }
  if (spare) {
    std::uint8_t* to = raw.data() + part_.pageSize;
    std::memcpy(to, spare, kSpareRecordSize);
    Invert(to, kSpareRecordSize);
  }
  const std::size_t from = static_cast<std::size_t>(sector % spp) * 512;
  const std::size_t to = static_cast<std::size_t>(pages - 1) * size + part_.pageSize + 16;
  MarkWritten(firstPage, pages, true);
  return file_.Write(firstPage * size + from, raw.data() + from, to - from) ? Status::Ok : Status::Failed;
}

Nand::Status Nand::ReadSpare(std::uint64_t page, std::uint8_t* out) const {
  if (page >= totalPages()) return Status::OutOfRange;
  // Only the spare record: scans of every block's marks read 14 bytes a block, not its page.
  if (!HoldsData(page)) {
    std::memset(out, 0xFF, kSpareRecordSize);
    return Status::Ok;
  }
  if (!ReadStored(page * recordSize() + part_.pageSize, out, kSpareRecordSize)) return Status::Failed;
  Invert(out, kSpareRecordSize);
  return Status::Ok;
}

Nand::Status Nand::ProgramSpare(std::uint64_t page, const std::uint8_t* record) {
  if (page >= totalPages()) return Status::OutOfRange;
  auto block = static_cast<std::uint32_t>(page / pagesPerBlock());
  if (IsFailing(block) || IsFactoryBad(block)) return Status::Failed;
  std::vector<std::uint8_t> rec;
  if (!LoadRecord(page, rec)) return Status::Failed;
  // Programming can only clear bits.
  for (std::size_t i = 0; i < kSpareRecordSize; ++i) rec[part_.pageSize + i] &= record[i];
  return StoreRecord(page, rec) ? Status::Ok : Status::Failed;
}

Nand::Status Nand::Erase(std::uint32_t block) {
  if (block >= blocks()) return Status::OutOfRange;
  if (IsFailing(block) || IsFactoryBad(block)) return Status::Failed;
  return ClearWritten(std::uint64_t(block) * pagesPerBlock(), pagesPerBlock()) ? Status::Ok : Status::Failed;
}

std::uint32_t Nand::EraseBlocks(const std::vector<std::uint32_t>& list) {
  std::uint32_t failed = 0;
  for (std::size_t i = 0; i < list.size();) {
    const std::uint32_t first = list[i];
    if (first >= blocks() || IsFailing(first) || IsFactoryBad(first)) {
      ++failed, ++i;
      continue;
    }
    std::uint32_t n = 1;
    while (i + n < list.size() && list[i + n] == first + n && first + n < blocks() && !IsFailing(first + n) &&
           !IsFactoryBad(first + n))
      ++n;
    if (!ClearWritten(std::uint64_t(first) * pagesPerBlock(), std::uint64_t(n) * pagesPerBlock())) failed += n;
    i += n;
  }
  return failed;
}

bool Nand::IsBlockErased(std::uint32_t block) const {
  std::vector<std::uint8_t> rec;
  for (std::uint32_t p = 0; p < pagesPerBlock(); ++p) {
    if (!HoldsData(std::uint64_t(block) * pagesPerBlock() + p)) continue;
    LoadRecord(std::uint64_t(block) * pagesPerBlock() + p, rec);
    if (std::any_of(rec.begin(), rec.end(), [](std::uint8_t b) { return b != 0xFF; })) return false;
  }
  return true;
}

}  // namespace emu
