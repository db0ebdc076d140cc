// Edition 1.3's lot summary: golden texts (each line as the file must hold it) compared with diff,
// the append of a second summary, the copy, and the names that must not leave the folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "production/edition13/run/lot_summary13.h"
#include "platform/machine/machine.h"
#include "testing/temp_folder/working_folder.h"
#include "testing/stepped_clock.h"

namespace {

namespace fs = std::filesystem;
// Passed to the writer apart from the sub-lot. The tests expect the file on disk to be the
// sub-lot, an underscore and then this name.
constexpr const char* kName = "2026_12_15_08_30_00.txt";

// Every value set here appears again as literal text in Head(), so a change to one needs the same
// change in the other. fields[0] to fields[3] print on the OP_NUM, SUB_LOT, SYSTEM NUM and HANDLER
// NUM lines. Members left unset are expected as a label with nothing after the colon and its
// blank, as in "Root : ".
e13::LOT_SUMMARY Sample() {
  e13::LOT_SUMMARY s;
  s.configName = "FAM3185";
  s.fields[0] = "OP7";
  s.fields[1] = "LOT42";
  s.fields[2] = "SYS3";
  s.fields[3] = "H1";
  s.codeBankVersion = "3185_0108";
  s.controller = "QV3185";
  s.startTime = "2026/12/15 08:30:00";
  s.endTime = "2026/12/15 08:41:17";
  s.serialStart = "SN000100";
  s.serialEnd = "SN000115";
  // No total is stored: the golden text expects the writer to add the two, 13 + 3 = 16.
  s.pass = 13;
  s.fail = 3;
  return s;
}

// The golden file: the lines given, CR LF after each but the last.
std::string Golden(const std::vector<std::string>& lines) {
  std::string text;
  // The missing line end after the last line matters, because an appended summary then starts on
  // that same line. {"a", "b"} gives "a\r\nb". Comparing i + 1 with the size, rather than i with
  // size() - 1, also keeps an empty list from wrapping below zero.
  for (std::size_t i = 0; i < lines.size(); ++i) text += lines[i] + (i + 1 < lines.size() ? "\r\n" : "");
  return text;
}

// The 25 lines that Sample() must produce before any failure lines. Callers rely on two positions:
// index 0 is the row of '>' and index 3 is the SUB_LOT line.
std::vector<std::string> Head() {
  return {std::string(76, '>'),
          "Database : FAM3185",
          "OP_NUM : OP7",
          "SUB_LOT : LOT42",
          "SYSTEM NUM : SYS3",
          "HANDLER NUM : H1",
          "MID/OID : ",
          "Root : ",
          "F/W : 3185_0108",
          "Flash Setting Database : ",
          "ISP1 : ",
          "ISP2 : ",
          "ISP3 : ",
          "ISP4 : ",
          "Card ISP : ",
          "Controller : QV3185",
          "Start Time : 2026/12/15 08:30:00",
          "End Time : 2026/12/15 08:41:17",
          "Serial Number (Start) : SN000100",
          "Serial Number (End) : SN000115",
          "Lock Password : ",
          std::string(76, '='),
          "Total : 16     Pass : 13     Fail : 3",
          "",
          std::string(76, '=')};
}

class LotSummary13 : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both folders have to exist before a write: FoldersAndNames expects a write to fail once SUM
    // is gone and to go on without a copy when summary is gone.
    fs::create_directories(work.host() / "SUM");
    fs::create_directories(work.host() / "summary");
  }
  // diff, the outside judge: 0 when the files are the same byte for byte.
  int Diff(const std::string& golden, const fs::path& file) {
    // Kept beside SUM and summary rather than inside them, and overwritten by each call. A test
    // that counts files under the work folder would count this one too if it called Diff first.
    const fs::path goldenFile = work.host() / "golden.txt";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before diff reads it. Binary mode keeps the CR LF pairs as given.
    std::ofstream(goldenFile, std::ios::binary) << golden;
    const std::string command = "diff -q '" + goldenFile.string() + "' '" + file.string() + "' >/dev/null";
    // Only a comparison with 0 is meaningful: system returns a wait status, not diff's plain exit
    // code. A missing file gives a nonzero value as well, so a summary that was not written fails
    // the same check as a wrong one.
    return std::system(command.c_str());
  }
  // host() is the path the test's own file calls use and windows() the form handed to
  // WriteLotSummary; both lead to the same folder.
  WorkingFolder work{"e13_lot_summary"};
  // The pause after each write is machine time only.
  qvtest::SteppedClock clock{platform::Machine::Current().clock()};
};

