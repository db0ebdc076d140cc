/*
 * Checks the code-bank helpers by their results: the CRC, the splitting of version and index
 * texts, the choice of an image and the loading of image files. Tests that need files build a
 * small CodeBank tree in a TempDir and hand its path, or the current directory, to the helper. An
 * image is chosen in two steps that the tests vary separately: a wildcard pattern derived from the
 * controller or chip, and the list of file names that the index section allows. Messages are
 * collected in a vector, so their number and order are part of what is checked.
 */
#include "production/config/code_bank.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "production/config/flash_list.h"
#include "platform/dev/image_files.h"
#include "testing/config_files/config_test_support.h"

namespace {

using cfgtest::TempDir;
using cfgtest::WriteHostFile;

// The start value is an argument: the same three bytes give 0x514A from 0xFFFF and 0x9DD6 from 0.
// The last check ties the one-byte step to the block function, so a caller may mix the two.
TEST(CodeBank, CrcStep) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(Crc16Ccitt(abc, 3, 0xFFFF), 0x514A);
  EXPECT_EQ(Crc16Ccitt(abc, 3, 0), 0x9DD6);
  EXPECT_EQ(Crc16CcittUpdate('a', 0xFFFF), Crc16Ccitt(abc, 1, 0xFFFF));
}

// In these cases the folder is the text before the first underscore without its capital C's:
// "CcC1_2_3_CXYZ" gives "CcC1", then "c1". The list version is what follows the last underscore
// less its first letter, "CXYZ" giving "XYZ", and is empty when there is no underscore.
TEST(CodeBank, VersionTextForms) {
  struct Case {
    const char* version;
    const char* folder;
    const char* listVersion;
  } cases[] = {
      {"C070213A_F070213A", "070213A", "070213A"},
      {"CcC1_2_3_CXYZ", "c1", "XYZ"},
      {"C070213A", "070213A", ""},
      {"ABCDEFGHIJ", "ABDEFGHIJ", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prodcfg::CodeBankVersionFolderName(c.version), c.folder) << c.version;
    EXPECT_EQ(prodcfg::FlashListVersion(c.version), c.listVersion) << c.version;
  }
  EXPECT_EQ(prodcfg::CodeBankPlatformFolder("QV4764AA"), "CodeBank/3185/");
  EXPECT_EQ(prodcfg::CodeBankPlatformFolder("QV4739"), "CodeBank/3417/");
  // An unknown controller has no code-bank folder, yet the flash list below still gives it the
  // 3185/4769 folder. The two helpers must not be assumed to agree on unknown names.
  EXPECT_EQ(prodcfg::CodeBankPlatformFolder("QV4700"), "");
  EXPECT_EQ(prodcfg::FlashListFolder("QV4700", "C070213A_F070213A"), "FlashList/3185/4769/070213A");
  // Without an underscore the list version is empty, so the path ends in its slash.
  EXPECT_EQ(prodcfg::FlashListFolder("QV4752", "C0801"), "FlashList/3417/4752/");
}

// The first comma splits the value and later ones stay in the file name, so "FDM,a,b.hex" names
// "a,b.hex". Blanks and tabs after the comma go, but a blank before it stays in the short name, as
// in "LLF ".
TEST(CodeBank, IndexEntries) {
  struct Case {
    const char* value;
    bool valid;
    const char* shortName;
    const char* file;
  } cases[] = {
      {"ERASE, 3185C_ERASE.bin", true, "ERASE", "3185C_ERASE.bin"},
      {"LLF ,\t  3185C_LLF.bin", true, "LLF ", "3185C_LLF.bin"},
      {"FDM,a,b.hex", true, "FDM", "a,b.hex"},
      {"NOCOMMA.bin", false, "", ""},
  };
  for (const auto& c : cases) {
    prodcfg::CodeBankEntry e = prodcfg::SplitCodeBankEntry(c.value);
    EXPECT_EQ(e.valid, c.valid) << c.value;
    EXPECT_EQ(e.shortName, c.shortName) << c.value;
    EXPECT_EQ(e.fileName, c.file) << c.value;
  }
  // A comma that comes only after 120 characters does not make a valid entry.
  EXPECT_FALSE(prodcfg::SplitCodeBankEntry(std::string(120, 'x') + ",late.bin").valid);
}

