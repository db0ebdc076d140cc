/*
 * Exercises the lookup of chip images in a CodeBank folder, from the index file to a filled
 * buffer. LoadCodeBankList settles the version and leaves the listed names on the dialog;
 * FindCodeBankImage then takes a pattern built from chip and kind, picks a listed file in that
 * version's folder and loads it, so the list has to be loaded before a find. The helpers for
 * names, patterns and hex digits are tested alone, the rest on a fixture with a scratch folder.
 */
#include "diskmender/code_bank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "diskmender/app_settings.h"
#include "diskmender/disk_mender_dlg.h"
#include "testing/temp_folder/working_folder.h"
#include "platform/machine/machine_select.h"
#include "platform/ui/app.h"
#include "testing/source_root.h"

namespace {

struct CodeBankFixture : ::testing::Test {
  // The members, dialog included, are already built when this body runs. The settings are global,
  // so they return to their defaults here and in the destructor; otherwise an apType set by one
  // test would change the version choice in the next.
  CodeBankFixture() {
    platform::ui::EnsureApplication();
    folder.Enter();
    g_AppSettings = AppSettings{};
  }
  ~CodeBankFixture() override { g_AppSettings = AppSettings{}; }

  platform::ScopedMachine scoped;
  WorkingFolder folder{"codebank"};
  CDiskMenderDlg dlg;
};

// Reads just the first m_codeBankNameCount slots, so names left over from an earlier load don't
// count. An empty name inside that range is kept.
std::vector<std::string> Names(const CDiskMenderDlg& d) {
  std::vector<std::string> out;
  for (int i = 0; i < d.m_codeBankNameCount; ++i) out.push_back(d.m_codeBankNames[i]);
  return out;
}

}  // namespace

// The name starts after the first comma, and that comma needs a space behind it:
// "1,3185B_ERASE_V1.bin" gives nothing. Further spaces are dropped, later commas belong to the
// name, and a value without a usable name gives an empty string.
TEST(CodeBankNames, ValueToName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1, 3185B_ERASE_V1.bin", "3185B_ERASE_V1.bin"},
      {"1,3185B_ERASE_V1.bin", ""},
      {"erase image,    3185B_ERASE_V1.bin", "3185B_ERASE_V1.bin"},
      {"no comma at all", ""},
      {"1, ", ""},
      {"a, b, c", "b, c"},
      {std::string(100, 'x') + ", late.bin", ""},  // the comma must lie within the first 100 characters
  };
  for (const auto& [value, name] : cases) EXPECT_EQ(CodeBankNameOf(value), name) << value;
}

// The low half of the chip number picks the letter: 0x31850801 and 0x31851109 share the digits
// 3185 but look for B and C files. Buffer sizes depend on chip and kind together, as Llf takes
// 16384 bytes on one chip and 21504 on another.
TEST(CodeBankNames, PatternsAndBuffers) {
  EXPECT_EQ(ImagePattern(0x31850801, ImageKind::Erase), "\\3185B*ERASE*.*");
  EXPECT_EQ(ImagePattern(0x31851109, ImageKind::Llf), "\\3185C*LLF*.*");
  EXPECT_EQ(ImagePattern(0x34170100, ImageKind::CodeSwap), "\\3417A*CODESWAP*.*");
  EXPECT_EQ(ImagePattern(0x34170200, ImageKind::FdmNop), "\\3417E*FDM*NOP*.*");
  EXPECT_EQ(ImagePattern(0x34170200, ImageKind::FdmSlc), "\\3417E*FDM*SLC*.*");
  EXPECT_EQ(ImagePattern(0x31859999, ImageKind::Erase), "") << "other chips of the platform have no images";
  EXPECT_EQ(ImageBufferSize(0x31851109, ImageKind::Llf), 16384u);
  EXPECT_EQ(ImageBufferSize(0x34170200, ImageKind::Llf), 21504u);
  EXPECT_EQ(ImageBufferSize(0x31851109, ImageKind::FdmSlc), 20480u);
  EXPECT_EQ(ImageBufferSize(0x34170100, ImageKind::FdmNop), 26624u);
  EXPECT_EQ(ImageBufferSize(0x34170100, ImageKind::CodeSwap), 2048u);
  EXPECT_EQ(ImageBufferSize(0x34170100, ImageKind::Erase), 8192u);
}