TEST_F(LotSummary13, GoldenSummaries) {
  struct Case {
    const char* what;
    // Pairs of error code and count. They are listed out of order on purpose, 92 before 10, while
    // the tail expects the lines in rising order of code.
    std::vector<std::pair<int, DWORD>> failures;
    // What follows Head() in the file. Code 3 has no label, so its count of 7 is expected as a
    // line holding just "7".
    std::vector<std::string> tail;
  } cases[] = {
      {"no failure", {}, {std::string(76, '<')}},
      {"codes 10 twice and 92 once",
       {{92, 1}, {10, 2}},
       {"10 . WRITE_U_BLOCK_ERROR : : Total = 2", "92 . U_BLOCK_CPMPARE_ERROR : : Total = 1", std::string(76, '<')}},
      {"wide labels and a code without one",
       {{20, 1}, {255, 4}, {3, 7}},
       {"7", "20 . MAIN_COPY_FILE_FAIL :  : Total = 1", "255 . UNKNOWN_ERROR :  : Total = 4", std::string(76, '<')}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e13::LOT_SUMMARY s = Sample();
    // Each case gets its own sub-lot, LOT1 to LOT3, and so its own file. With one shared name the
    // second case would be appended to the first and match no golden text.
    s.fields[1] = "LOT" + std::to_string(++n);
    for (const auto& [code, count] : c.failures) s.failures[static_cast<std::size_t>(code)] = count;
    // Read just before the write, so that the difference holds only the time the writer itself
    // lets pass on the stepped clock.
    const std::int64_t before = clock.NowMs();
    ASSERT_TRUE(e13::WriteLotSummary(work.windows(), kName, s));
    EXPECT_EQ(clock.NowMs() - before, 1000) << "the copy is followed by a second's wait";
    std::vector<std::string> lines = Head();
    // Head() has LOT42 fixed in this line, so it is replaced by the sub-lot of this case.
    lines[3] = "SUB_LOT : " + s.fields[1];
    lines.insert(lines.end(), c.tail.begin(), c.tail.end());
    // For the first case this is LOT1_2026_12_15_08_30_00.txt, the same name in both folders.
    const std::string name = s.fields[1] + "_" + kName;
    EXPECT_EQ(Diff(Golden(lines), work.host() / "SUM" / name), 0);
    EXPECT_EQ(Diff(Golden(lines), work.host() / "summary" / name), 0);
  }
}

TEST_F(LotSummary13, ASecondSummaryOfTheSameNameIsAppended) {
  e13::LOT_SUMMARY s = Sample();
  ASSERT_TRUE(e13::WriteLotSummary(work.windows(), kName, s));
  // Set after the first write, so only the second summary may carry a line for code 61.
  s.failures[61] = 1;
  ASSERT_TRUE(e13::WriteLotSummary(work.windows(), kName, s));
  std::vector<std::string> lines = Head();
  // The first summary ends without CR LF, so the opening row of the second joins its closing row:
  // one line of 76 + 76 = 152 characters.
  lines.push_back(std::string(76, '<') + std::string(76, '>'));
  std::vector<std::string> second = Head();
  // The second summary's row of '>' is already part of the joined line above; leaving it here
  // would expect it twice.
  second.erase(second.begin());
  lines.insert(lines.end(), second.begin(), second.end());
  lines.push_back("61 . READ_LLF_RESULT_ERROR : : Total = 1");
  lines.push_back(std::string(76, '<'));
  EXPECT_EQ(Diff(Golden(lines), work.host() / "SUM" / (std::string("LOT42_") + kName)), 0);
  // The copy must hold both summaries as well, not just the latest one.
  EXPECT_EQ(Diff(Golden(lines), work.host() / "summary" / (std::string("LOT42_") + kName)), 0);
}

TEST_F(LotSummary13, FoldersAndNames) {
  e13::LOT_SUMMARY s = Sample();
  // An empty sub-lot still gets its summary: the name begins with "_".
  s.fields[1] = "";
  EXPECT_TRUE(e13::WriteLotSummary(work.windows(), kName, s));
  EXPECT_TRUE(fs::exists(work.host() / "SUM" / (std::string("_") + kName)));
  // A sub-lot that would leave the folder writes nothing anywhere.
  for (const char* bad : {"..\\..\\evil", "../x", "a:b", "c\\d"}) {
    s.fields[1] = bad;
    // The sub-lot becomes the start of a file name, so a separator, a step up or a colon in it
    // must make the call return false. The file count below checks that nothing was written under
    // the work folder either.
    EXPECT_FALSE(e13::WriteLotSummary(work.windows(), kName, s)) << bad;
  }
  // The two files are the summary with the empty sub-lot and its copy. The walk starts at the work
  // folder, so a file that "../x" placed one level above SUM would be counted too.
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(work.host())) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2u);
  // No summary copy folder: the summary is still written; no SUM folder: it is not.
  fs::remove_all(work.host() / "summary");
  s.fields[1] = "L2";
  // The copy is optional: failing to make it does not turn the result into false.
  EXPECT_TRUE(e13::WriteLotSummary(work.windows(), kName, s));
  fs::remove_all(work.host() / "SUM");
  EXPECT_FALSE(e13::WriteLotSummary(work.windows(), kName, s));
}

