/*
 * Turns one drive's settings into the bytes of its info sector. The layout found from the chip id
 * steers the rest: the LUN flag bits, the sector number and the offsets BuildUsbParamBlock writes
 * to. That function zeroes the block and fills it field by field, leaving the LUN table to
 * FillLuns and, under one rule, its reordering to MoveCdromFirst. No state is kept between calls,
 * so equal inputs give equal bytes.
 */
#include "production/device/usb_param_block.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"
#include "production/device/chip_ids.h"

namespace {

// The second tag byte is the complement of the first, as in 0x03 and 0xFC. In B the LUN table
// fills 64-102 and in C 60-98, three entries of 13 bytes, so a longer table would run into the
// next field.
struct LayoutOffsets {
  BYTE tag0, tag1;
  int product, revision, serial, capacity, lunTable;  // -1: not in the layout
};

const LayoutOffsets* OffsetsOf(UsbParamLayout layout) {
  static constexpr LayoutOffsets kA{0x03, 0xFC, 77, 14, 18, 60, -1};
  static constexpr LayoutOffsets kB{0x06, 0xF9, 14, 30, 34, 60, 64};
  static constexpr LayoutOffsets kC{0x05, 0xFA, 43, 14, 18, 99, 60};
  switch (layout) {
    case UsbParamLayout::A: return &kA;
    case UsbParamLayout::B: return &kB;
    case UsbParamLayout::C: return &kC;
    default: return nullptr;
  }
}

// Longer text is cut at the width without a terminator; shorter text leaves the zeros of the
// cleared block behind it.
void PutText(BYTE* at, const std::string& text, std::size_t width) {
  std::memcpy(at, text.data(), std::min(width, text.size()));
}

void PutLun(BYTE* entry, BYTE flags, DWORD start, DWORD publicSize, DWORD privateSize) {
  entry[0] = flags;
  qv::PutBe32(entry + 1, start);
  qv::PutBe32(entry + 5, publicSize);
  qv::PutBe32(entry + 9, privateSize);
}

constexpr BYTE kCdromFlags = 0x85;
constexpr int kLunEntrySize = 13;

// The LUN table, the count at 59 and, when the LUNs have private areas, passwords and hints.
void FillLuns(const USB_PARAM_FIELDS& f, int tableAt, BYTE* block) {
  // LUNs lie back to back after the hidden sectors. With 64 hidden sectors, LUN 0 of 1000 (200
  // private) and LUN 1 of 500, LUN 0 starts at 64 with 800 public sectors, LUN 1 at 1064 and the
  // CD-ROM at 1564.
  const USB_PARAM_LUNS& l = f.luns;
  BYTE* table = block + tableAt;
  PutLun(table, l.lun0Flags, l.hiddenSectors, l.lun0Size - l.lun0PrivateSize, l.lun0PrivateSize);
  int count = 1;
  const DWORD second = l.hiddenSectors + l.lun0Size;
  if (l.lun1Size != 0) {
    PutLun(table + kLunEntrySize, l.lun1Flags, second, l.lun1Size - l.lun1PrivateSize, l.lun1PrivateSize);
    ++count;
    if (l.cdrom) {
      PutLun(table + 2 * kLunEntrySize, kCdromFlags, second + l.lun1Size, l.cdromSize, 0);
      ++count;
    }
  } else if (l.cdrom) {
    // Without a LUN 1 the CD-ROM takes the second entry, so the table has no gap and the count
    // matches it.
    PutLun(table + kLunEntrySize, kCdromFlags, second, l.cdromSize, 0);
    ++count;
  }
  block[59] = static_cast<BYTE>(count);
  if (l.lun0PrivateSize != 0) {
    PutText(block + 129, f.lun0Password, 16);
    PutText(block + 145, f.lun0Hint, 32);
  }
  if (l.lun1Size != 0 && l.lun1PrivateSize != 0) {
    PutText(block + 177, f.lun1Password, 16);
    PutText(block + 193, f.lun1Hint, 32);
  }
}

// The CD-ROM entry, last of `count`, moves to the front; each entry keeps its start sector.
void MoveCdromFirst(BYTE* table, int count) {
  // The ranges overlap, so the new order is built aside: entries 0, 1, 2 become 2, 0, 1. The
  // buffer holds at most three entries.
  BYTE moved[3 * kLunEntrySize];
  const std::size_t last = static_cast<std::size_t>(count - 1) * kLunEntrySize;
  std::memcpy(moved, table + last, kLunEntrySize);
  std::memcpy(moved + kLunEntrySize, table, last);
  std::memcpy(table, moved, static_cast<std::size_t>(count) * kLunEntrySize);
}

}  // namespace

