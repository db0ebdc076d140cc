// A drive that left the production line: the controller's own low-level format (one flash block
// per tool block), firmware in both firmware blocks, the firmware's system tables, the USB
// parameter block of the chip's layout and a FAT32 volume over the whole store. Laid out once,
// when the world first creates the drive.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "base/image_header.h"
#include "emulator/drive.h"

namespace emu {

namespace {

int Log2(std::uint32_t v) {
  int n = 0;
  while (v > 1) v >>= 1, ++n;
  return n;
}

void PutText(std::uint8_t* at, const std::string& text, std::size_t width) {
  std::memcpy(at, text.data(), std::min(text.size(), width));
}

constexpr std::uint32_t kPartitionStart = 63;
constexpr std::uint16_t kFat32Reserved = 32;
constexpr std::uint8_t kFat32ClusterSectors = 8;
// What production wrote: the texts of our sample code bank and configuration.
constexpr const char* kProducedToolVersion = "MRX 2.0.1";
constexpr const char* kProducedCodeBank3185 = "C080115A_F080115A";
constexpr const char* kProducedCodeBank3417 = "C080220A_F080220A";
constexpr std::uint8_t kProducedCodeSwap[2] = {0xA5, 0x5A};
constexpr const char* kProducedVendor = "QELVORA";
constexpr const char* kProducedProduct = "USB DISK";

}  // namespace

void Drive::LayOutProducedLocked() {
  const bool p3417 = config_.platform() == 0x3417;
  // The parameter block the production tool sends with its format code: the part's geometry, no
  // interleave, the default spare reserve.
  paramBlock_.fill(0);
  paramBlock_[2] = static_cast<std::uint8_t>(Log2(nand_.sectorsPerPage()));
  paramBlock_[4] = static_cast<std::uint8_t>(Log2(nand_.pagesPerBlock()));
  paramBlock_[508] = 0xA5, paramBlock_[510] = 0x5A;
  paramBlock_[511] = static_cast<std::uint8_t>(std::max<std::uint32_t>(1, config_.flashCount));
  paramRaw_ = paramBlock_;
  if (p3417) {
    std::swap(paramRaw_[0], paramRaw_[25]);
    std::swap(paramRaw_[1], paramRaw_[26]);
    std::swap(paramRaw_[8], paramRaw_[27]);
  }
  haveParamBlock_ = true;
  LlfStage2();
  haveParamBlock_ = false;
  if (!layout_.valid) return;
  const std::uint32_t blockSectors = layout_.blockSectors;

  // Firmware blocks: the code-swap block (tool version, code bank, code-swap bytes in its first
  // sector) followed by the FDM image.
  std::vector<std::uint8_t> fw(5 * 512, 0);
  WriteImageHeader(fw.data(), {EmuImageJob::CodeSwap, config_.platform(), 1});
  PutText(&fw[448], kProducedToolVersion, 32);
  PutText(&fw[480], p3417 ? kProducedCodeBank3417 : kProducedCodeBank3185, 30);
  fw[510] = kProducedCodeSwap[0], fw[511] = kProducedCodeSwap[1];
  WriteImageHeader(&fw[2048], {EmuImageJob::Fdm, config_.platform(), 1});
  for (std::uint32_t b : {layout_.fdmBlock1, layout_.fdmBlock2})
    nand_.Program(std::uint64_t(b) * blockSectors, 5, fw.data());

  // The firmware's tables: a copy of the flash record, two tables and the block the second names,
  // in the good blocks after the firmware blocks (taken from the spare reserve).
  std::vector<std::uint32_t> tables;
  for (std::uint32_t b = layout_.fdmBlock2 + 1; b < nand_.blocks() && tables.size() < 4; ++b) {
    std::uint8_t spare[Nand::kSpareRecordSize];
    bool marked = nand_.ReadSpare(std::uint64_t(b) * nand_.pagesPerBlock(), spare) == Nand::Status::Ok &&
                  spare[0] == 0x03 && (spare[1] == 0xF7 || spare[1] == 0xFB);
    if (!nand_.IsFactoryBad(b) && !nand_.IsFailing(b) && !marked) tables.push_back(b);
  }
  if (tables.size() < 4) return;

  std::vector<std::uint8_t> rec(512);
  std::uint8_t recSpare[Nand::kSpareRecordSize];
  nand_.Read(0, 1, rec.data());
  nand_.ReadSpare(0, recSpare);
  qv::PutBe16(&rec[p3417 ? 218 : 226], static_cast<std::uint16_t>(tables[1]));
  qv::PutBe16(&rec[p3417 ? 222 : 230], static_cast<std::uint16_t>(tables[2]));
  nand_.Erase(0);
  nand_.Program(0, 1, rec.data(), recSpare);
  nand_.Program(std::uint64_t(tables[0]) * blockSectors, 1, rec.data(), recSpare);
  std::vector<std::uint8_t> table(4 * 512, 0);
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i * 7 + 1);
  nand_.Program(std::uint64_t(tables[1]) * blockSectors, 4, table.data());
  qv::PutBe16(&table[50], static_cast<std::uint16_t>(tables[3]));
  nand_.Program(std::uint64_t(tables[2]) * blockSectors, 4, table.data());
  nand_.Program(std::uint64_t(tables[3]) * blockSectors, 1, table.data());