// Every label edition 1.3 prints: the two-digit code (three for 255), the name as this edition
// spells it (26 has its own spelling), and the colons (two blanks between them for 20, 44, 52, 75,
// 80, 84 and 255). The other codes have none.
TEST(LotSummary13Labels, EveryCodeOfTheTableAndNoOther) {
  // A code missing from this map is expected to give an empty label, which is why code 3 in the
  // golden test prints its bare count. The count follows the trailing blank directly: code 10
  // counted twice ends in "Total = 2".
  const std::map<int, std::string> labels = {
      {1, "01 . OPEN_USB_HANDLE_ERROR : : Total = "},
      {2, "02 . FLASH_ID_UNMATCH_ERROR : : Total = "},
      {8, "08 . ERASE_ALL_ERROR : : Total = "},
      {10, "10 . WRITE_U_BLOCK_ERROR : : Total = "},
      {14, "14 . READ_U_ERROR : : Total = "},
      {16, "16 . CODE_SWAP_CRC_ERROR : : Total = "},
      {18, "18 . FORMAT_DISK_ERROR : : Total = "},
      {20, "20 . MAIN_COPY_FILE_FAIL :  : Total = "},
      {22, "22 . WRITE_CODE_SWAP_ERROR : : Total = "},
      {23, "23 . READ_CODE_SWAP_ERROR : : Total = "},
      {24, "24 . TOTAL_FLASH_SIZE_UNMATCH_WITH_CONFIG : : Total = "},
      {25, "25 . READ_WRITE_TEST_ERROR : : Total = "},
      {26, "26 . COPY_FILE_TEST_EROR : : Total = "},
      {27, "27 . FILE_COPY_RUN_TIME_ERROR : : Total = "},
      {28, "28 . WRITE_FDM_ERROR : : Total = "},
      {29, "29 . USER_STOP_ERROR : : Total = "},
      {30, "30 . WRITE_CDROM_IMG_ERROR : : Total = "},
      {41, "41 . FORMAT_LUN0_ERROR : : Total = "},
      {42, "42 . FORMAT_LUN1_ERROR : : Total = "},
      {43, "43 . READ_FW_VERSION_ERROR : : Total = "},
      {44, "44 . CONTROLLER_MISMATCH_ERROR :  : Total = "},
      {45, "45 . DISK_ACCESS_ERROR : : Total = "},
      {50, "50 . DISK_RRECOGNIZE_ERROR : : Total = "},
      {51, "51 . MOUNT_ERROR : : Total = "},
      {52, "52 . DISMOUNT_ERROR :  : Total = "},
      {54, "54 . FLASH_DATA_MANAGEMENT_ERROR : : Total = "},
      {56, "56 . ERASE_GOOD_ERROR : : Total = "},
      {58, "58 . WRITE_ERASE_CODE_BANK_ERROR : : Total = "},
      {59, "59 . WRITE_LLF1_CODE_BANK_ERROR : : Total = "},
      {60, "60 . WRITE_LLF2_CODE_BANK_ERROR : : Total = "},
      {61, "61 . READ_LLF_RESULT_ERROR : : Total = "},
      {70, "70 . DUMPMEM_ERROR : : Total = "},
      {71, "71 . FLASH_SPEC_PARAM_ERROR : : Total = "},
      {72, "72 . MMC_CID_ERROR : : Total = "},
      {73, "73 . SD_CID_ERROR : : Total = "},
      {74, "74 . MMC_CSD_ERROR : : Total = "},
      {75, "75 . SD_CSD_ERROR :  : Total = "},
      {76, "76 . MMC_COMPATIBILITY_PARAM_ERROR : : Total = "},
      {77, "77 . MM_EXT_CSD_ERROR : : Total = "},
      {78, "78 . SD_COMPATIBILITY_PARAM_ERROR : : Total = "},
      {79, "79 . COMMAND_SET_ERROR : : Total = "},
      {80, "80 . SCR_ERROR :  : Total = "},
      {81, "81 . PROTECTED_AREA_PARAM_ERROR : : Total = "},
      {82, "82 . SD_EXT_CSD_ERROR : : Total = "},
      {83, "83 . USB_PARAM_ERROR : : Total = "},
      {84, "84 . READ_CAPACITY_ERROR :  : Total = "},
      {85, "85 . CAPACITY_ERROR : : Total = "},
      {86, "86 . LLF1_ERROR : : Total = "},
      {87, "87 . LLF2_ERROR : : Total = "},
      {88, "88 . READ_ABS_ERROR : : Total = "},
      {89, "89 . CODE_SWAP_LOAD_ERROR : : Total = "},
      {90, "90 . ISP_VARIFY_ERROR : : Total = "},
      {91, "91 . USB_REBOOT_ERROR : : Total = "},
      {92, "92 . U_BLOCK_CPMPARE_ERROR : : Total = "},
      {93, "93 . U_BLOCK_2_ERROR : : Total = "},
      {94, "94 . CAN_NOT_FIND_FILE : : Total = "},
      {95, "95 . WIN2000_LOAD_QV_DRIVER_ERROR : : Total = "},
      {99, "99 . TIME_OUT : : Total = "},
      {255, "255 . UNKNOWN_ERROR :  : Total = "},
  };
  // A map silently drops a row whose key is already there, so this count catches a code entered
  // twice as well as a row lost in editing.
  EXPECT_EQ(labels.size(), 59u);
  for (int code = 1; code <= 255; ++code) {
    const auto it = labels.find(code);
    // Asks for codes without a label too, for instance 3 or 100, where anything but an empty
    // string fails. The code is printed on failure because the loop has no other trace.
    EXPECT_EQ(e13::ErrorCountLabel(code), it == labels.end() ? std::string() : it->second) << code;
  }
}

}  // namespace
