// Edition 1.3's support list files and the tile lines of a drive's USB parameter block.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/machine/machine_select.h"
#include "production/edition13/run/scan_display13.h"
#include "production/edition13/run/support_list13.h"
#include "testing/temp_folder/working_folder.h"

namespace {

// The third argument goes in as the base folder and, when a list applies, comes out as the full
// file path. The controller name picks 3185 or 3417 regardless of letter case, and the version
// folder is the text after the leading C up to the underscore, so C070213A_F070213A gives 070213A.
TEST(SupportList13Test, ListFilePathByControllerAndVersion) {
  struct Case {
    const char* type;
    const char* version;
    bool applies;
    const char* path;
  } cases[] = {
      {"QV4764", "C070213A_F070213A", true, "D\\codebank\\3185\\070213A\\Support_List.txt"},
      {"qv4764", "C070213A", true, "D\\codebank\\3185\\070213A\\Support_List.txt"},
      {"QV4739", "C080101B_F080101B", true, "D\\codebank\\3417\\080101B\\Support_List.txt"},
      {"XQV4752AB", "C0801", true, "D\\codebank\\3417\\0801\\Support_List.txt"},
      {"QV4764AA", "C070213A", false, ""},  // only the exact QV4764 has a 3185 list
      {"QV4769", "C070213A", false, ""},
      {"QV4764", "F070213A", false, ""},
      {"QV4764", "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.version);
    // Set anew for each case because the call rewrites it; otherwise one row's result would be the
    // next row's base folder.
    std::string path = "D\\codebank";
    EXPECT_EQ(e13::ReadSupportListFile(c.version, c.type, path), c.applies);
    if (c.applies) {
      EXPECT_EQ(path, c.path);
    }
  }
}

// A list line has to occur inside the part name, not the other way round: F4G08 matches
// QV29F4G08SLA but not QV29F8G08SLB.
TEST(SupportList13Test, FindsALineAnywhereInThePartName) {
  const std::vector<std::string> list = {"F4G08", "HX27"};
  struct Case {
    const char* part;
    std::vector<std::string> list;
    bool found;
  } cases[] = {
      {"QV29F4G08SLA", list, true},   // in the middle
      {"HX27G16G8T2A", list, true},   // at the start
      {"QV29F8G08SLB", list, false},
      {"QV29F4G08SLA", {}, false},    // an empty list supports nothing
      {"QV29F4G08SLA", {""}, true},   // an empty line occurs in every name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    EXPECT_EQ(e13::FindInStringList(c.part, c.list), c.found);
  }
}

TEST(SupportList13Test, LoadsEveryLineOfTheVersionsFile) {
  platform::ScopedMachine machine;
  WorkingFolder folder("support13");
  folder.Enter();
  std::filesystem::create_directories(folder.host() / "codebank" / "3185" / "070213A");
  folder.Write("codebank/3185/070213A/Support_List.txt", "QV29F4G08\r\nHX27\r\n");
  // The old content shows that loading replaces the list instead of adding to it.
  std::vector<std::string> list = {"stale"};
  EXPECT_TRUE(e13::LoadSupportList(folder.windows(), "C070213A_F070213A", "QV4764", list));
  EXPECT_EQ(list, (std::vector<std::string>{"QV29F4G08", "HX27"}));
  // Another version has no file: the list ends empty.
  EXPECT_FALSE(e13::LoadSupportList(folder.windows(), "C071102B", "QV4764", list));
  EXPECT_TRUE(list.empty());
  folder.Write("codebank/3185/070213A/Support_List.txt", "");
  // Filled again because the previous call left it empty; the check below then proves that an
  // empty file clears it.
  list = {"stale"};
  EXPECT_FALSE(e13::LoadSupportList(folder.windows(), "C070213A", "QV4764", list));
  EXPECT_TRUE(list.empty());
}

// A parameter block: bytes 0 and 1 add up to 0xFF, texts at 6, 14, 18 and 34.
std::vector<BYTE> Block(BYTE error = 0) {
  std::vector<BYTE> b(512, 0);
  b[0] = 0x5A;
  b[1] = 0xA5;
  std::strcpy(reinterpret_cast<char*>(&b[6]), "VEND");
  std::strcpy(reinterpret_cast<char*>(&b[14]), "PRO");
  // The two serial texts differ so that a case shows which offset its chip is read from: 34 for
  // 0x31851109, 18 for the other chips that print a serial.
  std::strcpy(reinterpret_cast<char*>(&b[18]), "SN18");
  std::strcpy(reinterpret_cast<char*>(&b[34]), "SN34");
  // With 3 here the text starts with "Error: 3 7"; with 0 that line is absent although byte 301 is
  // still 7.
  b[300] = error;
  b[301] = 7;
  return b;
}

TEST(DriveText13Test, ParameterBlockLinesPerChip) {
  struct Case {
    DWORD chip;
    BYTE error;
    bool sized;
    int mb;
    const char* text;
  } cases[] = {
      {0x31850801, 0, true, 512, "SN: SN18\r\n512 MB\r\nVEND\r\nPRO\r\n"},
      {0x34170200, 0, true, 1024, "SN: SN18\r\n1.000 GB\r\nVEND\r\nPRO\r\n"},
      {0x31851109, 0, true, 1023, "SN: SN34\r\n1023 MB\r\nVEND\r\nPRO\r\n"},
      {0x31851109, 3, false, 0, "Error: 3 7\r\nSN: SN34\r\nVEND\r\nPRO\r\n"},
      {0x34170100, 0, true, 3000, "SN: SN18\r\n2.930 GB\r\nVEND\r\nPRO\r\n"},
      // A chip of platform 0x3185 the tool has no fields for: the size only.
      {0x31850900, 0, true, 64, "64 MB\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<BYTE> b = Block(c.error);
    EXPECT_EQ(e13::ParamBlockText(c.chip, b.data(), c.sized, c.mb), c.text);
  }
  EXPECT_EQ(e13::UnmarkedDriveText(512), "--------------------\r\n512 MB\r\nQELVORA\r\nUSB_DRIVE\r\n");
}

}  // namespace