TEST(CodeBank, VersionListAndSelection) {
  TempDir dir;
  // ListCodeBankVersions takes no base folder, so the relative CodeBank path is found only from
  // the current directory.
  cfgtest::ScopedCurrentDirectory cwd(dir.path());
  std::string ini = "[MAIN]\r\n";
  for (int n = 0; n < 12; ++n) {
    char line[64];
    // The key's number is hexadecimal: n = 10 is written as VER0A, and its value V10_X is expected
    // at index 10.
    std::snprintf(line, sizeof line, "VER%02X=V%d_%s\r\n", n, n, n == 7 ? "SAME" : "X");
    ini += line;
  }
  // VER10 is key sixteen in hexadecimal, beyond the gap after VER0B. It must not become a
  // thirteenth version.
  ini += "VER10=NEVER_READ\r\n";
  WriteHostFile(dir / "CodeBank/3185/CBVer-2.1.0.0.ini", ini);
  prodcfg::CodeBankVersionList list = prodcfg::ListCodeBankVersions("QV4769", "V7_SAME");
  ASSERT_EQ(list.versions.size(), 12u);
  EXPECT_EQ(list.versions[10], "V10_X");
  EXPECT_EQ(list.selected, 7);
  // A version that is not in the list gives -1, so a caller must test the selection before using
  // it as an index.
  EXPECT_EQ(prodcfg::ListCodeBankVersions("QV4764", "NOT_THERE").selected, -1);
  // QV4752 belongs to platform 3417, for which no index file was written here.
  EXPECT_TRUE(prodcfg::ListCodeBankVersions("QV4752", "V7_SAME").versions.empty());
}

TEST(CodeBank, AllowedImagesOnlyAndCaseSensitive) {
  TempDir dir;
  const std::string folder = dir.path();
  for (const char* f : {"3185C_CODESWAP_NEW.bin", "3185C_CODESWAP_OLD.bin", "3185C_codeswap_low.bin"})
    WriteHostFile(dir / f, "x");
  std::vector<prodcfg::CodeBankEntry> entries = {prodcfg::SplitCodeBankEntry("CODESWAP, 3185C_CODESWAP_OLD.bin"),
                                                 prodcfg::SplitCodeBankEntry("CODESWAP, 3185C_CODESWAP_LOW.bin")};
  // The NEW image fits the pattern too, but no entry names it, so OLD is the answer.
  EXPECT_EQ(prodcfg::FindAllowedImage(folder, "\\3185C*CODESWAP*.*", entries), folder + "\\3185C_CODESWAP_OLD.bin");
  entries.erase(entries.begin());
  // The entry left says LOW where the file on disk says low. The pattern ignores case but the
  // comparison with the entry does not, so nothing is found.
  EXPECT_EQ(prodcfg::FindAllowedImage(folder, "\\3185C*CODESWAP*.*", entries), "");
  // The AA suffix alone moves QV4764 from the 3185C images to the 3185B ones.
  EXPECT_EQ(prodcfg::CodeSwapPattern("QV4764AA"), "\\3185B*CODESWAP*.*");
  EXPECT_EQ(prodcfg::CodeSwapPattern("QV4764"), "\\3185C*CODESWAP*.*");
  EXPECT_EQ(prodcfg::FdmPattern("QV4769", 7), "\\3185B*FDM*NOP*.*");
  EXPECT_EQ(prodcfg::FdmPattern("QV4764", 6), "\\3185C*FDM*SLC*.*");
  EXPECT_EQ(prodcfg::FdmPattern("QV4752", 7), "");
}

