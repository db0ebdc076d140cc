/*
 * Checks how FlashListTables matches a five-byte flash id and a part name under two rules: the
 * FlashListRule it uses by default and e13::FlashListRule13, put in through its rule pointer. A
 * test writes list files into a temporary folder that is also the current directory, so the
 * relative FlashList paths lead to them. Run then loads the index, matches the id and copies what
 * came back in the tables and the PORT_RECORD into an Outcome. The last test needs no files and
 * compares the folder names that the two rules build from a controller type and a version.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "testing/config_files/config_test_support.h"
#include "production/edition13/config/flash_rule13.h"

namespace {

using cfgtest::TempDir;
using cfgtest::WriteHostFile;

// The expected folder for this version ends in 080115B, so the list files have to be written under
// a folder of that name to be found.
constexpr const char* kVersion = "C080115B_F080115B";

// Builds one list line: the name, then each value as a space and bare hex digits, so {0xEC, 0, 31}
// gives " ec 0 1f". A value takes at most eight digits, which with the space and the terminator
// fits the 16-byte buffer.
std::string Entry(const std::string& name, const std::vector<int>& values) {
  std::string line = name;
  char hex[16];
  for (int v : values) {
    std::snprintf(hex, sizeof hex, " %x", v);
    line += hex;
  }
  return line + "\r\n";
}

// Pads the head with zeros to 27 values, so that index 26, the last one set, exists. Values 14 and
// 26 overwrite whatever the head held there.
std::vector<int> Values(std::vector<int> head, int v14, int v26) {
  head.resize(27, 0);
  head[14] = v14;
  head[26] = v26;
  return head;
}

// The case table fills this by position, so a change in the order of the fields must be carried
// into every row.
struct Outcome {
  bool found;
  std::vector<std::string> candidates;
  int entry;
  int wordMode;
  int blocks;
};

// Gives each test its own folder and current directory, so lists written by one test are not seen
// by the next.
class FlashMatch13Test : public ::testing::Test {
 protected:
  void SetUp() override { cwd_ = std::make_unique<cfgtest::ScopedCurrentDirectory>(dir_.path()); }
  // Loads the index before matching, and needs at least five bytes in id because they are indexed
  // unchecked. A failed load is reported but does not stop the run. Empty candidate slots are
  // skipped, so expected lists hold just the names, in order.
  Outcome Run(FlashListTables& t, const std::vector<int>& id, const std::string& name, const std::string& type,
              PORT_RECORD& port) {
    EXPECT_TRUE(t.LoadFlashListIndex(kVersion, type));
    Outcome o;
    o.found = t.MatchFlashId(static_cast<uint8_t>(id[0]), static_cast<uint8_t>(id[1]), static_cast<uint8_t>(id[2]),
                             static_cast<uint8_t>(id[3]), static_cast<uint8_t>(id[4]), port, name, kVersion, type);
    for (const auto& c : t.candidates)
      if (!c.empty()) o.candidates.push_back(c);
    o.entry = port.nMatchedEntryIndex;
    o.wordMode = port.nWordMode;
    o.blocks = port.nBlocksPerChip;
    return o;
  }
  TempDir dir_;
  // Declared after dir_ and therefore destroyed first, while the folder it was given still exists.
  std::unique_ptr<cfgtest::ScopedCurrentDirectory> cwd_;
};

// The same lists and ids through edition 2.0's rule (the default) and edition 1.3's: 2.0's
// results stay as they were, 1.3 matches in one pass and keeps its flag word.
TEST_F(FlashMatch13Test, SameInputThroughBothRules) {
  // EXACT and LOOSE share ids 0, 1 and 3 and differ in 2 and 4, which is what separates a strict
  // pass from a loose one. Blocks follow value 6 as (value + 1) * 256: 31 gives 32 * 256 and 15
  // gives 16 * 256.
  const std::string list = "[FLASH_LIST]\r\n" + Entry("EXACT", Values({0xEC, 0xDC, 0x10, 0x95, 0x54, 0, 31, 3, 0, 7}, 0x41, 3)) +
                           Entry("LOOSE", Values({0xEC, 0xDC, 0x99, 0x95, 0x99, 0, 15, 2, 0, 6}, 0x00, 0)) +
                           Entry("WILD", Values({0xAD, 0xFF, 0x00, 0xFF, 0x00, 0, 1, 2, 0, 6}, 0x40, 1));
  for (const char* folder : {"FlashList/3417/4752/080115B/", "FlashList/3417/4739/080115B/"})
    WriteHostFile(dir_ / (std::string(folder) + "L.txt"), list);
  // The id decides found and the name decides entry, so OTHER with a listed id expects found true
  // and entry -1. An empty name fails both. The entry is the line's position in the list, from 0
  // for EXACT to 2 for WILD.
  struct Case {
    const char* what;
    std::vector<int> id;
    const char* name;
    Outcome v20, v13;
  } cases[] = {
      {"strict pass first in 2.0, one pass in 1.3", {0xEC, 0xDC, 0x10, 0x95, 0x54}, "EXACT",
       {true, {"EXACT"}, 0, 1, 32 * 256}, {true, {"EXACT", "LOOSE"}, 0, 1, 32 * 256}},
      {"ids 2 and 4 ignored", {0xEC, 0xDC, 0x00, 0x95, 0x00}, "LOOSE",
       {true, {"EXACT", "LOOSE"}, 1, 0, 16 * 256}, {true, {"EXACT", "LOOSE"}, 1, 0, 16 * 256}},
      {"0xFF in values 1 and 3 matches any byte", {0xAD, 0x12, 0x34, 0x56, 0x78}, "WILD",
       {true, {"WILD"}, 2, 1, 2 * 256}, {true, {"WILD"}, 2, 1, 2 * 256}},
      {"no entry of the name", {0xEC, 0xDC, 0x10, 0x95, 0x54}, "OTHER",
       {true, {"EXACT"}, -1, 0, 0}, {true, {"EXACT", "LOOSE"}, -1, 0, 0}},
      {"empty name matches nothing", {0xEC, 0xDC, 0x10, 0x95, 0x54}, "", {false, {}, -1, 0, 0}, {false, {}, -1, 0, 0}},
      {"unknown id", {0x01, 0x02, 0x03, 0x04, 0x05}, "EXACT", {false, {}, -1, 0, 0}, {false, {}, -1, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool e13rule : {false, true}) {
      // New tables and a zeroed port for each run keep one rule's results out of the other's.
      FlashListTables t;
      if (e13rule) t.rule = std::make_shared<e13::FlashListRule13>();
      PORT_RECORD port{};
      const Outcome& want = e13rule ? c.v13 : c.v20;
      // QV4739 reads its own lists in 2.0 and the 4752 lists in 1.3; both hold the same file here.
      Outcome got = Run(t, c.id, c.name, "QV4739", port);
      // The trace names the case alone; the streamed flag adds which rule failed, 0 for 2.0 and 1
      // for 1.3.
      EXPECT_EQ(got.found, want.found) << e13rule;
      EXPECT_EQ(got.candidates, want.candidates) << e13rule;
      EXPECT_EQ(got.entry, want.entry) << e13rule;
      EXPECT_EQ(got.wordMode, want.wordMode) << e13rule;
      EXPECT_EQ(got.blocks, want.blocks) << e13rule;
    }
  }
  // 1.3 keeps the flag word and the value-26 factor; the second-channel flag stays 0 or 1.
  FlashListTables t;
  t.rule = std::make_shared<e13::FlashListRule13>();
  PORT_RECORD port{};
  Run(t, {0xEC, 0xDC, 0x10, 0x95, 0x54}, "EXACT", "QV4739", port);
  EXPECT_EQ(port.nFlagWord, 0x41);
  // Value 26 of EXACT is 3, and 1 shifted left by 3 is 8.
  EXPECT_EQ(port.nValue26Factor, 8);
  EXPECT_EQ(port.nPagesPerBlock, 128);
  EXPECT_EQ(port.nBytesPerPage, 4096);
  EXPECT_EQ(port.nWordMode, 1);
  // Uses the same port again on purpose: it still holds 0x41 from the match above, so reading 0
  // proves that a failed match clears the flag word.
  Run(t, {0x01, 0x02, 0x03, 0x04, 0x05}, "EXACT", "QV4739", port);
  EXPECT_EQ(port.nFlagWord, 0);
}

// A list's sections go on from one file into the next of the same load: the part listed at the head
// of the second file, under no header of its own, matches in 1.3; 2.0 starts each file afresh.
TEST_F(FlashMatch13Test, SectionGoesOnIntoTheNextListFile) {
  const std::string folder = "FlashList/3417/4752/080115B/";
  for (const char* name : {"A.txt", "B.txt"}) WriteHostFile(dir_ / (folder + name), "");
  // The files are first written empty just to learn in which order the index lists them. The
  // contents are then given out by that order, so the test does not rely on A.txt coming before
  // B.txt.
  FlashListTables order;
  order.rule = std::make_shared<e13::FlashListRule13>();
  ASSERT_TRUE(order.LoadFlashListIndex(kVersion, "QV4752"));
  ASSERT_EQ(order.listFileCount, 2);
  const std::string first = order.index[0].fileName, second = order.index[1].fileName;
  // Ends with a bare [FLASH_LIST] header after another section, so that the list section is the
  // one still open when the next file begins.
  WriteHostFile(dir_ / (folder + first),
                "[FLASH_LIST]\r\n" + Entry("HEAD", Values({0xEC, 0xD7, 0, 0x29, 0, 0, 0x3F, 2, 0, 6}, 0, 0)) +
                    "[MULPAGE_WRITE_CMD_SET]\r\n11 22 33 44 55\r\n[FLASH_LIST]\r\n");
  WriteHostFile(dir_ / (folder + second),
                Entry("NEXT", Values({0x98, 0xDE, 0, 0x94, 0, 0, 0x7F, 3, 0, 7}, 0, 0)) +
                    "[MULPAGE_READ_CMD_SET]\r\n" + "0a 0b 0c 0d 0e\r\n");
  for (bool e13rule : {false, true}) {
    SCOPED_TRACE(e13rule ? "1.3" : "2.0");
    FlashListTables t;
    if (e13rule) t.rule = std::make_shared<e13::FlashListRule13>();
    PORT_RECORD port{};
    const Outcome got = Run(t, {0x98, 0xDE, 0x00, 0x94, 0x00}, "NEXT", "QV4752", port);
    // The contents were placed by the order seen earlier, so the results below mean something only
    // if that order still holds after the rewrite.
    ASSERT_EQ(t.index[1].fileName, second);
    EXPECT_EQ(got.found, e13rule);
    // NEXT has index 0 although HEAD comes before it in the load: entries are counted within their
    // own file.
    EXPECT_EQ(got.entry, e13rule ? 0 : -1);
    if (!e13rule) continue;
    // Value 6 is 0x7F, and one more is 0x80.
    EXPECT_EQ(got.blocks, 0x80 * 256);
    EXPECT_EQ(port.nBytesPerPage, 4096);
    // The matched file alone, reloaded for its detail, reads as it did within the whole list.
    ASSERT_EQ(t.DetailCount(), 1);
    ASSERT_EQ(t.detail[0].entryCount, 1);
    EXPECT_STREQ(t.detail[0].partNames[0], "NEXT");
    EXPECT_EQ(t.detail[0].values[0][6], 0x7F);
    // Row 1 holds the read command set, and its fifth byte is the last one on the line, 0e.
    EXPECT_EQ(t.detail[0].commandSets[1][4], 0x0E);
  }
}

// The rules differ in two rows. XQV4752 gets the 4752 folder in 1.3 but the 4769 folder in 2.0,
// and QV4739 shares the 4752 lists in 1.3 alone. Lower-case qv4739 is not recognized by either and
// ends at 4769. A version that is too short leaves the last folder name empty but keeps the slash.
TEST(FlashRule13, Folders) {
  e13::FlashListRule13 r13;
  FlashListRule r20;
  struct Case {
    const char* type;
    const char* version;
    const char* f13;
    const char* f20;
  } cases[] = {
      {"QV4769AB", kVersion, "FlashList/3185/4769/080115B", "FlashList/3185/4769/080115B"},
      {"QV4764", kVersion, "FlashList/3185/4764/080115B", "FlashList/3185/4764/080115B"},
      {"XQV4752", kVersion, "FlashList/3417/4752/080115B", "FlashList/3185/4769/080115B"},
      {"QV4739", kVersion, "FlashList/3417/4752/080115B", "FlashList/3417/4739/080115B"},
      {"qv4739", kVersion, "FlashList/3185/4769/080115B", "FlashList/3185/4769/080115B"},
      {"QV4752", "C080115B", "FlashList/3417/4752/", "FlashList/3417/4752/"},  // version under 11 characters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(r13.Folder(c.type, c.version), c.f13) << c.type;
    EXPECT_EQ(r20.Folder(c.type, c.version), c.f20) << c.type;
  }
}

}  // namespace