  // USB parameter block, layout A (0x31850801), B (0x31851109) or C (platform 0x3417).
  const bool a = config_.chipId == 0x31850801, b = config_.chipId == 0x31851109;
  std::uint8_t usb[512] = {};
  usb[0] = a ? 0x03 : b ? 0x06 : 0x05;
  usb[1] = static_cast<std::uint8_t>(0xFF - usb[0]);
  qv::PutLe16(&usb[2], config_.vendorId);
  qv::PutLe16(&usb[4], config_.productId);
  PutText(&usb[6], kProducedVendor, 8);
  PutText(&usb[a ? 77 : b ? 14 : 43], kProducedProduct, 16);
  PutText(&usb[a ? 14 : b ? 30 : 14], "1.00", 4);
  PutText(&usb[b ? 34 : 18], config_.serial, 24);
  const auto capacity = static_cast<std::uint32_t>(capacity_);
  if (a) {
    qv::PutBe32(&usb[60], capacity);
  } else {
    usb[59] = 1;
    qv::PutBe32(&usb[b ? 60 : 99], capacity);
    qv::PutBe32(&usb[(b ? 64 : 60) + 5], capacity);  // LUN 0: flags 0, start 0, the whole store
  }
  usb[122] = 250;
  WriteInfo(p3417 ? 1 : 16, usb);
  configured_ = true;

  WriteProducedVolumeLocked();
  DamageProducedLocked();
}

// MBR with one FAT32 partition from sector 63 to the end, its boot sector, FSInfo, backup boot
// sector, both FATs' first entries and an empty root directory.
void Drive::WriteProducedVolumeLocked() {
  if (capacity_ <= kPartitionStart) return;
  const auto sectors = static_cast<std::uint32_t>(capacity_ - kPartitionStart);
  // The FAT size rule Microsoft publishes for FAT32 volumes.
  const std::uint32_t fatSize = (sectors - kFat32Reserved + (256u * kFat32ClusterSectors + 2) / 2 - 1) /
                                ((256u * kFat32ClusterSectors + 2) / 2);
  if ((sectors - kFat32Reserved - 2 * fatSize) / kFat32ClusterSectors < 65525) return;

  std::uint8_t s[512] = {};
  s[446] = 0x00, s[450] = 0x0C;
  qv::PutLe32(&s[454], kPartitionStart);
  qv::PutLe32(&s[458], sectors);
  s[510] = 0x55, s[511] = 0xAA;
  media_.Write(0, s, 512);

  std::uint8_t boot[512] = {};
  boot[0] = 0xEB, boot[1] = 0x58, boot[2] = 0x90;
  std::memcpy(&boot[3], "MSWIN4.1", 8);
  qv::PutLe16(&boot[11], 512);
  boot[13] = kFat32ClusterSectors;
  qv::PutLe16(&boot[14], kFat32Reserved);
  boot[16] = 2;
  boot[21] = 0xF8;
  qv::PutLe16(&boot[24], 63);
  qv::PutLe16(&boot[26], 255);
  qv::PutLe32(&boot[28], kPartitionStart);
  qv::PutLe32(&boot[32], sectors);
  qv::PutLe32(&boot[36], fatSize);
  qv::PutLe32(&boot[44], 2);  // root directory cluster
  qv::PutLe16(&boot[48], 1);  // FSInfo sector
  qv::PutLe16(&boot[50], 6);  // backup boot sector
  boot[64] = 0x80, boot[66] = 0x29;
  qv::PutLe32(&boot[67], 0x51E70001);
  std::memcpy(&boot[71], "NO NAME    FAT32   ", 19);
  boot[510] = 0x55, boot[511] = 0xAA;
  const std::uint64_t base = std::uint64_t(kPartitionStart) * 512;
  media_.Write(base, boot, 512);
  media_.Write(base + 6 * 512, boot, 512);

  std::uint8_t info[512] = {};
  qv::PutLe32(&info[0], 0x41615252);
  qv::PutLe32(&info[484], 0x61417272);
  qv::PutLe32(&info[488], 0xFFFFFFFF);
  qv::PutLe32(&info[492], 0xFFFFFFFF);
  info[510] = 0x55, info[511] = 0xAA;
  media_.Write(base + 512, info, 512);
  media_.Write(base + 7 * 512, info, 512);

  std::uint8_t fat[12] = {};
  qv::PutLe32(&fat[0], 0x0FFFFFF8);
  qv::PutLe32(&fat[4], 0x0FFFFFFF);
  qv::PutLe32(&fat[8], 0x0FFFFFFF);
  for (std::uint32_t f = 0; f < 2; ++f)
    media_.Write(base + (std::uint64_t(kFat32Reserved) + std::uint64_t(f) * fatSize) * 512, fat, sizeof fat);
}

}  // namespace emu