TEST_F(CodeBankFixture, VersionChoiceAndList) {
  struct Case {
    const char* name;
    // 0 keeps the version already in m_codeBankVersion if the index has a section for it; 1 takes
    // the last version listed in [MAIN].
    int apType;
    const char* driveVersion;
    const char* index;
    const char* version;
    std::vector<std::string> names;
  };
  // In the first case CB01 has no space after its comma and still takes a slot, with an empty
  // name, while CB03=NONE ends the list, so CB04 is not reached and three names remain.
  const std::vector<Case> cases = {
      {"recovery edition keeps the drive's version", 0, "070213A",
       "[MAIN]\r\nVER00=060101A\r\nVER01=NONE\r\n[070213A]\r\nCB00=1, 3185B_ERASE_V1.bin\r\nCB01=2,3185B_LLF.bin\r\n"
       "CB02=3,  3185C_LLF.hex\r\nCB03=NONE\r\nCB04=4, after_none.bin\r\n",
       "070213A", {"3185B_ERASE_V1.bin", "", "3185C_LLF.hex"}},
      {"update edition takes the last listed version", 1, "070213A",
       "[MAIN]\r\nVER00=060101A\r\nVER01=080808B\r\nVER02=NONE\r\n[080808B]\r\nCB00=x, new.bin\r\n[070213A]\r\nCB00=x, old.bin\r\n",
       "080808B", {"new.bin"}},
      {"a version without its section falls back to the last [MAIN] version", 0, "999999Z",
       "[MAIN]\r\nVER00=060101A\r\nVER01=070213A\r\n[070213A]\r\nCB00=x, fallback.bin\r\n",
       "070213A", {"fallback.bin"}},
      {"no version in [MAIN]: the version stays and the list is empty", 0, "999999Z",
       "[MAIN]\r\nVER00=NONE\r\n", "999999Z", {}},
      {"long update versions keep their first 7 characters", 1, "",
       "[MAIN]\r\nVER00=070213ABCDEF\r\n[070213A]\r\nCB00=x, cut.bin\r\n", "070213A", {"cut.bin"}},
  };
  // One dialog serves all cases, so each load has to replace the previous list: the fourth case
  // expects no names after the third left one. The load returns true there too, since an index
  // without versions is not a failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    folder.Write("CodeBank/CBVer.ini", c.index);
    g_AppSettings.apType = c.apType;
    std::snprintf(dlg.m_codeBankVersion, sizeof dlg.m_codeBankVersion, "%s", c.driveVersion);
    EXPECT_TRUE(dlg.LoadCodeBankList());
    EXPECT_STREQ(dlg.m_codeBankVersion, c.version);
    EXPECT_EQ(Names(dlg), c.names);
  }
}

TEST_F(CodeBankFixture, NameListKeepsTwentyNames) {
  std::string index = "[MAIN]\r\nVER00=070213A\r\n[070213A]\r\n";
  for (int i = 0; i < 30; ++i) {
    char line[64];
    // Keys count in hex and names in decimal: i = 19 writes CB13=19, name19.bin, the last entry
    // that fits the twenty slots.
    std::snprintf(line, sizeof line, "CB%02X=%d, name%02d.bin\r\n", i, i, i);
    index += line;
  }
  folder.Write("CodeBank/CBVer.ini", index);
  std::snprintf(dlg.m_codeBankVersion, sizeof dlg.m_codeBankVersion, "070213A");
  EXPECT_TRUE(dlg.LoadCodeBankList());
  ASSERT_EQ(dlg.m_codeBankNameCount, 20);
  EXPECT_STREQ(dlg.m_codeBankNames[0], "name00.bin");
  EXPECT_STREQ(dlg.m_codeBankNames[19], "name19.bin");
}