TEST(CodeBank, CheckReportsMissingFoldersAndImages) {
  TempDir dir;
  std::vector<std::string> messages;
  ConfigEnvironment env;
  env.startDirectory = dir.path();
  // The callback holds a reference to messages, which therefore has to outlive each use of env.
  env.messageBox = [&messages](const char* text, const char* caption, UINT) {
    EXPECT_EQ(caption, nullptr);
    messages.push_back(text);
  };
  PRODUCTION_CONFIG cfg;
  cfg.CONTROLLER_TYPE = "QV4764";
  SetFixedText(cfg.CODEBANK_VER, "C070213A_F070213A");
  // Starts with an old checksum, so that the empty text expected below proves the check clears it
  // even when no image is found.
  SetFixedText(cfg.codeSwapChecksum, "123");
  CheckCodeBankFiles(cfg, env);
  EXPECT_EQ(messages, (std::vector<std::string>{"NO CodeBank Directory!", "NO CodeBank Directory!",
                                                "NO Code Swap File!", "NO FDM File!"}));
  EXPECT_STREQ(cfg.codeSwapChecksum, "");
  EXPECT_STREQ(cfg.fdmChecksum, "");

  // A version folder with images the index allows: the checksums are filled.
  messages.clear();
  std::vector<uint8_t> swap(2048, 0);
  // The code-swap checksum is read from the image with the high byte first: 0x12 and 0x34 make
  // 0x1234, written in decimal as 4660.
  swap[506] = 0x12;
  swap[507] = 0x34;
  WriteHostFile(dir / "CodeBank/3185/070213A/3185C_CODESWAP_A.bin", std::string(swap.begin(), swap.end()));
  WriteHostFile(dir / "CodeBank/3185/070213A/3185C_FDM_SLC_A.bin", std::string(100, '\x5A'));
  // The section carries the whole version text, while the folder on disk has the shortened name
  // 070213A.
  WriteHostFile(dir / "CodeBank/3185/CBVer-2.1.0.0.ini",
                "[C070213A_F070213A]\r\nCB00=CODESWAP, 3185C_CODESWAP_A.bin\r\nCB01=FDM, 3185C_FDM_SLC_A.bin\r\n");
  // With 6 here the SLC image is the one expected, in line with FdmPattern above, where 6 gives
  // SLC and 7 gives NOP.
  cfg.FLASH_PARA[4] = 6;
  CheckCodeBankFiles(cfg, env);
  EXPECT_TRUE(messages.empty());
  EXPECT_STREQ(cfg.codeSwapChecksum, "4660");
  // The checksum covers the whole 20480-byte buffer, not just the file: the 100 bytes read are
  // followed by zeros, and these count in the CRC.
  std::vector<uint8_t> buffer(20480, 0);
  std::memset(buffer.data(), 0x5A, 100);
  EXPECT_EQ(std::string(cfg.fdmChecksum), std::to_string(Crc16Ccitt(buffer.data(), buffer.size(), 0x4ABA)));
  // QV4769: the image is found, but only QV4764 controllers have an FDM buffer to checksum.
  cfg.CONTROLLER_TYPE = "QV4769";
  WriteHostFile(dir / "CodeBank/3185/070213A/3185B_CODESWAP_A.bin", std::string(swap.begin(), swap.end()));
  WriteHostFile(dir / "CodeBank/3185/070213A/3185B_FDM_SLC_A.bin", "x");
  WriteHostFile(dir / "CodeBank/3185/CBVer-2.1.0.0.ini",
                "[C070213A_F070213A]\r\nCB00=CODESWAP, 3185B_CODESWAP_A.bin\r\nCB01=FDM, 3185B_FDM_SLC_A.bin\r\n");
  CheckCodeBankFiles(cfg, env);
  EXPECT_TRUE(messages.empty());
  EXPECT_STREQ(cfg.codeSwapChecksum, "4660");
  // The record still held the QV4764 checksum from the run before, so an empty text also shows
  // that it was cleared.
  EXPECT_STREQ(cfg.fdmChecksum, "");
}

// Builds Intel HEX text with 32 data bytes of A5 per record. The closing 00 of a data record is a
// fixed filler, not a computed checksum. With the CR LF a record takes 1 + 2 + 4 + 2 + 64 + 2 + 2
// = 77 characters, which the test below relies on. Offsets must stay within four hex digits.
std::string HexRecords(std::size_t records, unsigned firstOffset = 0) {
  std::string out;
  for (std::size_t r = 0; r < records; ++r) {
    char head[16];
    unsigned offset = firstOffset + static_cast<unsigned>(r) * 32;
    std::snprintf(head, sizeof head, ":20%04X00", offset);
    out += head;
    for (int i = 0; i < 32; ++i) out += "A5";
    out += "00\r\n";
  }
  return out + ":00000001FF\r\n";
}

