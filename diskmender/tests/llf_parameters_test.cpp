/*
 * Checks how the dialog reads flash parameters and the firmware head, and how it verifies capacity
 * after a format, against a scripted disk. The pattern is to let GoodDrive set up a drive that
 * passes, change one thing, call the dialog and look at its fields or the commands sent.
 * ReadLlfParameters runs before ReadFirmwareInfo in these tests, because it supplies the block
 * size and FDM block that locate the head. Disk contents and failing opcodes outlast a case, so
 * the loops clear what the next one must not inherit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "diskmender/tests/support/parameter_fixture.h"

using dmtest::ParameterFixture;
using dmtest::Sector;

namespace {

// The sector address is big-endian in bytes 2 to 5, so 00 00 02 02 gives 514. The result keeps the
// order of the reads.
std::vector<DWORD> C4Addresses(dmtest::ScriptedDisk& disk) {
  std::vector<DWORD> out;
  for (const auto& c : disk.Cdbs())
    if (c[0] == 0xC4) out.push_back(DWORD(c[2]) << 24 | DWORD(c[3]) << 16 | DWORD(c[4]) << 8 | c[5]);
  return out;
}

}  // namespace

class LlfParameters : public ParameterFixture {};

TEST_F(LlfParameters, BlockSizeThirtyTwoPlacesThePages) {
  GoodDrive(0x31851109);
  ASSERT_TRUE(dlg.ReadLlfParameters());
  EXPECT_EQ(dlg.m_blockSize, 32u);
  EXPECT_EQ(dlg.m_probeBlock, 8u);
  EXPECT_EQ(dlg.m_paramBlock, 0x10u);
  // Block numbers times the block size of 32: probe block 8 gives 256 and parameter block 16 gives
  // 512. The parameter page follows two sectors after the signature, at 514.
  EXPECT_EQ(C4Addresses(*disk), (std::vector<DWORD>{256, 512, 514})) << "probe, signature and parameter page";
  EXPECT_EQ(dlg.m_fdmBlock1, 0x20u);
  EXPECT_EQ(dlg.m_fdmBlock2, 0x21u);
  EXPECT_EQ(dlg.m_capacity, 32000u);
  EXPECT_TRUE(dlg.m_nopFlag);
  EXPECT_EQ(dlg.m_flashParamPage[508], 0xA5);
  EXPECT_EQ(dlg.m_flashParamPage[510], 'Z');
}

TEST_F(LlfParameters, ChecksAndRules) {
  struct Case {
    const char* name;
    DWORD chip;
    std::function<void(ParameterFixture&, dmtest::ScriptedDisk&)> arrange;
    bool ok;
    std::function<void(CDiskMenderDlg&)> check;
  };
  auto none = [](CDiskMenderDlg&) {};
  // Cases come in pairs where a rule depends on something else, such as the chip or the number of
  // flash IDs. The last one sets an exponent of 40, and two to the power of 40 does not fit in a
  // DWORD, so the read has to refuse it.
  const std::vector<Case> cases = {
      {"signature missing", 0x31851109, [](auto& f, auto&) { f.SignaturePage()[241] = 'X'; },
       false, none},
      {"signature at the other platform's offsets", 0x34170200,
       [](auto& f, auto&) {
         auto& s = f.SignaturePage();
         // The signature's place depends on the chip: the right letters at another platform's
         // offsets must not pass on 0x3417.
         s[227] = 0, s[239] = 'Q', s[241] = 'L', s[243] = 'O';
       },
       false, none},
      {"parameter page without its Z", 0x31851109, [](auto& f, auto&) { f.ParameterPage()[510] = 'Y'; },
       false, none},
      {"parameter page without A5", 0x31851109, [](auto& f, auto&) { f.ParameterPage()[508] = 0x5A; },
       false, none},
      {"two chips on the page, one flash ID counted", 0x31851109,
       [](auto& f, auto&) { f.ParameterPage()[511] = 2; }, false, none},
      {"two chips on the page, two flash IDs", 0x31851109,
       [](auto& f, auto& d) {
         f.ParameterPage()[511] = 2;
         // A second ID makes the count agree with byte 511; the case above has the same page
         // without it and is refused.
         d.flashIds[5] = 0x98;
       },
       true, none},
      {"0xB2 on 3185 sets byte 12", 0x31851109,
       [](auto& f, auto&) { f.ParameterPage()[9] = 0xB2; }, true,
       [](CDiskMenderDlg& d) { EXPECT_EQ(d.m_flashParamPage[12], 3); }},
      {"0xB2 on 3417 leaves byte 12", 0x34170100,
       [](auto& f, auto&) {
         // 0x77 is neither zero nor the 3 written on 3185, so an untouched byte can be told from
         // both.
         f.ParameterPage()[9] = 0xB2;
         f.ParameterPage()[12] = 0x77;
       },
       true, [](CDiskMenderDlg& d) { EXPECT_EQ(d.m_flashParamPage[12], 0x77); }},
      {"byte 8 = 6 clears the NOP flag", 0x34170200, [](auto& f, auto&) { f.SignaturePage()[8] = 6; },
       true, [](CDiskMenderDlg& d) {
         EXPECT_FALSE(d.m_nopFlag);
         EXPECT_EQ(d.m_fdmBlock1, 0x20u);
         EXPECT_EQ(d.m_fdmBlock2, 0x21u);
       }},
      {"flash read fails", 0x31851109, [](auto&, auto& d) { d.failing.insert(0xC4); }, false, none},
      {"flash ID read fails", 0x31851109, [](auto&, auto& d) { d.failing.insert(0xC8); }, false, none},
      {"memory read fails", 0x31851109, [](auto&, auto& d) { d.failing.insert(0xC0); }, false, none},
      {"exponents beyond any flash", 0x31851109, [](auto&, auto& d) { d.Memory(0x7000)[19] = 40; }, false, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A leftover opcode such as 0xC4 would make the cases after it fail for the wrong reason.
    disk->failing.clear();
    disk->flash.clear();
    GoodDrive(c.chip);
    c.arrange(*this, *disk);
    // Clears the previous case's page, so the bytes checked must come from this read.
    std::memset(dlg.m_flashParamPage, 0, sizeof dlg.m_flashParamPage);
    EXPECT_EQ(dlg.ReadLlfParameters() != FALSE, c.ok);
    if (c.ok) c.check(dlg);
  }
}

class FirmwareInfo : public ParameterFixture {
 protected:
  // The FDM head at FDM block 1: version, part name, date and a recognisable info area.
  void Head(const char* date, BYTE overrideOn = 0, BYTE overrideValue = 0) {
    // Offsets below count from the start of the head. The order of writes matters: the pattern
    // goes in first and the real fields overwrite it.
    for (int s = 0; s < 3; ++s) disk->Flash(0x20 * blockSize + s).fill(0);
    auto put = [&](int offset, BYTE v) { disk->Flash(0x20 * blockSize + offset / 512)[offset % 512] = v; };
    // A byte holds the low half of its own offset, 0x60 at 352 and 0x90 at 400, so a copied area
    // shows where it was taken from.
    for (int i = 352; i < 498; ++i) put(i, static_cast<BYTE>(i));
    // Empties the 32-byte name field. The name has 15 characters, and without this the pattern
    // byte 0xAF at offset 431 would follow it directly.
    for (int i = 416; i < 448; ++i) put(i, 0);
    const std::string name = "TH58NVG7D1DLA87";
    for (std::size_t i = 0; i < name.size(); ++i) put(416 + static_cast<int>(i), static_cast<BYTE>(name[i]));
    const char* version = "070213A";
    for (int i = 0; i < 7; ++i) put(481 + i, static_cast<BYTE>(version[i]));
    for (int i = 0; i < 6; ++i) put(490 + i, static_cast<BYTE>(date[i]));
    // Written even when zero, as the pattern would leave 0x6C here, which is not zero.
    put(352 + 12, overrideOn);
    put(352 + 13, overrideValue);
  }
};

TEST_F(FirmwareInfo, HeadFieldsByPlatform) {
  GoodDrive(0x31851109);
  ASSERT_TRUE(dlg.ReadLlfParameters());
  Head("090101");
  ASSERT_TRUE(dlg.ReadFirmwareInfo());
  EXPECT_EQ(C4Addresses(*disk).back(), 0x20u * 32);
  EXPECT_EQ(disk->Cdbs().back()[8], 3) << "three sectors";
  EXPECT_STREQ(dlg.m_codeBankVersion, "070213A");
  EXPECT_STREQ(dlg.m_flashPartName, "TH58NVG7D1DLA87");
  // The information area starts at head offset 400 on 3185 and at 352 on 3417, as the first byte
  // shows: 0x90 here, 0x60 below.
  EXPECT_EQ(dlg.m_fdmInfo[0], BYTE(400 & 0xFF));
  EXPECT_EQ(dlg.m_fdmInfo[10], BYTE(410 & 0xFF));
  EXPECT_EQ(dlg.m_fdmInfo[87], 'A') << "the info area's last byte is the version's last";
  EXPECT_FALSE(dlg.m_clusterOverrideOn);

  disk->flash.clear();
  GoodDrive(0x34170200);
  ASSERT_TRUE(dlg.ReadLlfParameters());
  Head("090101", 1, 0x40);
  ASSERT_TRUE(dlg.ReadFirmwareInfo());
  EXPECT_EQ(dlg.m_fdmInfo[0], BYTE(352 & 0xFF));
  EXPECT_EQ(dlg.m_fdmInfo[145], BYTE(497 & 0xFF));
  EXPECT_TRUE(dlg.m_clusterOverrideOn);
  EXPECT_EQ(dlg.m_clusterOverride, 0x40);

  // The successful read above left the override on, so finding it off after a failed read proves
  // the reset.
  disk->failing.insert(0xC4);
  EXPECT_FALSE(dlg.ReadFirmwareInfo());
  EXPECT_FALSE(dlg.m_clusterOverrideOn) << "reset before the read";
}

TEST_F(FirmwareInfo, CustomerModeFourDates) {
  struct Case {
    int apType;
    const char* date;
    BYTE page7;
    BOOL oldFirmware;
  };
  // Dates are year first and 080612 is the limit: an older one sets page byte 7 to 0x40 in the
  // update edition and m_oldFirmware in the other. 071231 has a later month and day than the limit
  // but an earlier year, so it catches a comparison that does not begin with the year.
  const std::vector<Case> cases = {
      {1, "080611", 0x40, FALSE},  // update edition, 11 June 2008
      {1, "080612", 0x00, FALSE},  // 12 June 2008 is not older
      {0, "080611", 0x00, TRUE},
      {0, "080612", 0x00, FALSE},  // on the same window as the run before: the flag is not kept
      {0, "071231", 0x00, TRUE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.date) + (c.apType ? " update" : " recovery"));
    g_AppSettings.cMode = 4;
    g_AppSettings.apType = c.apType;
    disk->flash.clear();
    GoodDrive(0x31851109);
    ASSERT_TRUE(dlg.ReadLlfParameters());
    Head(c.date);
    ASSERT_TRUE(dlg.ReadFirmwareInfo());
    EXPECT_STREQ(dlg.m_flashPartName, "") << "the name is emptied in this mode";
    EXPECT_STREQ(dlg.m_firmwareDate, c.date);
    EXPECT_EQ(dlg.m_flashParamPage[7], c.page7);
    EXPECT_EQ(dlg.m_oldFirmware, c.oldFirmware);
  }
}

TEST_F(LlfParameters, VerifyByModeByte) {
  struct Case {
    BYTE mode;
    DWORD lastLba;
    DWORD blocks;  // capacity with block size 1
    bool ok;
  };
  // A last LBA of 999 means 1000 sectors. Mode 1 accepts a capacity of 1000 and refuses 1001, mode
  // 0 fails even when the sizes agree, and modes 2 and 9 pass although they differ.
  const std::vector<Case> cases = {
      {1, 999, 1000, true}, {1, 999, 1001, false}, {0, 999, 1000, false}, {2, 5, 1000, true}, {9, 999, 1001, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " capacity " << c.blocks);
    disk->flash.clear();
    // Zero exponents give a block size of 1, so the block count is the capacity in sectors.
    GoodDrive(0x31851109, {0, 0, 0, 0, 0}, c.blocks);
    disk->lastLba = c.lastLba;
    dlg.m_modeByte = c.mode;
    EXPECT_EQ(dlg.VerifyAfterLlf() != FALSE, c.ok);
  }
  // Mode 2 passed above with sizes that differ, so the failure here comes from the capacity
  // command itself.
  disk->failing.insert(0x25);
  dlg.m_modeByte = 2;
  EXPECT_FALSE(dlg.VerifyAfterLlf()) << "a failed capacity read";
}