TEST_F(CodeBankFixture, NoCodeBankFolderFailsTheList) {
  EXPECT_FALSE(dlg.LoadCodeBankList());
  folder.Write("Codebank", "a file, not a folder");
  EXPECT_FALSE(dlg.LoadCodeBankList());
}

TEST_F(CodeBankFixture, ImagesFoundByPrefixAndList) {
  // Two erase images; only the second is listed.
  folder.Write("CodeBank/CBVer.ini",
               "[MAIN]\r\nVER00=070213A\r\n[070213A]\r\nCB00=1, 3185C_ERASE_B.bin\r\nCB01=2, 3185C_LLF_A.hex\r\n"
               "CB02=3, 3185C_CODESWAP.bin\r\nCB03=4, 3185C_FDM_SLC.bin\r\nCB04=5, 3185C_FDM_NOP_BIG.bin\r\n"
               "CB05=6, 3185C_FDM_NOP_EMPTY.bin\r\nCB06=7, 3185C_LLF_FAR.hex\r\n");
  // This file fits both the pattern and the buffer, yet the find must pass it over because the
  // index does not list it; b[0] == 'B' below shows that.
  folder.Write("CodeBank/070213A/3185C_ERASE_A.bin", std::string(8192, 'A'));
  folder.Write("CodeBank/070213A/3185C_ERASE_B.bin", std::string(100, 'B'));
  // Count 4 at 0x0010, then a type-04 record stored as data at its address, then the end record.
  folder.Write("CodeBank/070213A/3185C_LLF_A.hex",
               ":0400100001020304E2\r\n:020000040800F2\r\n:00000001FF\r\n");
  folder.Write("CodeBank/070213A/3185C_CODESWAP.bin", std::string(2000, 'S'));
  folder.Write("CodeBank/070213A/3185C_FDM_SLC.bin", std::string(20480, 'F'));
  folder.Write("CodeBank/070213A/3185C_FDM_NOP_BIG.bin", std::string(20481, 'N'));
  std::snprintf(dlg.m_codeBankVersion, sizeof dlg.m_codeBankVersion, "070213A");
  ASSERT_TRUE(dlg.LoadCodeBankList());
  const DWORD chip = 0x31851109;
  // Shared by the finds below, so each must refill it: b[0x0F] holds 'B' after the erase image and
  // has to read 0 after the LLF one.
  std::vector<BYTE> b;

  ASSERT_TRUE(FindCodeBankImage(dlg, ImagePattern(chip, ImageKind::Erase), ImageLoader::Image, 8192, b));
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[99], 'B');
  EXPECT_EQ(b[100], 0) << "the rest of the buffer is zero";
  EXPECT_EQ(b.size(), 8192u);

  ASSERT_TRUE(FindCodeBankImage(dlg, ImagePattern(chip, ImageKind::Llf), ImageLoader::Image, 16384, b));
  EXPECT_EQ(std::vector<BYTE>(b.begin() + 0x0F, b.begin() + 0x15), (std::vector<BYTE>{0, 1, 2, 3, 4, 0}));
  EXPECT_EQ(b[0], 0x08) << "type 04 stored as data at its address field";
  EXPECT_EQ(b[1], 0x00);

  // The CodeSwap loader accepts a file longer than the buffer and fills all 1536 bytes from the
  // 2000 on disk, where the Image loader fails such a file.
  ASSERT_TRUE(FindCodeBankImage(dlg, ImagePattern(chip, ImageKind::CodeSwap), ImageLoader::CodeSwap, 1536, b));
  EXPECT_EQ(b[1535], 'S');

  ASSERT_TRUE(FindCodeBankImage(dlg, ImagePattern(chip, ImageKind::FdmSlc), ImageLoader::Image, 20480, b));
  EXPECT_EQ(b[20479], 'F');

  // Bad images fail the find: larger than the buffer, empty, or not there.
  EXPECT_FALSE(FindCodeBankImage(dlg, ImagePattern(chip, ImageKind::FdmNop), ImageLoader::Image, 20480, b));
  folder.Write("CodeBank/070213A/3185C_FDM_NOP_BIG.bin", "");
  EXPECT_FALSE(FindCodeBankImage(dlg, ImagePattern(chip, ImageKind::FdmNop), ImageLoader::Image, 20480, b));
  // Fails because only 3185C files exist here; the next line passes the empty pattern of an
  // unsupported chip, which must match nothing.
  EXPECT_FALSE(FindCodeBankImage(dlg, ImagePattern(0x31850801, ImageKind::Erase), ImageLoader::Image, 8192, b));
  EXPECT_FALSE(FindCodeBankImage(dlg, ImagePattern(0x31859999, ImageKind::Erase), ImageLoader::Image, 8192, b));
  // A .hex record that reaches beyond the buffer.
  folder.Write("CodeBank/070213A/3185C_LLF_A.hex", ":04FFFE0001020304FB\r\n");
  EXPECT_FALSE(FindCodeBankImage(dlg, ImagePattern(chip, ImageKind::Llf), ImageLoader::Image, 16384, b));
}