TEST(ImageFiles, HexSizeAndLoading) {
  std::string three = HexRecords(3);
  ASSERT_EQ(three.find(':', 1), 77u);
  EXPECT_EQ(imagefile::HexImageSizeOfText(three), 96u);
  std::vector<uint8_t> buf(0x2000, 0);
  // 0x1FE0 plus 32 bytes is exactly 0x2000, so this record fills the buffer to its last byte
  // without overflow. The next one, at 0x1FF0, would reach 0x2010.
  imagefile::ImageLoad load = imagefile::LoadHexImageText(HexRecords(1, 0x1FE0), buf.data(), buf.size());
  EXPECT_EQ(load.value, 0x1FE0);
  EXPECT_FALSE(load.overflow);
  EXPECT_EQ(buf[0x1FFF], 0xA5);
  EXPECT_EQ(buf[0x1FDF], 0);
  load = imagefile::LoadHexImageText(HexRecords(1, 0x1FF0), buf.data(), buf.size());
  EXPECT_TRUE(load.overflow);  // the record's tail would pass the buffer's end: dropped
  // Lower-case digits and a record out of order.
  std::vector<uint8_t> small(8, 0xEE);
  load = imagefile::LoadHexImageText(":02000400abCD00\r\n:01000000ff00\r\n", small.data(), small.size());
  EXPECT_EQ(small[4], 0xAB);
  EXPECT_EQ(small[5], 0xCD);
  EXPECT_EQ(small[0], 0xFF);
  // Bytes that no record covers keep their old content; a caller who wants zeros there has to
  // clear the buffer first.
  EXPECT_EQ(small[1], 0xEE);
  // The value is 4, the offset of the first and highest record, not 0, the offset of the last one
  // read.
  EXPECT_EQ(load.value, 4);

  TempDir dir;
  WriteHostFile(dir / "img.BIN.hex", std::string(3000, '\x11'));
  WriteHostFile(dir / "img.txt", "x");
  std::vector<uint8_t> two(2048, 0);
  load = imagefile::LoadImageFile(dir / "img.BIN.hex", two.data(), two.size());
  EXPECT_TRUE(load.opened);
  EXPECT_TRUE(load.overflow);
  EXPECT_EQ(load.value, 3000);  // ".bin" comes first: raw, the size as its value
  EXPECT_EQ(two[2047], 0x11);
  // The file exists, but its extension is neither of the image kinds, so it is not opened.
  EXPECT_FALSE(imagefile::LoadImageFile(dir / "img.txt", two.data(), two.size()).opened);
  EXPECT_EQ(imagefile::GetHexImageSize(dir / "img.txt"), 0u);
  std::vector<std::string> shown;
  EXPECT_FALSE(imagefile::Load2KImage(dir / "missing.bin", two.data(), [&](const std::string& m) { shown.push_back(m); }));
  EXPECT_EQ(shown, std::vector<std::string>{dir / "missing.bin" + " don't exist"});
}

}  // namespace

