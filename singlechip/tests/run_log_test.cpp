// The run log of dialog 102: its name, the run times, each port's lines and the error list.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "platform/machine/machine.h"
#include "platform/ui/afx.h"
#include "platform/ui/message_box.h"
#include "platform/ui/test_driver.h"
#include "singlechip/mp_tool_dlg.h"
#include "singlechip/res/resources.h"
#include "singlechip/run_log.h"
#include "singlechip/tests/support/sc_line.h"
#include "testing/temp_folder/temp_folder.h"

namespace sctest {
namespace {

namespace fs = std::filesystem;
using platform::ui::TestDriver;

// Turns a UTC date into milliseconds since 1970. The tm structure counts years from 1900 and
// months from 0, so December 2007 is stored as 107 and 11. timegm ignores the local time zone,
// which keeps the result equal on every machine.
std::int64_t UtcMs(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900, tm.tm_mon = month - 1, tm.tm_mday = day;
  tm.tm_hour = hour, tm.tm_min = minute, tm.tm_sec = second;
  return std::int64_t(timegm(&tm)) * 1000 + ms;
}

// Gives each test an empty folder, a fixed clock and a shown dialog that writes its log into that
// folder. The working directory is a process-wide buffer, so its old content is put back
// afterwards.
class RunLog : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterMpToolV1Resources();
    folder_ = std::make_unique<qvtest::TempFolder>("sc_runlog");
    dir = folder_->host();
    fs::create_directories(dir);
    // Copies as many bytes as saved holds, so the global buffer must be at least that long.
    std::memcpy(saved, g_workingDirectory, sizeof saved);
    std::snprintf(g_workingDirectory, sizeof g_workingDirectory, "%s", dir.string().c_str());
    auto& clock = platform::Machine::Current().clock();
    // With no offset from UTC the time set below is also the local time, which the tests expect in
    // the log's name and lines.
    clock.SetUtcOffsetMinutes(0);
    clock.SetWallStart(UtcMs(2007, 12, 24, 9, 5, 3), true);
  }
  void TearDown() override {
    std::memcpy(g_workingDirectory, saved, sizeof saved);
    // The configuration name is global as well, and one test sets it.
    g_currentConfigName.clear();
    folder_.reset();
  }
  // Ends the dialog after the body even if an ASSERT in the body failed, because that returns from
  // the body alone. DoModal would not come back otherwise.
  void Run(const std::function<void(CMpToolV1Dlg&, TestDriver&)>& body) {
    CMpToolV1Dlg dlg;
    platform::ui::WhenDialogShown(102, [&](CWnd* shown) {
      TestDriver driver(shown);
      // The auto scan clears the records of empty ports; these tests fill records themselves.
      dlg.StopBackgroundThreads();
      // Log lines go to the folder named in the dialog's settings, which is separate from the
      // global buffer set in SetUp.
      std::snprintf(dlg.config.workingDirectory, sizeof dlg.config.workingDirectory, "%s", dir.string().c_str());
      body(dlg, driver);
      dlg.EndDialog(IDABORT);
    });
    dlg.DoModal();
  }
  // Read in binary mode so the carriage returns stay visible to the comparison. A log that does
  // not exist reads as an empty text.
  std::string Log(const CMpToolV1Dlg& dlg) {
    std::ifstream in(dir / dlg.logFileName, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  ScLine line{{ScDrive("a")}};
  std::unique_ptr<qvtest::TempFolder> folder_;
  fs::path dir;
  char saved[256] = {};
};

TEST(RunLogText, NameAndTotalTime) {
  EXPECT_EQ(LogFileNameFor(2007, 12, 24, 9, 5, 3), "2007-12-24(Time 09-05-03).LOG");
  EXPECT_EQ(LogFileNameFor(2019, 1, 2, 23, 59, 0), "2019-01-02(Time 23-59-00).LOG");
  struct Case {
    double seconds;
    const char* text;
  };
  // Halves round away from zero in both directions, so 59.5 becomes 60 and -59.5 becomes -60,
  // while 59.4 becomes 59. Large values switch to the exponent form.
  for (const Case& c : {Case{59.5, "60 Seconds"}, Case{59.4, "59 Seconds"}, Case{1500000, "1.5e+06 Seconds"},
                        Case{0, "0 Seconds"}, Case{-59.5, "-60 Seconds"}}) {
    // The function takes days, so the seconds are divided by 86400; 59.5 seconds are about 0.00069
    // days.
    EXPECT_EQ(TotalTimeText(c.seconds / 86400.0), c.text) << c.seconds;
  }
}

TEST_F(RunLog, PortLinesOfEveryStep) {
  Run([&](CMpToolV1Dlg& dlg, TestDriver& d) {
    // The name comes first because the lines that follow go to the file it names.
    dlg.MakeLogFileName();
    EXPECT_STREQ(dlg.logFileName, "2007-12-24(Time 09-05-03).LOG");
    g_currentConfigName = "QV_1G";
    std::snprintf(dlg.config.lineText, sizeof dlg.config.lineText, "7");
    // Port 2 gets revision 1 and entry 2 below. These select table 1, name 2 for the part number
    // and version text 1 for the code swap line.
    std::snprintf(dlg.flashTables[1].names[2], sizeof dlg.flashTables[1].names[2], "QS29F1G08SLC");
    dlg.codeSwapVersions[1] = "V1.07";
    PORT_RECORD_V1& r = dlg.ports[2];
    std::snprintf(r.devicePath, sizeof r.devicePath, "\\\\.\\F:");
    std::snprintf(r.serialNumber, sizeof r.serialNumber, "QV0000000001");
    const BYTE ids[5] = {0xEC, 0xF1, 0x00, 0x95, 0x40};
    std::memcpy(r.flashIds, ids, 5);
    // Interleave 1 is logged as WORD Mode. Port 3 keeps the default 0 and is logged as BYTE Mode.
    r.revision = 1, r.entryIndex = 2, r.chipCount = 2, r.interleave = 1;
    // A mix of passes, failures and skipped steps, so that the lines show each step reading its
    // own result field.
    r.checkResult = 0, r.eraseResult = -3, r.llfResult = 7, r.uBlockResult = -2, r.codeSwapResult = 3;
    r.formatResult = -1, r.preCopyResult = 0, r.copiedFolders = 4, r.copiedFiles = 31;
    LogPortHeader(2, dlg);
    // The functions share one signature, and the order of this list is the order of the lines in
    // the log.
    for (auto log : {LogReadWriteCheckResult, LogEraseGoodBlocksResult, LogLlfResult, LogUBlockResult,
                     LogCodeSwapResult, LogFormatResult, LogPreCopyResult})
      log(2, dlg);
    // Port 3: a U-block code without a text, an unknown erase code, a pre-copy code without counts.
    PORT_RECORD_V1& s = dlg.ports[3];
    // An entry index of all ones names no table entry, so the part number must come out empty. The
    // folder count of 8 is set to show that a pre-copy code of 1 logs zero instead.
    s.entryIndex = 0xFFFFFFFF, s.uBlockResult = 5, s.eraseResult = 9, s.preCopyResult = 1, s.copiedFolders = 8;
    s.checkResult = -1, s.llfResult = -2, s.codeSwapResult = -2, s.formatResult = 2;
    LogPortHeader(3, dlg);
    for (auto log : {LogReadWriteCheckResult, LogEraseGoodBlocksResult, LogLlfResult, LogUBlockResult,
                     LogCodeSwapResult, LogFormatResult, LogPreCopyResult})
      log(3, dlg);
    const char* expected =
        "<<< USB 2 >>> : Config Name is QV_1G\r\n"
        "<<< USB 2 >>> : Production line is 7\r\n"
        "<<< USB 2 >>> : iCurrentDeviceIndex = 2 \r\n"
        "<<< USB 2 >>> : \\\\.\\F:\r\n"
        "<<< USB 2 >>> : SN==>QV0000000001\r\n"
        "<<< USB 2 >>> : Flash ID ==> 0xec-0xf1-0x00-0x95-0x40\r\n"
        "<<< USB 2 >>> : Selected Part No. ==> QS29F1G08SLC\r\n"
        "<<< USB 2 >>> : Number of Chips ==> 2\r\n"
        "<<< USB 2 >>> : Flash Configuration ==> WORD Mode\r\n"
        "<<< USB 2 >>> : Pass:  Skip to run flash read/write check\r\n"
        "<<< USB 2 >>> : NA:    Don't tun \"Erase all good blocks\" \r\n"
        "<<< USB 2 >>> : Error: To run LLF fail\r\n"
        "<<< USB 2 >>> : NA:    Didn't update U BLOCK 1 data because error raised in prior step\r\n"
        "<<< USB 2 >>> : Write code swap data fail (CodeSwap Ver: V1.07)\r\n"
        "<<< USB 2 >>> : Ignore to format disk.\r\n"
        "<<< USB 2 >>> : Copy file done, Copied dir# = 4, copied file# = 31\r\n"
        "<<< USB 3 >>> : Config Name is QV_1G\r\n"
        "<<< USB 3 >>> : Production line is 7\r\n"
        "<<< USB 3 >>> : iCurrentDeviceIndex = 3 \r\n"
        "<<< USB 3 >>> : \r\n"
        "<<< USB 3 >>> : SN==>\r\n"
        "<<< USB 3 >>> : Flash ID ==> 0x00-0x00-0x00-0x00-0x00\r\n"
        "<<< USB 3 >>> : Selected Part No. ==> \r\n"
        "<<< USB 3 >>> : Number of Chips ==> 0\r\n"
        "<<< USB 3 >>> : Flash Configuration ==> BYTE Mode\r\n"
        "<<< USB 3 >>> : Error: open usb fail\r\n"
        "<<< USB 3 >>> : Error: To run \"Erase all good blocks\" fail\r\n"
        "<<< USB 3 >>> : NA:    Don't run LLF because error raised in prior step\r\n"
        "<<< USB 3 >>> : \r\n"
        "<<< USB 3 >>> : No code swap file is loaded (CodeSwap Ver: )\r\n"
        "<<< USB 3 >>> : Format logic disk fail\r\n"
        "<<< USB 3 >>> : Source directory is not exist, Copied dir# = 0, copied file# = 0\r\n";
    // Compares the whole file, including the order of the lines, the line ends and the blanks some
    // lines end with. A result without a text still gets its line, with nothing after the prefix.
    EXPECT_EQ(Log(dlg), expected);
    (void)d;
  });
}

TEST_F(RunLog, RunTimesShowInTheirEditsAndOpenTheLog) {
  Run([&](CMpToolV1Dlg& dlg, TestDriver& d) {
    dlg.MakeLogFileName();
    dlg.MarkRunStart();
    dlg.ShowStartTime();
    EXPECT_EQ(d.Text(1140), "2007/12/24 09:05:03");
    // Moves the clock from 09:05:03 to 09:06:02.5, which is 59.5 seconds later. The end time shows
    // the whole second 02, while the total is rounded to 60.
    platform::Machine::Current().clock().SetWallStart(UtcMs(2007, 12, 24, 9, 6, 2, 500), true);
    dlg.MarkRunEnd();
    dlg.ShowEndTime();
    EXPECT_EQ(d.Text(1141), "2007/12/24 09:06:02");
    EXPECT_EQ(d.Text(1142), "60 Seconds") << "59.5 s rounds up";
    // The log writes month, day and a two-digit year, unlike the edits, which start with the full
    // year.
    EXPECT_EQ(Log(dlg), "<<< ----- >>> : 12/24/07  09:05:03\r\n<<< ----- >>> : 12/24/07  09:06:02\r\n");
    // A log folder that is gone: the box for each line, the run goes on.
    std::vector<platform::ui::MessageBoxRecord> boxes;
    // The handler answers in place of a real box, which would wait for a user.
    auto old = platform::ui::SetMessageBoxHandler([&](const platform::ui::MessageBoxRecord& r) {
      boxes.push_back(r);
      return IDOK;
    });
    // The folder named here is never created, so opening the log in it fails.
    std::snprintf(dlg.config.workingDirectory, sizeof dlg.config.workingDirectory, "%s/missing", dir.string().c_str());
    EXPECT_FALSE(AppendLogLine(dlg, "x"));
    EXPECT_FALSE(AppendLogLine(dlg, "y"));
    // Put back before the ASSERT below. That could leave the body early, and the handler refers to
    // the local list of boxes.
    platform::ui::SetMessageBoxHandler(old);
    // One box per failed line: the first failure does not silence the second.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, " open log file fail ");
    EXPECT_EQ(boxes[0].caption, "Info");
    EXPECT_EQ(boxes[0].icon, static_cast<UINT>(MB_ICONERROR));
  });
}

// Covers which lines become items, what is selected and what the loader returns.
TEST_F(RunLog, ErrorCodeList) {
  struct Case {
    const char* name;
    const char* file;  // null: no file
    std::vector<std::string> items;
    // The list's selected index, where -1 means that nothing is selected.
    int selected;
  };
  // Empty lines and lines starting with a slash give no item, so the first file yields two items
  // out of five lines. A file of comments alone still counts as loaded but leaves the list empty.
  // Without a file the list holds the failure text as its one item.
  const Case cases[] = {
      {"descriptions", "// header\r\nNo error\r\n\r\nOpen fail\r\n/ skipped\r\n", {"No error", "Open fail"}, 0},
      {"comments only", "// one\r\n//two\r\n", {}, -1},
      {"no file", nullptr, {"Load error code table fail"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one folder, so the last row would find the file of the row before it.
    fs::remove(dir / "ErrorCodes.txt");
    // Binary mode keeps the line ends exactly as they are written in the table.
    if (c.file) std::ofstream(dir / "ErrorCodes.txt", std::ios::binary) << c.file;
    Run([&](CMpToolV1Dlg& dlg, TestDriver& d) {
      EXPECT_EQ(dlg.LoadErrorCodeList(), c.file != nullptr);
      EXPECT_EQ(d.Items(1093), c.items);
      auto* list = static_cast<CComboBox*>(dlg.GetDlgItem(1093));
      EXPECT_EQ(list->GetCurSel(), c.selected);
    });
  }
}

// The sample installation's descriptions, loaded as the dialog loads them, against the codes the
// steps set: each code's item names what its step says went wrong; codes no step sets say so.
TEST_F(RunLog, TheSampleDescriptionsTellWhatSetEachCode) {
  // Each of the words has to occur in the item, in any order. They are in lower case because the
  // item is lowered before the search.
  struct Code {
    int code;
    std::vector<std::string> words;
  };
  // The codes are the engines' results moved by a fixed amount. Type-0 results lie 2 lower, so
  // result 2 becomes code 4 and result 7 becomes code 9. Type-1 results lie 30 lower, so result 2
  // becomes code 32 and result 20 becomes code 50.
  std::vector<Code> codes = {
      {0, {"no error"}},
      {1, {"did not open"}},                       // open and identify, port scan
      {2, {"flash"}},                              // flash kind or no list match
      {4, {"chip count"}},                         // type-0 result 2
      {5, {"id read"}},                            // type-0 result 3
      {8, {"erase", "scan"}},                      // ID read, erase or scan of the LLF step; type-0 result 6
      {9, {"map"}},                                // type-0 result 7
      {11, {"low-level format"}},                  // other type-0 results, the type-2 engine
      {12, {"u block", "did not open"}},           // U block: open failed
      {13, {"u block", "write"}},                  // U block: write refused
      {15, {"did not open"}},                      // code swap, read/write test, file copy: open failed
      {16, {"code swap", "differ"}},               // read-back differs
      {17, {"format", "drive letter"}},            // device path not a drive's
      {18, {"formatex", "twice"}},                 // FormatEx failed twice
      {20, {"pre-copy"}},                          // copy failed
      {22, {"code swap", "write"}},                // write refused
      {23, {"code swap", "read-back"}},            // read-back refused
      {24, {"size"}},                              // size check
      {25, {"read/write test"}},                   // read/write test
      {26, {"file copy"}},                         // file-copy test
      {32, {"chips"}},                             // type-1 result 2
      {33, {"id read"}},                           // 3
      {34, {"signature"}},                         // 4
      {36, {"erase"}},                             // 6
      {37, {"information page"}},                  // 7
      {40, {"defect table"}},                      // 10
      {47, {"interleave"}},                        // 17
      {49, {"good block"}},                        // 19
      {50, {"bin 2"}},                             // 20
      {60, {"bin 2"}},                             // 30
  };
  // Results 32 to 39 plus 30 give codes 62 to 69, one for each of eight chips and the last codes
  // of the list.
  for (int chip = 0; chip < 8; ++chip)
    codes.push_back({62 + chip, {"too many defect", "chip " + std::to_string(chip)}});  // 32 + chip
  // The loader looks in the working directory, so the sample file has to be copied there first.
  fs::copy_file(fs::path(QV_SC_INSTALL) / "ErrorCodes.txt", dir / "ErrorCodes.txt",
                fs::copy_options::overwrite_existing);
  Run([&](CMpToolV1Dlg& dlg, TestDriver& d) {
    ASSERT_TRUE(dlg.LoadErrorCodeList());
    const auto items = d.Items(1093);
    // Stops here on a wrong length, since the loops below index the list without checking.
    ASSERT_EQ(items.size(), 71u) << "a line before code 0, then codes 0-69";
    auto lower = [](std::string t) {
      // tolower is undefined for negative values other than EOF, which a signed char outside ASCII
      // would give. Hence the step through unsigned char.
      for (char& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return t;
    };
    std::set<int> set;
    for (const Code& c : codes) {
      set.insert(c.code);
      // Item 0 is the line before code 0, so each code sits one place further on: code 69 is item
      // 70, the last one.
      const std::string item = lower(items[c.code + 1]);
      for (const std::string& w : c.words) EXPECT_NE(item.find(w), std::string::npos) << c.code << ": " << item;
      // A code that a step sets must not be described as unused.
      EXPECT_EQ(item.find("unused"), std::string::npos) << c.code;
    }
    // The other direction: a code missing from the table above has to call itself unused. A new
    // code in a step therefore needs a row there and a description in the file.
    for (int code = 0; code < 70; ++code) {
      if (!set.count(code)) {
        EXPECT_NE(lower(items[code + 1]).find("unused"), std::string::npos) << code;
      }
    }
  });
}

TEST_F(RunLog, EveryResultCodeOfEveryStep) {
  using Step = void (*)(int, CMpToolV1Dlg&);
  // Pairs a log function with a pointer to the result field it reads, so one loop can drive all
  // the steps.
  struct Case {
    Step step;
    int PORT_RECORD_V1::*field;
    int code;
    DWORD revision;
    const char* text;  // after the prefix
  };
  // The revision matters in the code swap rows, where 0 selects version text A0.3 and 1 selects
  // V1.07. An unknown code gives an empty text, but the code swap and pre-copy lines still carry
  // their version or counts. The unusual spellings are the program's own texts and are compared
  // letter by letter.
  const Case cases[] = {
      {LogReadWriteCheckResult, &PORT_RECORD_V1::checkResult, 0, 0, "Pass:  Skip to run flash read/write check"},
      {LogReadWriteCheckResult, &PORT_RECORD_V1::checkResult, 3, 0, "Error: To check flash id error"},
      {LogReadWriteCheckResult, &PORT_RECORD_V1::checkResult, -1, 0, "Error: open usb fail"},
      {LogReadWriteCheckResult, &PORT_RECORD_V1::checkResult, 1, 0, ""},
      {LogEraseGoodBlocksResult, &PORT_RECORD_V1::eraseResult, 0, 0, "Pass:  To run \"Erase all good blocks\" OK"},
      {LogEraseGoodBlocksResult, &PORT_RECORD_V1::eraseResult, -3, 0, "NA:    Don't tun \"Erase all good blocks\" "},
      {LogEraseGoodBlocksResult, &PORT_RECORD_V1::eraseResult, -2, 0,
       "NA:    Don't tun \"Erase all good blocks\" because error raised in prior step"},
      {LogEraseGoodBlocksResult, &PORT_RECORD_V1::eraseResult, -1, 0,
       "NA:    Don't run \"Erase all good blocks\" because user stop it"},
      {LogEraseGoodBlocksResult, &PORT_RECORD_V1::eraseResult, 4, 0, "Error: To run \"Erase all good blocks\" fail"},
      {LogLlfResult, &PORT_RECORD_V1::llfResult, 0, 0, "Pass:  To run LLF OK"},
      {LogLlfResult, &PORT_RECORD_V1::llfResult, -1, 0, "NA:    Don't run LLF because user stop it"},
      {LogLlfResult, &PORT_RECORD_V1::llfResult, -2, 0, "NA:    Don't run LLF because error raised in prior step"},
      {LogLlfResult, &PORT_RECORD_V1::llfResult, 5, 0, "Error: To run LLF fail"},
      {LogUBlockResult, &PORT_RECORD_V1::uBlockResult, 0, 0, "Pass:  Update U BLOCK 1 OK"},
      {LogUBlockResult, &PORT_RECORD_V1::uBlockResult, 1, 0, "Error: Write U BLOCK 1 Fail"},
      {LogUBlockResult, &PORT_RECORD_V1::uBlockResult, -3, 0, "Error: Open USB fail"},
      {LogUBlockResult, &PORT_RECORD_V1::uBlockResult, -2, 0,
       "NA:    Didn't update U BLOCK 1 data because error raised in prior step"},
      {LogUBlockResult, &PORT_RECORD_V1::uBlockResult, -1, 0, "NA:    Don't update U BLOCK 1 data because user stop"},
      {LogUBlockResult, &PORT_RECORD_V1::uBlockResult, 5, 0, ""},
      {LogCodeSwapResult, &PORT_RECORD_V1::codeSwapResult, 0, 1, "Pass:  Update code swap OK (CodeSwap Ver: V1.07)"},
      {LogCodeSwapResult, &PORT_RECORD_V1::codeSwapResult, 1, 1,
       "verify code swap data fail after writing (CodeSwap Ver: V1.07)"},
      {LogCodeSwapResult, &PORT_RECORD_V1::codeSwapResult, 2, 1, "Erase code swap block fail (CodeSwap Ver: V1.07)"},
      {LogCodeSwapResult, &PORT_RECORD_V1::codeSwapResult, 3, 0, "Write code swap data fail (CodeSwap Ver: A0.3)"},
      {LogCodeSwapResult, &PORT_RECORD_V1::codeSwapResult, 4, 1, "Read code swap data fail (CodeSwap Ver: V1.07)"},
      {LogCodeSwapResult, &PORT_RECORD_V1::codeSwapResult, -3, 1,
       "Do not update CodeSwap data because error raised in prior step (CodeSwap Ver: V1.07)"},
      {LogCodeSwapResult, &PORT_RECORD_V1::codeSwapResult, -2, 0, "No code swap file is loaded (CodeSwap Ver: A0.3)"},
      {LogCodeSwapResult, &PORT_RECORD_V1::codeSwapResult, -1, 1, "Error: Open USB fail (CodeSwap Ver: V1.07)"},
      {LogCodeSwapResult, &PORT_RECORD_V1::codeSwapResult, 9, 1, " (CodeSwap Ver: V1.07)"},
      {LogFormatResult, &PORT_RECORD_V1::formatResult, 0, 0, "Format logic disk done"},
      {LogFormatResult, &PORT_RECORD_V1::formatResult, 1, 0, "Disk name is invalid"},
      {LogFormatResult, &PORT_RECORD_V1::formatResult, 2, 0, "Format logic disk fail"},
      {LogFormatResult, &PORT_RECORD_V1::formatResult, -2, 0, "Didn't format disk because error raised in prior step"},
      {LogFormatResult, &PORT_RECORD_V1::formatResult, -1, 0, "Ignore to format disk."},
      {LogFormatResult, &PORT_RECORD_V1::formatResult, 3, 0, ""},
      {LogPreCopyResult, &PORT_RECORD_V1::preCopyResult, 0, 0, "Copy file done, Copied dir# = 4, copied file# = 31"},
      {LogPreCopyResult, &PORT_RECORD_V1::preCopyResult, 3, 0, "Copy files fail, Copied dir# = 4, copied file# = 31"},
      {LogPreCopyResult, &PORT_RECORD_V1::preCopyResult, 1, 0,
       "Source directory is not exist, Copied dir# = 0, copied file# = 0"},
      {LogPreCopyResult, &PORT_RECORD_V1::preCopyResult, 2, 0,
       "Creat target directory fail, Copied dir# = 0, copied file# = 0"},
      {LogPreCopyResult, &PORT_RECORD_V1::preCopyResult, -1, 0, "Ignore to copy file, Copied dir# = 0, copied file# = 0"},
      {LogPreCopyResult, &PORT_RECORD_V1::preCopyResult, 7, 0, ", Copied dir# = 0, copied file# = 0"},
  };
  Run([&](CMpToolV1Dlg& dlg, TestDriver&) {
    dlg.MakeLogFileName();
    dlg.codeSwapVersions[0] = "A0.3";
    dlg.codeSwapVersions[1] = "V1.07";
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      SCOPED_TRACE(c.code);
      // Lines are appended to the log, so without this the text of earlier rows would still be in
      // it.
      fs::remove(dir / dlg.logFileName);
      // Port 16 also shows a two-digit number in the prefix.
      PORT_RECORD_V1& r = dlg.ports[16];
      // A fresh record, so that no result of an earlier row is left in it.
      r = PORT_RECORD_V1{};
      // The copy counts are set in every row. The rows that expect zeros thus show that pre-copy
      // codes other than 0 and 3 do not pass them on.
      r.revision = c.revision, r.copiedFolders = 4, r.copiedFiles = 31;
      // Writes the code through the row's member pointer. c.field is evaluated before the .*
      // operator, so no parentheses are needed.
      r.*c.field = c.code;
      c.step(16, dlg);
      EXPECT_EQ(Log(dlg), std::string("<<< USB 16 >>> : ") + c.text + "\r\n");
    }
  });
}

}  // namespace
}  // namespace sctest
