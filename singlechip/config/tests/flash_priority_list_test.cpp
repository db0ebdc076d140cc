// The priority dialog's copy of a flash list: entries beyond the main table, conflicts by the 1st,
// 2nd and 4th ID byte, moving entries and writing the file back (judged by diff).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "singlechip/config/flash_priority_list.h"
#include "testing/temp_folder/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary folder holding both list folders; they must exist beforehand,
// because an ofstream does not create directories.
class FlashPriority : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<qvtest::TempFolder>("sc_priority");
    dir = folder_->host();
    fs::create_directories(dir / "FlashList_N");
    fs::create_directories(dir / "FlashList_B");
  }
  void TearDown() override { folder_.reset(); }
  fs::path ListPath(const char* folder, char letter) {
    return dir / folder / (std::string("flash_list_") + letter + ".txt");
  }
  // Binary mode keeps the CR LF pairs as given, and the unnamed stream closes at the end of the
  // statement, so the file is complete before Read opens it.
  void Put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  // Returns the command's standard output; its exit status is dropped, as diff reports a
  // difference with a nonzero one. If the pipe cannot be opened, the result is empty.
  static std::string Run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buf[512];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      ::pclose(p);
    }
    return out;
  }
  std::unique_ptr<qvtest::TempFolder> folder_;
  fs::path dir;
  FlashPriorityList list;
};

const char kList[] =
    "// flash list for tests\r\n"
    "[FLASH_LIST]\r\n"
    "PART_A ec f1 00 95 40 1\r\n"
    "// between\r\n"
    "PART_B\tec f1 10 95 44 2\r\n"
    "PART_C ec f1 00 96 40 3\r\n"
    "PART_D ec da 00 95 40 4\r\n"
    "[VERSION]\r\n"
    "01 02\r\n";

TEST_F(FlashPriority, EntriesNamesAndIdCodes) {
  Put(ListPath("FlashList_N", 'B'), kList);
  // Revision 1 selects letter 'B'.
  ASSERT_TRUE(list.Read(dir.string(), 1, 0));
  ASSERT_EQ(list.entryCount(), 4);
  EXPECT_EQ(list.lineCount(), 9);
  EXPECT_EQ(list.name(1), "PART_B");
  EXPECT_EQ(list.idCode(1), "ec f1 10 95 44 2");
  EXPECT_EQ(list.lineOf(1), 4);
  EXPECT_EQ(list.value(3, 1), 0xDA);
  // Six values per entry do not raise the starting 17.
  EXPECT_EQ(list.largestValueCount(), 17);
  // These come last because a failed Read also empties the list.
  EXPECT_FALSE(list.Read(dir.string(), 0, 0)) << "no list A";
  EXPECT_FALSE(list.Read(dir.string(), 1, 1)) << "Bin 2 reads FlashList_B";
}

TEST_F(FlashPriority, ConflictsShareTheFirstSecondAndFourthIdByte) {
  Put(ListPath("FlashList_N", 'A'), kList);
  ASSERT_TRUE(list.Read(dir.string(), 0, 0));
  // PART_B differs only in its 3rd byte: a conflict; PART_C (4th) and PART_D (2nd) are not.
  EXPECT_EQ(list.MarkConflicts(0), 1);
  EXPECT_EQ(list.rowLabels(), (std::vector<std::string>{"0 <--", "1 ***", "2", "3"}));
  EXPECT_EQ(list.StatusText(0), "0 ( There is 1 conflict ID )");
  EXPECT_EQ(list.MarkConflicts(2), 0);
  EXPECT_EQ(list.StatusText(2), "2");
  EXPECT_EQ(list.MarkConflicts(-1), 0);
  EXPECT_EQ(list.rowLabels(), (std::vector<std::string>{"0", "1", "2", "3"}));
  // Only the third byte differs, so both other rows conflict and the plural wording is used.
  Put(ListPath("FlashList_N", 'A'), "[FLASH_LIST]\r\nONE ec f1 00 95\r\nTWO ec f1 01 95\r\nTHREE ec f1 02 95\r\n");
  ASSERT_TRUE(list.Read(dir.string(), 0, 0));
  EXPECT_EQ(list.MarkConflicts(1), 2);
  EXPECT_EQ(list.StatusText(1), "1 ( There are 2 conflict IDs )");
}

TEST_F(FlashPriority, UpThenSaveMovesExactlyTwoLines) {
  const fs::path path = ListPath("FlashList_N", 'A');
  Put(path, kList);
  Put(dir / "before.txt", kList);
  ASSERT_TRUE(list.Read(dir.string(), 0, 0));
  EXPECT_FALSE(list.SwapEntries(-1, 0)) << "UP at the top";
  EXPECT_FALSE(list.SwapEntries(+1, 3)) << "DOWN at the bottom";
  ASSERT_TRUE(list.SwapEntries(-1, 2));
  EXPECT_EQ(list.name(1), "PART_C");
  EXPECT_EQ(list.name(2), "PART_B");
  EXPECT_EQ(list.lineOf(1), 4) << "the entries' lines stay where they were";
  ASSERT_TRUE(list.Write());
  // Ignoring the CRs keeps them out of the expected output.
  const std::string diff = Run("diff --strip-trailing-cr '" + (dir / "before.txt").string() + "' '" + path.string() + "'");
  // diff tells the exchange as PART_B leaving line 5 for the place after PART_C; the last line
  // differs only in its missing line end.
  EXPECT_EQ(diff,
            "5d4\n"
            "< PART_B\tec f1 10 95 44 2\n"
            "6a6\n"
            "> PART_B\tec f1 10 95 44 2\n"
            "9c9\n"
            "< 01 02\n"
            "---\n"
            "> 01 02\n"
            "\\ No newline at end of file\n");
}

TEST_F(FlashPriority, ManyEntriesAndLinesAreKeptWhole) {
  std::string text = "[FLASH_LIST]\r\n";
  for (int i = 0; i < 1100; ++i) text += "P" + std::to_string(i) + " ec f1 00 95 40\r\n";
  // This line lies past the 1024 entries, is longer than the 255 characters kept as ID text and
  // has no line end. Only the raw copy can bring it back, and as Write adds no line end after the
  // last line, the bytes must match exactly.
  text += "LAST_" + std::string(400, 'x') + " 1 2";
  const fs::path path = ListPath("FlashList_N", 'A');
  Put(path, text);
  ASSERT_TRUE(list.Read(dir.string(), 0, 0));
  EXPECT_EQ(list.entryCount(), 1024);
  // One section line, 1100 parts and the long last line.
  EXPECT_EQ(list.lineCount(), 1102);
  ASSERT_TRUE(list.Write());
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), text) << "nothing lost or cut";
  std::string six = "[FLASH_LIST]\r\n";
  // 600 is more than the 512 entries LoadFlashTable keeps, and fewer than the 1024 of the Read
  // before, so leftovers from that one would show in the count.
  for (int i = 0; i < 600; ++i) six += "P" + std::to_string(i) + " ec f1 00 95 40\r\n";
  Put(path, six);
  ASSERT_TRUE(list.Read(dir.string(), 0, 0));
  EXPECT_EQ(list.entryCount(), 600);
}

}  // namespace
