/*
 * Keeps a small append-only file store in a drive's hidden sectors and moves those sectors one at
 * a time over the port's command object. Each transfer binds the command object to the port, picks
 * the info sector for the chip's platform and then takes the chip's own route to the area. The
 * store needs InitHiddenFat first; after that each WriteFileToHidden reads the header from the
 * drive, reserves entries and sectors in it, then writes header, directory entries and data in
 * that order. No state is kept here between calls: the header on the drive is the record of what
 * is used.
 */
#include "production/device/hidden_area.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"
#include "production/device/host_file.h"
#include "production/device/port_error_codes.h"

namespace {

constexpr DWORD kSector = 512;
constexpr DWORD kSlotsPerSector = kSector / sizeof(HIDDEN_DIR_ENTRY);
constexpr DWORD kChipInfoBeyondCapacity = kChip3185_0801;  // reaches its area with READ/WRITE(10)
constexpr DWORD kChipInfoInFrontOfLun0 = kChip3185_1109;
constexpr std::size_t kFirstEntryNameBytes = 11;
constexpr std::size_t kContinuationNameBytes = 30;
constexpr BYTE kLastEntryFlag = 0x40;
constexpr BYTE kContinuationMark = 0x0F;

// Runs before each hidden sector transfer and capacity read, so a command object that served
// another port in between is pointed back at this port's handle and transport mode.
bool Bind(HIDDEN_AREA_CONTEXT& ctx) {
  if (!ctx.ports->OpenPort(ctx.port)) return false;
  PORT_RECORD& record = (*ctx.ports)[ctx.port];
  ctx.cmd->SetHandlePtr(&record.hDevice);
  ctx.cmd->SetTransportMode(record.nTransportMode);
  return true;
}

DWORD ChipOf(const HIDDEN_AREA_CONTEXT& ctx) { return (*ctx.ports)[ctx.port].dwChipId; }

// 3185-0801: the area follows the sectors the parameter block declares visible.
bool BeyondCapacityStart(HIDDEN_AREA_CONTEXT& ctx, BYTE index, DWORD& start) {
  BYTE info[kSector] = {};
  if (ctx.cmd->ReadInfoSector(index, info) != CVendorCmd::kStatusOk) return false;
  start = qv::Be32(info + 60) + qv::Be32(info + 73);
  return true;
}

// The first branch uses the ordinary read and write commands with an absolute sector number, so it
// rereads the info sector each time to find where the area starts. The other chips take the number
// relative to the area, and index plays no part there.
bool TransferHiddenSector(HIDDEN_AREA_CONTEXT& ctx, BYTE index, BYTE* buffer, DWORD sector, bool write) {
  if (ChipOf(ctx) == kChipInfoBeyondCapacity) {
    DWORD start = 0;
    if (!BeyondCapacityStart(ctx, index, start)) return false;
    int status = write ? ctx.cmd->Write10(start + sector, buffer, kSector) : ctx.cmd->Read10(start + sector, buffer, kSector);
    return status == CVendorCmd::kStatusOk;
  }
  int status = write ? ctx.cmd->WriteHiddenSectors(sector, buffer, kSector)
                     : ctx.cmd->ReadHiddenSectors(sector, buffer, kSector);
  return status == CVendorCmd::kStatusOk;
}

// Accepts exactly one sector per call and fails on a platform without an info sector. The sector
// number is not compared with the area's size, so callers must keep it in range.
bool TransferHiddenAreaData(HIDDEN_AREA_CONTEXT& ctx, BYTE* buffer, DWORD length, DWORD sector, bool write) {
  if (length != kSector || !Bind(ctx)) return false;
  BYTE index = HiddenInfoSectorIndex(ChipOf(ctx));
  if (index == 0) return false;
  return TransferHiddenSector(ctx, index, buffer, sector, write);
}

// One 32-byte slot for each sector of the area, rounded up to whole sectors: 1000 sectors give 63
// directory sectors, which is 1008 slots including the header's.
DWORD DirectorySectors(DWORD size) { return (size + 15) / 16; }

// Writes bytes 10 to 31 only, leaving the signature in bytes 0 to 9 alone. GetHiddenFatInfo reads
// the same offsets, so the two must change together.
void PutCounters(BYTE* header, const HIDDEN_AREA_INFO& info) {
  qv::PutBe16(header + 10, info.dirSectors);
  qv::PutBe32(header + 12, info.dataSectors);
  qv::PutBe32(header + 16, info.usedSectorsA);
  qv::PutBe32(header + 20, info.usedSectorsB);
  qv::PutBe32(header + 24, info.nextFreeSector);
  qv::PutBe32(header + 28, info.entryCount);
}

}  // namespace

