// The parameter block's edition rules: edition 2.0's output stays as it was under the default
// rules, and each rule of edition 1.3 changes only its own bytes. Expected bytes come from the
// block's field tables.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "production/device/usb_param_block.h"

namespace {

// One spot check on the built block: `at` is a byte offset from its start and `bytes` is the exact
// run expected there. Offsets that no probe names go unchecked, so a row pins down only what it
// lists.
struct Probe {
  int at;
  std::vector<BYTE> bytes;
};

// Gives the rows the same inputs except for the two flags. Sizes are chosen to be traceable: the
// CD-ROM entry must start at 8 + 100 + 0 = 108, the number the probes look for. `lun0Flags` stays
// unset here because its value depends on the edition, so the caller fills it in before building.
USB_PARAM_FIELDS Fields(bool cdrom, bool failed) {
  USB_PARAM_FIELDS f;
  f.haveSerial = true;
  f.serial = "12345";
  f.capacity = 0x00012345;
  f.luns.hiddenSectors = 8;
  f.luns.lun0Size = 100, f.luns.lun0PrivateSize = 0;
  f.luns.cdrom = cdrom;
  f.luns.cdromSize = 40;
  // 300 does not fit in one byte, which shows the field's width: layout B rows expect 0x01, 0x2C
  // at offset 103, layout C rows only the low byte 0x2C.
  f.autorunCount = 0x012C;
  f.portFailed = failed;
  return f;
}

// Under edition 1.3 a failed port acts differently per layout. C keeps its first two bytes, drops
// the CD-ROM entry (count 1, bytes 73 to 98 zero) and clears the autorun count; B zeroes the first
// two bytes but keeps both entries and the count.
TEST(UsbParamRulesTest, EditionTwoOutputByDefaultAndEditionOneThreeRules) {
  const struct {
    const char* name;
    UsbParamLayout layout;
    bool cdrom, failed, edition13;
    int privateWp;
    std::vector<Probe> probes;
  } cases[] = {
      // Edition 2.0: private write protect in bit 4; CD-ROM entry after LUN0; a code changes nothing.
      {"2.0 C private WP", UsbParamLayout::C, false, false, false, 1, {{59, {1}}, {60, {0x10, 0, 0, 0, 8}}}},
      {"2.0 C CD-ROM", UsbParamLayout::C, true, false, false, 0,
       {{59, {2}}, {60, {0x00, 0, 0, 0, 8}}, {73, {0x85, 0, 0, 0, 108, 0, 0, 0, 40}}, {103, {0x2C}}}},
      {"2.0 C failed", UsbParamLayout::C, true, true, false, 0, {{0, {0x05, 0xFA}}, {59, {2}}, {103, {0x2C}}}},
      {"2.0 A failed", UsbParamLayout::A, false, true, false, 0, {{0, {0x03, 0xFC}}}},
      {"2.0 B failed", UsbParamLayout::B, true, true, false, 0, {{0, {0x06, 0xF9}}, {59, {2}}, {103, {0x01, 0x2C}}}},
      // Edition 1.3.
      {"1.3 C private WP", UsbParamLayout::C, false, false, true, 1, {{59, {1}}, {60, {0x08, 0, 0, 0, 8}}}},
      {"1.3 C CD-ROM first", UsbParamLayout::C, true, false, true, 0,
       {{59, {2}}, {60, {0x85, 0, 0, 0, 108, 0, 0, 0, 40}}, {73, {0x00, 0, 0, 0, 8, 0, 0, 0, 100}}, {103, {0x2C}}}},
      {"1.3 C failed", UsbParamLayout::C, true, true, true, 0,
       {{0, {0x05, 0xFA}}, {59, {1}}, {60, {0x00, 0, 0, 0, 8}}, {73, std::vector<BYTE>(26, 0)}, {103, {0}}}},
      {"1.3 A failed", UsbParamLayout::A, false, true, true, 0, {{0, {0, 0}}, {18, {'0', '0'}}}},
      {"1.3 B failed", UsbParamLayout::B, true, true, true, 0, {{0, {0, 0}}, {59, {2}}, {103, {0x01, 0x2C}}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const USB_PARAM_RULES& rules = k.edition13 ? kUsbParamRules13 : kUsbParamRules20;
    USB_PARAM_FIELDS f = Fields(k.cdrom, k.failed);
    f.luns.lun0Flags = UsbParamLunFlags(k.layout, 0, false, k.privateWp, rules);
    BYTE block[kUsbParamBlockSize];
    // The filler differs from the probed values, so a zero the builder forgot to write shows up as
    // 0xEE.
    std::memset(block, 0xEE, sizeof block);
    // Edition 2.0 rows leave the rules argument out, so they also prove which rules are the
    // default.
    ASSERT_TRUE(k.edition13 ? BuildUsbParamBlock(k.layout, f, block, rules) : BuildUsbParamBlock(k.layout, f, block));
    for (const auto& p : k.probes)
      EXPECT_EQ(std::vector<BYTE>(block + p.at, block + p.at + p.bytes.size()), p.bytes) << "at " << p.at;
  }
}

// The editions differ only for the 0x3417 chips other than 0x34170100: 0x34170200 and 0x3417FFFF
// have no layout by default but get C under edition 1.3.
TEST(UsbParamRulesTest, LayoutOfAChip) {
  const struct {
    DWORD chip;
    UsbParamLayout edition20, edition13;
  } cases[] = {
      {0x31850801, UsbParamLayout::A, UsbParamLayout::A},     {0x31851109, UsbParamLayout::B, UsbParamLayout::B},
      {0x34170100, UsbParamLayout::C, UsbParamLayout::C},     {0x34170200, UsbParamLayout::None, UsbParamLayout::C},
      {0x3417FFFF, UsbParamLayout::None, UsbParamLayout::C},  {0x31850901, UsbParamLayout::None, UsbParamLayout::None},
      {0x47640000, UsbParamLayout::None, UsbParamLayout::None},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(UsbParamLayoutOf(k.chip), k.edition20) << std::hex << k.chip;
    EXPECT_EQ(UsbParamLayoutOf(k.chip, kUsbParamRules13), k.edition13) << std::hex << k.chip;
  }
}

}  // namespace