UsbParamLayout UsbParamLayoutOf(DWORD chipId, const USB_PARAM_RULES& rules) {
  if (rules.everyPlatform3417IsC && PlatformOfChip(chipId) == kPlatform3417) return UsbParamLayout::C;
  switch (chipId) {
    case kChip3185_0801: return UsbParamLayout::A;
    case kChip3185_1109: return UsbParamLayout::B;
    case kChip3417_0100: return UsbParamLayout::C;
    default: return UsbParamLayout::None;
  }
}

BYTE UsbParamInfoSector(UsbParamLayout layout) { return layout == UsbParamLayout::C ? 1 : 16; }

BYTE UsbParamLunFlags(UsbParamLayout layout, int writeProtect, bool fixedDisk, int privateWriteProtect,
                      const USB_PARAM_RULES& rules) {
  // Both protect arguments must be 0 or 1, since a 2 here would be shifted out of the byte.
  // Protected, fixed and privately protected in layout C gives 0xB0 with the private bit at 4, and
  // 0xA8 with it at 3.
  unsigned flags = static_cast<unsigned>(writeProtect) << 7;
  if (fixedDisk) flags |= 0x20;
  if (layout == UsbParamLayout::C) flags |= static_cast<unsigned>(privateWriteProtect) << rules.privateWpBit;
  return static_cast<BYTE>(flags);
}

std::string RightAlignSerial(const std::string& serial) {
  // The 24 leading zeros guarantee enough characters for substr: "1234" becomes 20 zeros and
  // "1234", while a 30-character serial loses its first 6.
  std::string all = std::string(kUsbSerialLength, '0') + serial;
  return all.substr(all.size() - kUsbSerialLength);
}

bool BuildUsbParamBlock(UsbParamLayout layout, const USB_PARAM_FIELDS& f, BYTE* block, const USB_PARAM_RULES& rules) {
  const LayoutOffsets* o = OffsetsOf(layout);
  if (o == nullptr) return false;
  std::memset(block, 0, kUsbParamBlockSize);
  const bool failed = rules.markFailedPort && f.portFailed;
  if (!failed || layout == UsbParamLayout::C) block[0] = o->tag0, block[1] = o->tag1;
  // The ids are stored low byte first, unlike the capacity and the LUN sizes, which are
  // big-endian.
  block[2] = static_cast<BYTE>(f.vid), block[3] = static_cast<BYTE>(f.vid >> 8);
  block[4] = static_cast<BYTE>(f.pid), block[5] = static_cast<BYTE>(f.pid >> 8);
  PutText(block + 6, f.vendor, 8);
  PutText(block + o->product, f.product, 16);
  for (int i = 0; i < 4; ++i) block[o->revision + i] = f.revision[i] == 0 ? '0' : static_cast<BYTE>(f.revision[i]);
  if (f.haveSerial)
    PutText(block + o->serial, f.serialUnpadded ? f.serial : RightAlignSerial(f.serial), kUsbSerialLength);
  // Byte 59 is the disk type only in layout A; in B and C FillLuns puts the LUN count there.
  if (layout == UsbParamLayout::A) block[59] = f.diskType;
  qv::PutBe32(block + o->capacity, f.capacity);
  if (o->lunTable >= 0) {
    FillLuns(f, o->lunTable, block);
    // A failed port in layout C keeps its tag but shows LUN 0 alone, so the two entries behind it
    // are wiped and the autorun step is skipped.
    if (layout == UsbParamLayout::C && failed) {
      block[59] = 1;
      std::memset(block + o->lunTable + kLunEntrySize, 0, 2 * kLunEntrySize);
    } else if (f.luns.cdrom) {
      if (layout == UsbParamLayout::B) {
        qv::PutBe16(block + 103, f.autorunCount);
      } else {
        block[103] = static_cast<BYTE>(f.autorunCount);
        // Runs after FillLuns, because the number of entries to rotate is read back from byte 59.
        if (rules.cdromFirstInC) MoveCdromFirst(block + o->lunTable, block[59]);
      }
    }
  }
  block[120] = f.timeout;
  if (layout == UsbParamLayout::C) block[121] = f.hardwareWp;
  block[122] = f.maxCurrentUnits;
  std::memcpy(block + 123, f.led, 6);
  return true;
}