namespace {

// The chip id picks the prefix, 3185C, 3185B or 3417, and the kind picks the rest. An id without
// images gives an empty pattern, which later selects no image.
TEST(CodeBankLookup, PatternsPerChipAndKind) {
  using K = prodcfg::CodeBankKind;
  struct Case {
    DWORD chip;
    K kind;
    const char* pattern;
  } cases[] = {
      {0x31851109, K::Erase, "\\3185C*ERASE*.*"},     {0x31851109, K::Llf, "\\3185C*LLF*.*"},
      {0x31851109, K::CodeSwap, "\\3185C*CODESWAP*.*"}, {0x31851109, K::FdmNop, "\\3185C*FDM*NOP*.*"},
      {0x31850801, K::FdmSlc, "\\3185B*FDM*SLC*.*"},  {0x31850801, K::Erase, "\\3185B*ERASE*.*"},
      {0x34170100, K::Llf, "\\3417*LLF*.*"},          {0x34170100, K::FdmNop, "\\3417*FDM*NOP*.*"},
      {0x34170200, K::Llf, ""},                       {0, K::Erase, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(prodcfg::CodeBankImagePattern(c.chip, c.kind), c.pattern) << c.chip;
}

TEST(CodeBankLookup, FoldersIndexAndSelection) {
  TempDir dir;
  std::vector<std::string> messages;
  auto message = [&messages](const char* text) { messages.push_back(text); };
  // Nothing there: one message per missing folder, an empty list, no image.
  auto none = prodcfg::LoadCodeBankLookup(dir.path(), "QV4764", "C070213A_F070213A", "2.1.0.0", message);
  EXPECT_EQ(messages, std::vector<std::string>(2, "NO CodeBank Directory!"));
  EXPECT_TRUE(none.entries.empty());
  EXPECT_EQ(prodcfg::SelectCodeBankImage(none, 0x31851109, prodcfg::CodeBankKind::Erase), "");

  for (const char* f : {"3185C_ERASE_B.bin", "3185C_ERASE_A.bin", "3185C_LLF_A.bin", "3185C_llf_B.bin",
                        "3185B_ERASE_A.bin"})
    WriteHostFile(dir / (std::string("CodeBank/3185/070213A/") + f), "x");
  WriteHostFile(dir / "CodeBank/3185/CBVer-2.1.0.0.ini",
                "[C070213A_F070213A]\r\nCB00=ERASE ,   3185C_ERASE_A.bin\r\nCB01=LLF, 3185C_LLF_B.bin\r\n"
                "CB02=NOCOMMA\r\nCB03=ERASE, 3185B_ERASE_A.bin\r\n[OTHER]\r\nCB00=ERASE, 3185C_ERASE_B.bin\r\n");
  messages.clear();
  auto l = prodcfg::LoadCodeBankLookup(dir.path(), "QV4764", "C070213A_F070213A", "2.1.0.0", message);
  EXPECT_TRUE(messages.empty());
  // The line without a comma is kept as an invalid entry, so entries keep the positions of the CB
  // keys; the key under [OTHER] is left out.
  ASSERT_EQ(l.entries.size(), 4u);
  EXPECT_EQ(l.entries[0].shortName, "ERASE ");
  EXPECT_EQ(l.entries[0].fileName, "3185C_ERASE_A.bin");
  EXPECT_FALSE(l.entries[2].valid);
  // The separators are mixed because the base folder is joined with a backslash and the rest uses
  // slashes. The comparison is on the exact text.
  const std::string folder = dir.path() + "\\CodeBank/3185/070213A";
  EXPECT_EQ(l.versionFolder, folder);
  // Only files the section names; the case of the name counts.
  EXPECT_EQ(prodcfg::SelectCodeBankImage(l, 0x31851109, prodcfg::CodeBankKind::Erase), folder + "\\3185C_ERASE_A.bin");
  // The index names 3185C_LLF_B.bin, but the disk has llf in lower case, and 3185C_LLF_A.bin is
  // not listed.
  EXPECT_EQ(prodcfg::SelectCodeBankImage(l, 0x31851109, prodcfg::CodeBankKind::Llf), "");
  EXPECT_EQ(prodcfg::SelectCodeBankImage(l, 0x31850801, prodcfg::CodeBankKind::Erase), folder + "\\3185B_ERASE_A.bin");
  EXPECT_EQ(prodcfg::SelectCodeBankImage(l, 0x31851109, prodcfg::CodeBankKind::CodeSwap), "");
  EXPECT_EQ(prodcfg::SelectCodeBankImage(l, 0x34170200, prodcfg::CodeBankKind::Erase), "");
  // A section that is not there gives an empty list.
  auto other = prodcfg::LoadCodeBankLookup(dir.path(), "QV4764", "C070213A_MISSING", "2.1.0.0", message);
  // The folder part is still 070213A and exists; only the section, looked up by the whole version
  // text, is absent.
  EXPECT_TRUE(other.entries.empty());
}

}  // namespace