BYTE HiddenInfoSectorIndex(DWORD chipId) {
  switch (PlatformOfChip(chipId)) {
    case kPlatform3417:
      return 1;
    case kPlatform3185:
      return 16;
    default:
      return 0;
  }
}

// Callers depend on 0 and -1 staying apart: StoreHiddenFolder returns success for a chip without
// an area but records an error for a negative size.
long long ReadHiddenCapacity(HIDDEN_AREA_CONTEXT& ctx) {
  if (!Bind(ctx)) return -1;
  const DWORD chip = ChipOf(ctx);
  const unsigned platform = PlatformOfChip(chip);
  if (platform != kPlatform3185 && platform != kPlatform3417) return -1;
  if (platform == kPlatform3185 && chip != kChipInfoBeyondCapacity && chip != kChipInfoInFrontOfLun0) return 0;
  BYTE info[kSector] = {};
  if (ctx.cmd->ReadInfoSector(HiddenInfoSectorIndex(chip), info) != CVendorCmd::kStatusOk) return -1;
  if (platform == kPlatform3417) return qv::Be32(info + 61);
  if (chip == kChipInfoInFrontOfLun0) return qv::Be32(info + 65);
  BYTE memory[kSector] = {};
  ctx.cmd->ReadMemory(0, memory);
  const DWORD total = qv::Be32(memory + 171);
  // Same start as in BeyondCapacityStart, so both must use the same fields. The 64-bit sum lets
  // the difference go negative instead of wrapping: 1000 total and a start of 1200 give -200,
  // returned as 0.
  const long long start = static_cast<long long>(qv::Be32(info + 60)) + qv::Be32(info + 73);
  // A block that declares more visible sectors than the controller has leaves no hidden area.
  return std::max<long long>(0, total - start);
}

bool GetHiddenCapacity(HIDDEN_AREA_CONTEXT& ctx, DWORD& size) {
  long long n = ReadHiddenCapacity(ctx);
  if (n <= 0) return false;
  size = static_cast<DWORD>(n);
  return true;
}

bool ReadHiddenAreaData(HIDDEN_AREA_CONTEXT& ctx, BYTE* buffer, DWORD length, DWORD sector) {
  return TransferHiddenAreaData(ctx, buffer, length, sector, false);
}

bool WriteHiddenAreaData(HIDDEN_AREA_CONTEXT& ctx, BYTE* buffer, DWORD length, DWORD sector) {
  return TransferHiddenAreaData(ctx, buffer, length, sector, true);
}

bool InitHiddenFat(HIDDEN_AREA_CONTEXT& ctx) {
  DWORD size = 0;
  if (!GetHiddenCapacity(ctx, size)) return false;
  // At the cap the directory takes exactly 65535 sectors, the most the header's 16-bit field can
  // hold.
  size = std::min(size, kHiddenAreaMaxSectors);
  const DWORD dirSectors = DirectorySectors(size);
  BYTE sector[kSector] = {};
  // Clearing starts with sector 0, which removes an older signature, and the new header goes in
  // last. If a write fails after sector 0 is cleared, GetHiddenFatInfo finds no signature and
  // refuses the area.
  for (DWORD s = 0; s < dirSectors; ++s) {
    std::memset(sector, 0, sizeof sector);
    if (!WriteHiddenAreaData(ctx, sector, kSector, s)) return false;
  }
  std::memset(sector, 0, sizeof sector);
  std::memcpy(sector, HIDDEN_AREA_SIGNATURE, sizeof HIDDEN_AREA_SIGNATURE);
  HIDDEN_AREA_INFO info;
  info.dirSectors = static_cast<WORD>(dirSectors);
  info.dataSectors = size - dirSectors;
  PutCounters(sector, info);
  return WriteHiddenAreaData(ctx, sector, kSector, 0);
}

