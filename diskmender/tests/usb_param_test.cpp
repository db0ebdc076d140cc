/*
 * Checks how the dialog prepares, reads the mode byte from, and writes the USB parameter block.
 * The tests seed an info sector on the scripted disk through Block, set the chip id on the dialog,
 * then call its methods and compare the resulting bytes or return values. Since the disk keeps its
 * state within a test, the later steps of a test build on the earlier ones.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "diskmender/tests/support/parameter_fixture.h"

using dmtest::ParameterFixture;
using dmtest::Sector;

class UsbParamBlock : public ParameterFixture {
 protected:
  // A block with a recognisable byte at every offset and the given tag.
  Sector& Block(BYTE index, BYTE tag0, BYTE tag1) {
    // The reference is to the disk's own sector, so a test that edits it afterwards changes what
    // the next read returns.
    Sector& s = disk->Info(index);
    // Values wrap at 256: offset 59 holds 178 and offset 120 holds 105, so a byte that should have
    // been replaced but was not shows up.
    for (int i = 0; i < 512; ++i) s[i] = static_cast<BYTE>(i * 3 + 1);
    s[0] = tag0, s[1] = tag1;
    return s;
  }
};

TEST_F(UsbParamBlock, PlacementsByChip) {
  struct Case {
    DWORD chip;
    BYTE index, tag0, tag1;
    std::vector<std::pair<int, BYTE>> expected;  // offsets that change and their bytes
  };
  // The capacity 0x00F00000 is expected big-endian as 00 F0 00 00, at offsets 60 and 69 for
  // 0x31851109 and at 65 and 99 for the 3417 chips.
  const std::vector<Case> cases = {
      {0x31851109, 16, 0x06, 0xF9,
       {{59, 1}, {60, 0x00}, {61, 0xF0}, {62, 0}, {63, 0}, {64, 0}, {65, 0}, {66, 0}, {67, 0}, {68, 0},
        {69, 0x00}, {70, 0xF0}, {71, 0}, {72, 0}, {73, 0}, {74, 0}, {75, 0}, {76, 0}, {120, 9}}},
      {0x34170200, 1, 0x05, 0xFA,
       {{59, 1}, {60, 0}, {61, 0}, {62, 0}, {63, 0}, {64, 0}, {65, 0x00}, {66, 0xF0}, {67, 0}, {68, 0},
        {69, 0}, {70, 0}, {71, 0}, {72, 0}, {99, 0x00}, {100, 0xF0}, {101, 0}, {102, 0}, {120, 9}}},
      {0x34170100, 1, 0x05, 0xFA,
       {{59, 1}, {60, 0}, {61, 0}, {62, 0}, {63, 0}, {64, 0}, {65, 0x00}, {66, 0xF0}, {67, 0}, {68, 0},
        {69, 0}, {70, 0}, {71, 0}, {72, 0}, {99, 0x00}, {100, 0xF0}, {101, 0}, {102, 0}, {120, 9}}},
      {0x31850801, 16, 0x03, 0xFC, {{120, 9}}},
      {0x31859999, 16, 0x11, 0x22, {{120, 9}}},  // other 3185 chips: no tag check, no capacity
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.chip);
    dlg.m_chipId = c.chip;
    dlg.m_capacity = 0x00F00000;
    // A copy, so the expectation starts from the seeded bytes and offsets not listed must come
    // through unchanged.
    Sector original = Block(c.index, c.tag0, c.tag1);
    ASSERT_TRUE(dlg.PrepareUsbParameterBlock());
    Sector expected = original;
    for (const auto& [offset, value] : c.expected) expected[offset] = value;
    EXPECT_EQ(0, std::memcmp(dlg.m_usbParamBlock, expected.data(), 512));
    // The comparison above only tells that the blocks differ; this names each differing offset.
    for (int i = 0; i < 512; ++i)
      if (dlg.m_usbParamBlock[i] != expected[i]) ADD_FAILURE() << "byte " << i;
  }
}

TEST_F(UsbParamBlock, TagChecks) {
  dlg.m_chipId = 0x31851109;
  Block(16, 0x03, 0xFC);
  EXPECT_FALSE(dlg.PrepareUsbParameterBlock()) << "another chip's tag";
  Block(16, 0x06, 0xF9);
  EXPECT_TRUE(dlg.PrepareUsbParameterBlock());
  // The tag is valid by now, so the refusal can only come from the read.
  disk->failing.insert(0xD4);
  EXPECT_FALSE(dlg.PrepareUsbParameterBlock()) << "a failed read";
}

TEST_F(UsbParamBlock, ModeByteAtDiscovery) {
  dlg.m_chipId = 0x34170200;
  Sector& b = Block(1, 0x05, 0xFA);
  b[59] = 2;
  dlg.m_modeByte = 0;
  dlg.TakeModeByte();
  EXPECT_EQ(dlg.m_modeByte, 2);
  // The tag is spoiled and byte 59 changed together: a copy made without the tag check would give
  // 1 instead of 2.
  b[0] = 0x06;
  b[59] = 1;
  dlg.TakeModeByte();
  EXPECT_EQ(dlg.m_modeByte, 2) << "a tag that does not match leaves it";
}

TEST_F(UsbParamBlock, WriteAndReadBack) {
  dlg.m_chipId = 0x34170200;
  dlg.m_capacity = 0x00F00000;
  Block(1, 0x05, 0xFA);
  ASSERT_TRUE(dlg.PrepareUsbParameterBlock());
  EXPECT_TRUE(dlg.WriteUsbParameterBlock(dlg.m_usbParamBlock));
  EXPECT_EQ(0, std::memcmp(disk->Info(1).data(), dlg.m_usbParamBlock, 512));
  const auto cdbs = disk->Cdbs();
  // Without this flag the loop would pass even if no 0xD3 command had been sent.
  bool sawWrite = false;
  for (const auto& c : cdbs)
    if (c[0] == 0xD3) {
      sawWrite = true;
      EXPECT_EQ(c, (std::vector<BYTE>{0xD3, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
    }
  EXPECT_TRUE(sawWrite);

  // The write command itself succeeds here, so FALSE must come from comparing the read-back.
  disk->infoWritesToCorrupt = 1;
  EXPECT_FALSE(dlg.WriteUsbParameterBlock(dlg.m_usbParamBlock)) << "a read-back that differs in one byte";
  disk->failing.insert(0xD3);
  EXPECT_FALSE(dlg.WriteUsbParameterBlock(dlg.m_usbParamBlock));
}