// The first character is the high digit: '9', 'F' gives 9 x 16 + 15 = 0x9F. Both letter cases
// count.
TEST(CodeBankHex, HexPairToByte) {
  EXPECT_EQ(CDiskMenderDlg::HexPairToByte('0', '0'), 0x00);
  EXPECT_EQ(CDiskMenderDlg::HexPairToByte('9', 'F'), 0x9F);
  EXPECT_EQ(CDiskMenderDlg::HexPairToByte('a', 'b'), 0xAB);
  EXPECT_EQ(CDiskMenderDlg::HexPairToByte('F', 'f'), 0xFF);
}

// The sample .hex images against objcopy's reading of the same records.
TEST_F(CodeBankFixture, SampleHexImagesMatchObjcopy) {
  if (std::system("objcopy --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "objcopy is not installed";
  const std::filesystem::path bank = std::filesystem::path(qvtest::SourceRoot()) / "install" / "diskmender" / "CodeBank";
  std::filesystem::copy(bank, folder.host() / "CodeBank", std::filesystem::copy_options::recursive);
  std::snprintf(dlg.m_codeBankVersion, sizeof dlg.m_codeBankVersion, "070213A");
  ASSERT_TRUE(dlg.LoadCodeBankList());
  struct Case {
    DWORD chip;
    ImageKind kind;
    const char* file;
  };
  const std::vector<Case> cases = {
      {0x31850801, ImageKind::FdmSlc, "3185B_FDM_SLC_V1.hex"},
      {0x31851109, ImageKind::FdmNop, "3185C_FDM_NOP_V1.hex"},
      {0x34170100, ImageKind::FdmNop, "3417A_FDM_NOP_V1.hex"},
      {0x34170200, ImageKind::FdmSlc, "3417E_FDM_SLC_V1.hex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto hex = folder.host() / "CodeBank" / "070213A" / c.file;
    const auto out = folder.host() / (std::string(c.file) + ".bin");
    const std::string cmd = "objcopy -I ihex -O binary '" + hex.string() + "' '" + out.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(out, std::ios::binary);
    // The extra parentheses stop this from being parsed as a function declaration.
    const std::vector<BYTE> judged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<BYTE> b;
    ASSERT_TRUE(FindCodeBankImage(dlg, ImagePattern(c.chip, c.kind), ImageLoader::Image, ImageBufferSize(c.chip, c.kind), b));
    ASSERT_GE(b.size(), judged.size());
    // objcopy starts its output at the lowest address used, so comparing from b[0] holds for
    // images whose data begins at address 0. The bytes behind its output must have stayed zero.
    EXPECT_EQ(std::vector<BYTE>(b.begin(), b.begin() + judged.size()), judged);
    EXPECT_TRUE(std::all_of(b.begin() + judged.size(), b.end(), [](BYTE x) { return x == 0; }));
  }
}