bool GetHiddenFatInfo(HIDDEN_AREA_CONTEXT& ctx, HIDDEN_AREA_INFO& info) {
  DWORD size = 0;
  if (!GetHiddenCapacity(ctx, size)) return false;
  BYTE sector[kSector] = {};
  if (!ReadHiddenAreaData(ctx, sector, kSector, 0)) return false;
  if (std::memcmp(sector, HIDDEN_AREA_SIGNATURE, sizeof HIDDEN_AREA_SIGNATURE) != 0) return false;
  info.dirSectors = qv::Be16(sector + 10);
  info.dataSectors = qv::Be32(sector + 12);
  info.usedSectorsA = qv::Be32(sector + 16);
  info.usedSectorsB = qv::Be32(sector + 20);
  info.nextFreeSector = qv::Be32(sector + 24);
  info.entryCount = qv::Be32(sector + 28);
  return true;
}

// Reads the sector before changing it because sector 0 also holds directory slots 1 to 15, which
// must survive a counter update. work must hold 512 bytes and is overwritten.
bool WriteHiddenHeader(BYTE index, HIDDEN_AREA_CONTEXT& ctx, const HIDDEN_AREA_INFO& info, BYTE* work) {
  if (!ReadHiddenAreaData(ctx, work, kSector, 0)) return false;
  PutCounters(work, info);
  return WriteHiddenAreaData(ctx, work, kSector, 0);
}

int BuildHiddenDirEntries(const std::string& name, std::vector<HIDDEN_DIR_ENTRY>& entries, DWORD fileSize,
                          DWORD firstDataSector) {
  entries.clear();
  if (name.empty()) return 0;
  const std::size_t n = name.size();
  // The first entry takes 11 name bytes and each further one up to 30: 11 characters need 1 entry,
  // 12 to 41 need 2, and 42 need 3.
  const std::size_t count =
      n <= kFirstEntryNameBytes ? 1 : 1 + (n - kFirstEntryNameBytes + kContinuationNameBytes - 1) / kContinuationNameBytes;
  entries.assign(count, HIDDEN_DIR_ENTRY{});
  HIDDEN_DIR_ENTRY& first = entries[0];
  std::memcpy(first.Name, name.data(), std::min(n, kFirstEntryNameBytes));
  qv::PutBe16(first.NameLength, static_cast<WORD>(n));
  // The sector number is relative to the data part, not to the area, and is split into halves:
  // 0x00012345 is stored as 0x0001 and 0x2345.
  qv::PutBe16(first.FirstSectorHigh, static_cast<WORD>(firstDataSector >> 16));
  qv::PutBe16(first.FirstSectorLow, static_cast<WORD>(firstDataSector));
  qv::PutBe32(first.FileSize, fileSize);
  std::size_t at = kFirstEntryNameBytes;
  for (std::size_t e = 1; e < count; ++e) {
    BYTE* raw = reinterpret_cast<BYTE*>(&entries[e]);
    // Numbering starts at 2, since the first entry counts as 1. A 50-character name has three
    // entries, and its continuations carry 0x02 and 0x43.
    raw[0] = static_cast<BYTE>((e + 1) | (e + 1 == count ? kLastEntryFlag : 0));
    std::size_t part = std::min<std::size_t>(10, n - at);
    std::memcpy(raw + 1, name.data() + at, part);
    at += part;
    raw[11] = kContinuationMark;
    part = std::min<std::size_t>(20, n - at);
    std::memcpy(raw + 12, name.data() + at, part);
    at += part;
  }
  return static_cast<int>(count);
}

