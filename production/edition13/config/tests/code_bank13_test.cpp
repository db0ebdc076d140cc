/*
 * Checks the code bank index functions first against an index held in a map, then through a real
 * index file in a temporary folder. The map lookup answers NONE for a missing key, which is what
 * ends both the version list and the entry list. The expected texts fix how an index value and a
 * version become a path of folder, version part and file name. The folder test runs the whole
 * chain from chip id to filled table and also pins what a failed call leaves behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "testing/config_files/config_test_support.h"
#include "production/edition13/config/code_bank13.h"

namespace {

using cfgtest::TempDir;
using cfgtest::WriteHostFile;

// Stops at the first zero byte, so a zeroed entry reads as an empty string.
std::string Text(const e13::CODEBANK_ENTRY& e) { return std::string(e.data()); }

// An index held in memory: (section, key) -> value; missing keys read "NONE".
prodcfg::IndexLookup Lookup(const std::map<std::pair<std::string, std::string>, std::string>& keys) {
  // The map is captured by value, so the lookup stays valid after the caller's map changes; the
  // length limit is ignored.
  return [keys](const std::string& section, const char* key, DWORD) {
    auto it = keys.find({section, key});
    return it == keys.end() ? std::string("NONE") : it->second;
  };
}

TEST(E13CodeBank, VersionListAndEntries) {
  std::map<std::pair<std::string, std::string>, std::string> keys;
  for (int n = 0; n <= 10; ++n) {
    char k[8];
    // Key numbers are hexadecimal, so V10 is stored under VER0A.
    std::snprintf(k, sizeof k, "VER%02X", n);
    keys[{"MAIN", k}] = "V" + std::to_string(n);
  }
  struct Case {
    const char* version;
    bool listed;
  } versions[] = {{"V0", true}, {"V10", true}, {"v10", false}, {"V11", false}, {"NONE", true}};
  for (const auto& c : versions) EXPECT_EQ(e13::FindCodeBankVersion(c.version, Lookup(keys)), c.listed) << c.version;
  keys.erase({"MAIN", "VER03"});
  EXPECT_FALSE(e13::FindCodeBankVersion("V4", Lookup(keys)));  // a gap ends the list

  const std::string v = "C070213A_F070213A";
  // Runs of blanks and commas count as one separator, and the second word is the file name; a
  // value with a single word has none and gives the error text.
  struct EntryCase {
    const char* value;
    const char* entry;
  } entries[] = {{"ERASE, erase.bin", "F\\070213A\\erase.bin"},
                 {"ERASE,erase.bin", "F\\070213A\\erase.bin"},
                 {" ,, LLF   llf.hex ,x", "F\\070213A\\llf.hex"},
                 {"erase.bin", "Invalid_FileNameFormat"},
                 {"", "Invalid_FileNameFormat"}};
  for (const auto& c : entries) {
    e13::CODEBANK_ENTRY e;
    e13::ParseCodeBankEntry(c.value, e, "F", v);
    EXPECT_EQ(Text(e), c.entry) << c.value;
  }
  e13::CODEBANK_ENTRY e;
  // This version yields no folder part, which leaves two backslashes in a row.
  e13::ParseCodeBankEntry("a, b", e, "F", "C");
  EXPECT_EQ(Text(e), "F\\\\b");
  // The path before the name takes 10 characters, so 289 of the 400 remain in the 299 kept.
  e13::ParseCodeBankEntry("a, " + std::string(400, 'x'), e, "F", v);
  EXPECT_EQ(Text(e).size(), 299u);

  // Eleven CB keys: only CB00 to CB09 are read; the table stops at the first NONE.
  std::map<std::pair<std::string, std::string>, std::string> cb;
  for (int n = 0; n <= 10; ++n) cb[{v, "CB" + std::string(n < 10 ? "0" : "") + std::to_string(n)}] = "k, f" + std::to_string(n);
  e13::CodeBankTable table{};
  e13::ReadCodeBankEntries(table, v, "F", Lookup(cb));
  EXPECT_EQ(Text(table[9]), "F\\070213A\\f9");
  cb.erase({v, "CB04"});
  // Cleared so that entries of the previous read cannot hide a slot this read leaves empty.
  table = {};
  e13::ReadCodeBankEntries(table, v, "F", Lookup(cb));
  EXPECT_EQ(Text(table[3]), "F\\070213A\\f3");
  EXPECT_EQ(Text(table[4]), "");
  EXPECT_EQ(Text(table[5]), "");
}

TEST(E13CodeBank, ResolveOnFolders) {
  TempDir dir;
  std::filesystem::create_directories(dir / "CodeBank/3417");
  // CB05 stands before CB01 to show that file order does not matter, and it lies behind the gap at
  // CB02, so it must not be read.
  WriteHostFile(dir / "CodeBank/3417/CBVer-1.3.0.ini",
                "[MAIN]\r\nVER00=C070213A_F070213A\r\nVER01=C080115B_F080115B\r\n"
                "[C080115B_F080115B]\r\nCB00=ERASE, e.bin\r\nCB05=ERASE2, e2.bin\r\nCB01=LLF, l.bin\r\n");
  // The folder is reported even when the index or version is not found; only the unknown chip id
  // gives an empty one.
  struct Case {
    DWORD chip;
    const char* version;
    const char* cbVer;
    bool ok;
    const char* folder;
  } cases[] = {
      {0x34170200, "C080115B_F080115B", "1.3.0", true, "\\CodeBank\\3417"},
      {0x34170200, "C999999X_F", "1.3.0", false, "\\CodeBank\\3417"},
      {0x34170200, "C080115B_F080115B", "", false, "\\CodeBank\\3417"},
      {0x34170200, "C080115B_F080115B", "9.9", false, "\\CodeBank\\3417"},
      {0x31851109, "C080115B_F080115B", "1.3.0", false, "\\CodeBank\\3185"},  // folder missing
      {0x12340000, "C080115B_F080115B", "1.3.0", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version + std::string(" ") + c.cbVer);
    // Starting from a non-empty folder proves that the unknown chip case really clears it.
    std::string folder = "x", index;
    e13::CodeBankTable table{};
    table[7][0] = 'k';  // untouched unless the version is found
    EXPECT_EQ(e13::ResolveCodeBank(c.chip, c.version, dir.path(), c.cbVer, folder, index, table), c.ok);
    EXPECT_EQ(folder, *c.folder ? dir.path() + c.folder : std::string());
    if (c.ok) {
      EXPECT_EQ(index, folder + "\\CBVer-1.3.0.ini");
      EXPECT_EQ(Text(table[0]), folder + "\\080115B\\e.bin");
      EXPECT_EQ(Text(table[1]), folder + "\\080115B\\l.bin");
      EXPECT_EQ(Text(table[2]), "");  // CB02 missing ends the list
      EXPECT_EQ(Text(table[7]), "");
    } else {
      EXPECT_EQ(table[7][0], 'k');
    }
  }
}

}  // namespace
