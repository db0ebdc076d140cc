// Start-up of the controller and the jobs that our sample controller images name: erase, the
// low-level format stages and the firmware check at start.
#include <algorithm>
#include <cstring>
#include <vector>

#include "emulator/drive.h"
#include "base/image_header.h"
#include "base/byte_order.h"

namespace emu {

using qv::PutBe32;

namespace {

constexpr std::uint64_t kHiddenTail = 0x4000;  // 0x31850801: hidden sectors past the visible capacity
constexpr std::uint8_t kResultFailGeometry = 0x31;
constexpr std::uint8_t kResultFailChips = 0x32;
constexpr std::uint8_t kResultFailTooManyBad = 0x33;
constexpr std::uint8_t kResultFailNoSystemBlocks = 0x34;
constexpr std::uint8_t kResultFailNotFormatted = 0x35;

int Log2(std::uint32_t v) {
  int n = 0;
  while (v > 1) v >>= 1, ++n;
  return n;
}

}  // namespace

std::uint64_t Drive::AccessibleSectors() const {
  return capacity_ + (config_.chipId == 0x31850801 ? kHiddenTail : 0);
}

void Drive::ResizeMedia() { media_.Resize(AccessibleSectors() * 512); }

void Drive::BootLocked() {
  guardOpen_ = false;
  dismounted_ = false;
  image_.clear();
  haveParamBlock_ = false;
  job_ = {};
  stagedSpare_.reset();
  led_ = 0;
  lastReadEcc_ = false;
  presentedLuns_ = std::max(1, config_.luns);
  cdromLun_.fill(false);
  ResetShownZoneLocked();
  if (configured_) ApplyUsbParameterBlockLocked();
  if (singleLunNextBoot_) presentedLuns_ = 1;
  singleLunNextBoot_ = false;
  firmware_ = CheckFirmware();
  RebuildMemoryLocked();
}

// A configured two-LUN chip presents the LUN table of its USB parameter block (layouts B and C).
void Drive::ApplyUsbParameterBlockLocked() {
  std::size_t table = config_.chipId == 0x31851109 ? 64 : config_.chipId == 0x34170100 ? 60 : 0;
  if (!table) return;
  std::uint8_t b[512];
  ReadInfo(config_.platform() == 0x3417 ? 1 : 16, b);
  if (b[59] < 1 || b[59] > 3) return;
  presentedLuns_ = b[59];
  for (int i = 0; i < presentedLuns_; ++i) cdromLun_[i] = b[table + 13 * i] == 0x85;
}

Drive::Firmware Drive::CheckFirmware() {
  if (!layout_.valid) return Firmware::Factory;
  std::vector<std::uint8_t> head(2048 + 512);
  std::uint64_t at = std::uint64_t(layout_.fdmBlock1) * layout_.blockSectors;
  if (nand_.Read(at, 5, head.data()) != Nand::Status::Ok) return Firmware::Damaged;
  auto swap = ParseImageHeader(head.data(), 512);
  auto fdm = ParseImageHeader(head.data() + 2048, 512);
  bool ok = swap && swap->job == EmuImageJob::CodeSwap && swap->platform == config_.platform() && fdm &&
            fdm->job == EmuImageJob::Fdm && fdm->platform == config_.platform();
  return ok ? Firmware::Good : Firmware::Damaged;
}

void Drive::StartJobLocked(std::uint8_t mode, std::uint8_t flag) {
  result_.fill(0);
  job_ = {};
  job_.running = true;
  job_.inControl = true;
  job_.endMs = Now() + config_.jobMs;
  auto header = ParseImageHeader(image_.data(), image_.size());
  if (!header || header->platform != config_.platform() || LlfPatchBroken()) {
    job_.hung = true;  // code the emulator cannot run never finishes
    return;
  }
  if (timing_) timing_->JobStarted(config_.id, (job_.endMs - config_.jobMs) * 1000, job_.endMs * 1000);
  for (const JobFault& f : faults_.jobs) {
    if (f.job != static_cast<std::uint8_t>(header->job)) continue;
    job_.hung = f.hang;
    result_[1] = f.result;
    return;
  }
  switch (header->job) {
    case EmuImageJob::Erase:
      EraseJob(mode, flag);
      break;
    case EmuImageJob::LlfStage1:
      LlfStage1(true);
      break;
    case EmuImageJob::LlfStage1Bare:
      LlfStage1(false);
      break;
    case EmuImageJob::LlfStage2:
      LlfStage2();
      break;
    case EmuImageJob::LlfStage3:
      LlfStage3();
      break;
    default:
      job_.hung = true;  // firmware images are not code to start
      return;
  }
  SaveStateLocked();
  PublishStateLocked();
}

// The highest good block of each chip holds the original defect table: its first two pages are
// marked 03 F7 04 and its third, the table's end, 03 F7 07; the block below it carries the 03 FB
// defect-table page.
void Drive::WriteFactoryMarks() {
  std::uint32_t chips = std::max<std::uint32_t>(1, config_.flashCount);
  std::uint32_t perChip = nand_.blocks() / chips;
  std::vector<std::uint8_t> table(nand_.sectorsPerPage() * 512, 0xFF);
  std::size_t n = 0;
  for (auto b : nand_.factoryBad()) {
    if (n + 2 > table.size()) break;
    qv::PutBe16(&table[n], static_cast<std::uint16_t>(b));
    n += 2;
  }
  for (std::uint32_t c = 0; c < chips; ++c) {
    int marked = 0;
    for (std::uint32_t b = (c + 1) * perChip; b-- > c * perChip && marked < 2;) {
      if (nand_.IsFactoryBad(b) || nand_.IsFailing(b)) continue;
      if (nand_.Erase(b) != Nand::Status::Ok) continue;
      std::uint64_t page = std::uint64_t(b) * nand_.pagesPerBlock();
      std::uint8_t spare[Nand::kSpareRecordSize];
      std::memset(spare, 0xFF, sizeof spare);
      spare[0] = 0x03;
      if (marked == 0) {
        spare[1] = 0xF7;
        spare[2] = 0x04;
        nand_.Program(page * nand_.sectorsPerPage(), nand_.sectorsPerPage(), table.data(), spare);
        nand_.Program((page + 1) * nand_.sectorsPerPage(), nand_.sectorsPerPage(), table.data(), spare);
        spare[2] = 0x07;
        nand_.Program((page + 2) * nand_.sectorsPerPage(), nand_.sectorsPerPage(), table.data(), spare);
      } else {
        spare[1] = 0xFB;
        nand_.Program(page * nand_.sectorsPerPage(), nand_.sectorsPerPage(), table.data(), spare);
      }
      ++marked;
    }
  }
}

namespace {
bool IsMarkedBlock(Nand& nand, std::uint32_t block) {
  std::uint8_t spare[Nand::kSpareRecordSize];
  if (nand.ReadSpare(std::uint64_t(block) * nand.pagesPerBlock(), spare) != Nand::Status::Ok) return false;
  return spare[0] == 0x03 && (spare[1] == 0xF7 || spare[1] == 0xFB) && !(spare[1] == 0xF7 && spare[2] == 0x01);
}
}  // namespace

void Drive::EraseJob(std::uint8_t mode, std::uint8_t flag) {
  // (0,0) erases the system area only, (0,1) every good block but the defect tables, (2,1) every
  // block that can be erased; factory-bad blocks keep their marks. The recovery tool's erase patch
  // clears the flags that keep (0,0) to the system area.
  std::vector<std::uint32_t> targets;
  if (mode == 0 && flag == 0 && !MenderErasePatchArmed()) {
    targets.push_back(0);
    if (layout_.valid) {
      std::uint32_t mult = layout_.blockSectors / nand_.sectorsPerBlock();
      for (std::uint32_t vb : {layout_.ispBlock, layout_.fdmBlock1, layout_.fdmBlock2})
        for (std::uint32_t i = 0; i < mult; ++i) targets.push_back(vb * mult + i);
    }
  } else {
    bool all = mode == 2;
    for (std::uint32_t b = 0; b < nand_.blocks(); ++b)
      if (all || !IsMarkedBlock(nand_, b)) targets.push_back(b);
    media_.Discard(0, media_.size());
    hidden_.Discard(0, hidden_.size());
  }
  nand_.EraseBlocks(targets);  // factory-bad blocks keep their marks
  layout_.valid = false;
  result_[0] = 'e';
  result_[1] = 'g';
}

void Drive::LlfStage1(bool keepDefectTables) {
  const auto& pb = paramBlock_;
  if (!haveParamBlock_ || pb[2] != Log2(nand_.sectorsPerPage()) || pb[4] != Log2(nand_.pagesPerBlock())) {
    result_[1] = kResultFailGeometry;
    return;
  }
  if (pb[511] != std::max<std::uint32_t>(1, config_.flashCount)) {
    result_[1] = kResultFailChips;
    return;
  }
  // Edition 2.0's code keeps the original defect tables where they are (a drive that loses power, or
  // a host that dies, during this long erase must still carry them); edition 1.3's erases them too.
  std::uint32_t bad = 0, marked = 0;
  std::vector<std::uint32_t> targets;
  for (std::uint32_t b = 0; b < nand_.blocks(); ++b) {
    if (nand_.IsFactoryBad(b) || nand_.IsFailing(b)) {
      ++bad;
      continue;
    }
    if (keepDefectTables && IsMarkedBlock(nand_, b)) {
      ++marked;
      continue;
    }
    targets.push_back(b);
  }
  bad += nand_.EraseBlocks(targets);
  if (keepDefectTables && marked < 2 * std::max<std::uint32_t>(1, config_.flashCount)) WriteFactoryMarks();
  media_.Discard(0, media_.size());
  layout_ = {};
  layout_.badBlocks = bad;
  if (bad > nand_.blocks() / 10) {
    result_[1] = kResultFailTooManyBad;
    return;
  }
  result_[0] = 'e';
  result_[1] = 'g';
}

void Drive::LlfStage2() {
  const auto& pb = paramBlock_;
  if (!haveParamBlock_ || pb[2] != Log2(nand_.sectorsPerPage()) || pb[4] != Log2(nand_.pagesPerBlock()) ||
      pb[19] > 3 || pb[21] > 3 || pb[22] > 3) {
    result_[1] = kResultFailGeometry;
    return;
  }
  std::uint32_t mult = (pb[19] + 1u) * (pb[21] + 1u) * (1u << pb[22]);
  std::uint32_t blockSectors = nand_.sectorsPerBlock() * mult;
  std::uint32_t virtualBlocks = nand_.blocks() / mult;
  auto defective = [&](std::uint32_t vb) {
    for (std::uint32_t i = 0; i < mult; ++i)
      if (nand_.IsFactoryBad(vb * mult + i) || nand_.IsFailing(vb * mult + i)) return true;
    return false;
  };
  auto marked = [&](std::uint32_t vb) {
    for (std::uint32_t i = 0; i < mult; ++i)
      if (IsMarkedBlock(nand_, vb * mult + i)) return true;
    return false;
  };
  std::vector<std::uint32_t> system;
  std::uint32_t goodCount = 0, badCount = 0;
  for (std::uint32_t vb = 0; vb < virtualBlocks; ++vb) {
    if (defective(vb)) {
      ++badCount;
      continue;
    }
    if (marked(vb)) {
      continue;
    }
    ++goodCount;
    if (system.size() < 4 && (vb == 0 || !system.empty())) system.push_back(vb);
  }
  if (system.size() < 4 || system[0] != 0) {
    result_[1] = kResultFailNoSystemBlocks;
    return;
  }
  for (auto vb : system)
    for (std::uint32_t i = 0; i < mult; ++i) nand_.Erase(vb * mult + i);

  // Reserved spare area: bytes 6-7 of the parameter block in per mille, 24 when they hold none.
  std::uint32_t perMille = qv::Be16(&pb[6]);
  if (perMille == 0 || perMille > 1000) perMille = 24;
  std::uint32_t reserve = (virtualBlocks * perMille + 999) / 1000;
  if (goodCount < 4 + reserve + 1) {
    result_[1] = kResultFailTooManyBad;
    return;
  }
  layout_.valid = true;
  layout_.blockSectors = blockSectors;
  layout_.ispBlock = system[1];
  layout_.fdmBlock1 = system[2];
  layout_.fdmBlock2 = system[3];
  layout_.dataBlocks = goodCount - 4 - reserve;
  layout_.badBlocks = badCount;
  capacity_ = std::uint64_t(layout_.dataBlocks) * blockSectors;
  configured_ = false;
  media_.Discard(0, media_.size());
  ResizeMedia();

  bool p3417 = config_.platform() == 0x3417;
  std::uint32_t spp = nand_.sectorsPerPage();
  std::uint8_t spare[Nand::kSpareRecordSize];

  // Flash record at flash address 0.
  std::vector<std::uint8_t> rec(512, 0);
  rec[2] = 0;
  rec[3] = static_cast<std::uint8_t>(mult - 1);
  rec[4] = static_cast<std::uint8_t>(Log2(spp));
  rec[5] = static_cast<std::uint8_t>(Log2(nand_.pagesPerBlock()));
  rec[8] = 0;
  if (p3417) {
    // Eight 32-bit entries from 184: the firmware blocks at 184 and 200, and 0xFFFFFFFF (none) in the
    // places of the pairs this firmware does not keep (188/204, 192/208, 196/212).
    for (std::size_t at = 184; at < 216; at += 4) PutBe32(&rec[at], 0xFFFFFFFF);
    PutBe32(&rec[184], layout_.fdmBlock1);
    PutBe32(&rec[200], layout_.fdmBlock2);
    std::memcpy(&rec[227], "QELVORA", 7);
  } else {
    PutBe32(&rec[192], layout_.fdmBlock1);
    PutBe32(&rec[208], layout_.fdmBlock2);
    std::memcpy(&rec[239], "QELVORA", 7);
  }
  std::memset(spare, 0xFF, sizeof spare);
  spare[0] = 0x03, spare[1] = 0xF7, spare[2] = 0x01;
  nand_.Program(0, 1, rec.data(), spare);

  // ISP block: parameter sector, then the parameter block copy in sector 2.
  std::vector<std::uint8_t> isp(512, 0);
  std::size_t sig = p3417 ? 227 : 239;
  isp[sig] = 'Q', isp[sig + 2] = 'L', isp[sig + 4] = 'O';
  PutBe32(&isp[24], layout_.dataBlocks);
  // The firmware keeps a copy of the firmware-block list in the parameter sector, at the places
  // the flash record has it, for a flash record that lists none.
  std::memcpy(&isp[p3417 ? 184 : 192], &rec[p3417 ? 184 : 192], 32);
  std::uint64_t ispSector = std::uint64_t(layout_.ispBlock) * blockSectors;
  std::memset(spare, 0xFF, sizeof spare);
  spare[0] = 0x03, spare[1] = 0xFD;
  nand_.Program(ispSector, 1, isp.data(), spare);
  nand_.Program(ispSector + 2, 1, paramRaw_.data());
  // The block-status table from the page after the parameter block's: one 16-bit entry a block,
  // FF FF for a block the firmware may use, 00 00 for the format's own blocks and the original
  // defect tables, 01 00 for a defective block.
  std::vector<std::uint8_t> status(std::size_t(virtualBlocks + 255) / 256 * 512, 0xFF);
  for (std::uint32_t vb = 0; vb < virtualBlocks; ++vb) {
    bool own = std::find(system.begin(), system.end(), vb) != system.end() || marked(vb);
    if (defective(vb)) status[2 * vb] = 0x01, status[2 * vb + 1] = 0x00;
    else if (own) status[2 * vb] = 0x00, status[2 * vb + 1] = 0x00;
  }
  nand_.Program(ispSector + blockSectors / nand_.pagesPerBlock(), static_cast<std::uint32_t>(status.size() / 512),
                status.data());
  result_[0] = 'e';
  result_[1] = 'g';
}

void Drive::LlfStage3() {
  if (!layout_.valid) {
    result_[1] = kResultFailNotFormatted;
    return;
  }
  result_[0] = 'e';
  result_[1] = 'g';
}

}  // namespace emu