// first is the number of entries already stored; slot 0 belongs to the header, hence the + 1. With
// first 14 and count 3 the slots are 15, 16 and 17: one entry goes to offset 480 of sector 0, two
// to the start of sector 1.
bool WriteHiddenDirEntries(BYTE index, int count, DWORD first, HIDDEN_AREA_CONTEXT& ctx,
                           const HIDDEN_DIR_ENTRY* entries, BYTE* work) {
  if (count <= 0) return true;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(entries);
  std::size_t left = std::size_t(count) * sizeof(HIDDEN_DIR_ENTRY);
  DWORD sector = (first + 1) / kSlotsPerSector;
  const DWORD last = (first + count) / kSlotsPerSector;
  // The first sector keeps the slots in front of the new entries.
  if (!ReadHiddenAreaData(ctx, work, kSector, sector)) return false;
  std::size_t offset = ((first + 1) % kSlotsPerSector) * sizeof(HIDDEN_DIR_ENTRY);
  for (;;) {
    std::size_t part = std::min(left, kSector - offset);
    std::memcpy(work + offset, bytes, part);
    if (!WriteHiddenAreaData(ctx, work, kSector, sector)) return false;
    bytes += part;
    left -= part;
    if (++sector > last || left == 0) return true;
    // Later sectors are built from zeros without a read, which holds only because entries are
    // appended and nothing lies behind them yet.
    std::memset(work, 0, kSector);
    offset = 0;
  }
}

bool WriteFileToHidden(HIDDEN_AREA_CONTEXT& ctx, LPCSTR hostPath, const std::string& storedName,
                       HIDDEN_AREA_INFO& info) {
  // Refills info from the drive, so whatever the caller passes in is ignored and successive files
  // continue from the stored counters.
  if (!GetHiddenFatInfo(ctx, info)) return false;
  const BYTE index = HiddenInfoSectorIndex(ChipOf(ctx));
  if (index == 0) return false;
  HostFile file(hostPath);
  if (!file.valid()) return false;
  DWORD high = 0;
  const DWORD size = GetFileSize(file.get(), &high);
  // The entry holds a 32-bit size.
  if (size == INVALID_FILE_SIZE || high != 0) return false;
  // Rounds up without adding 511 first, which would wrap for sizes close to 4 GB. An empty file
  // takes no sectors, but still gets its directory entries.
  const DWORD sectors = size / kSector + (size % kSector ? 1 : 0);

  std::vector<HIDDEN_DIR_ENTRY> entries;
  const DWORD firstData = info.nextFreeSector;
  const int m = BuildHiddenDirEntries(storedName, entries, size, firstData);
  if (m == 0) return false;
  // The new counters are worked out on a copy, so a file that does not fit leaves info and the
  // drive unchanged. entryCount counts directory slots, not files, and the last comparison catches
  // a sector sum that wrapped. With 937 data sectors and 930 as the next free one, 6 sectors fit
  // and 7 are refused.
  HIDDEN_AREA_INFO next = info;
  next.usedSectorsA += sectors;
  next.usedSectorsB += sectors;
  next.nextFreeSector += sectors;
  next.entryCount += static_cast<DWORD>(m);
  // The last data sector stays unused: a file may not end on it.
  if (next.entryCount + 1 > 16u * info.dirSectors || next.nextFreeSector >= info.dataSectors ||
      next.nextFreeSector < firstData)
    return false;
  info = next;

  BYTE work[kSector];
  if (!WriteHiddenHeader(index, ctx, info, work)) return false;
  // entryCount already includes the new entries, so subtracting m gives the number that stood
  // before them.
  if (!WriteHiddenDirEntries(index, m, info.entryCount - static_cast<DWORD>(m), ctx, entries.data(), work)) return false;
  // No more than the sectors reserved, should the file have grown since its size was taken.
  for (DWORD k = 0; k < sectors; ++k) {
    // Clearing the buffer pads the last sector with zeros: a 1300-byte file fills two sectors and
    // leaves 276 bytes and 236 zeros in the third.
    std::memset(work, 0, sizeof work);
    if (file.Read(work, kSector) == 0) break;
    // Data sectors are counted from the end of the directory, so dirSectors turns the stored
    // number into one relative to the hidden area.
    if (!WriteHiddenAreaData(ctx, work, kSector, info.dirSectors + firstData + k)) return false;
  }
  return true;
}
