// What a test does with what it cannot use: empty or missing pattern files, a drive pulled in the
// middle, script files too large, and the block-status table's bypass rules.
#include <gtest/gtest.h>

#include <fstream>

#include "flashprobe/res/resource.h"
#include "flashprobe/tests/support/script_bench.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/test_driver.h"
#include "testing/fifo_watch.h"

namespace fptest {
namespace {

class BadInput : public ScriptBench {
 protected:
  // The file dialog handler is set through a free function and not held by the fixture, so it is
  // cleared here; otherwise a handler with one test's path would answer the dialogs of the next.
  void TearDown() override {
    platform::ui::SetFileDialogHandler(nullptr);
    ScriptBench::TearDown();
  }
  // A text shorter than n is returned whole: the subtraction would wrap and substr would throw,
  // while this way the comparison fails and prints the text.
  static std::string Tail(const std::string& info, std::size_t n) { return info.size() < n ? info : info.substr(info.size() - n); }
};

TEST_F(BadInput, EmptyOrMissingPatternFilesSendNothing) {
  OpenDrive();
  const auto empty = work / "empty.bin";
  std::ofstream(empty).close();
  // box is the message expected on screen, error the last words of the info text. "Sectros" still
  // selects a sector count, because the parser compares only "Sec".
  struct Case {
    std::string file;
    std::string line;
    const char* box;
    const char* error;
  } cases[] = {
      {empty.string(), Line("Write", "FILE", true, 0, 0, 0, 0, "Sectros", "8"), "Test Pattern file is empty!",
       "Write Function Fail !!"},
      {(work / "gone.bin").string(), Line("RW1Test", "FILE", false, 0, 9, 0, 0, "Sectros", "8"),
       "Open test pattern file fail!", "RWTest Function Fail !!"},
      {empty.string(), Line("ScanDef", "FILE", false, 0, 0, 0, 0, "All", ""), "Test Pattern file is empty!",
       "Scan Defect Fail !!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Page().SetDlgItemText(IDC_PATTERN_FILE, c.file.c_str());
    // Cleared for each case, so that the empty trace checked below speaks for this line alone.
    Drive()->ClearTrace();
    platform::ui::MessageBoxScript boxes;
    const std::string info = Run(c.line);
    // An assertion that stops the test, since Records()[0] is read next and must exist.
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Records()[0].text, c.box);
    EXPECT_EQ(boxes.Records()[0].caption, "Info...");
    EXPECT_EQ(Tail(info, std::strlen(c.error)), c.error);
    EXPECT_TRUE(Drive()->trace().empty());
  }
}

// Opening a named pipe for reading normally waits until somebody opens it for writing, so a
// program that opens whatever it finds would hang. EndsWithin puts a limit on both places where a
// file is opened: start-up with its list folder, and a run with its pattern file.
TEST_F(BadInput, NamedPipesAsListOrPatternFileNeitherBlockStartUpNorTheRun) {
  // The pipe is made before OpenDrive, so that start-up already meets it among the list files.
  qvtest::FifoWatch list((work / "FlashList" / "pipe.txt").string());
  ASSERT_TRUE(list.made());
  EXPECT_TRUE(list.EndsWithin([&] { OpenDrive(); }));
  // The real list files still give the drive its part.
  EXPECT_GE(Record().listEntryIndex, 0);

  const auto pipe = work / "pattern.pipe";
  qvtest::FifoWatch pattern(pipe.string());
  ASSERT_TRUE(pattern.made());
  Page().SetDlgItemText(IDC_PATTERN_FILE, pipe.c_str());
  Drive()->ClearTrace();
  platform::ui::MessageBoxScript boxes;
  std::string info;
  EXPECT_TRUE(pattern.EndsWithin([&] { info = Run(Line("Write", "FILE", true, 0, 0, 0, 0, "Sectros", "8")); }));
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Records()[0].text, "Open test pattern file fail!");
  // 22 is the length of "Write Function Fail !!".
  EXPECT_EQ(Tail(info, 22), "Write Function Fail !!");
  EXPECT_TRUE(Drive()->trace().empty());
}

TEST_F(BadInput, ADrivePulledDuringAWriteEndsTheTest) {
  // 0x2A is the SCSI WRITE(10) command, and the drive goes at the second one. The failure is
  // expected at LBA 128, so the first command covered sectors 0 to 127; the 1000 sectors asked for
  // leave plenty still to write at that point.
  OpenDrive({{"faults", {{"pullAtOpcode", 0x2A}, {"pullAtOccurrence", 2}}}});
  const std::string info = Run(Line("Write", "SEQN", true, 0, 0, 0, 0, "Sectros", "1000"));
  EXPECT_NE(info.find("Write LBA(128) Fail\r\nError Message\r\nWrite Function Fail !!"), std::string::npos) << info;
  // OnExecution shows "BUSY" while an entry runs; the old caption proves that restore() ran on the
  // error path too.
  EXPECT_EQ(ui->Text(IDC_EXECUTION), "Execution");
}

TEST_F(BadInput, ScriptFilesOver4096BytesAreRefused) {
  OpenDrive();
  const std::string line = Line("Read", "5AA5", false, 0, 1, 0, 0, "Sectros", "1");
  // Whole lines are added until the size first passes 4096, so the text is over the limit by no
  // more than one line: lines of 50 characters would stop at 4100.
  std::string big;
  while (big.size() <= 4096) big += line;
  const auto path = (work / "big.txt").string();
  std::ofstream(path, std::ios::binary) << big;
  // Answers the dialog in place of a user, with the same path each time it is asked.
  platform::ui::SetFileDialogHandler([path](const platform::ui::FileDialogRequest&, std::string& out) {
    out = path;
    return true;
  });
  // The box holds a short script before the load, so a refused load can be told by this text still
  // being there.
  Page().SetDlgItemText(IDC_SCRIPT, line.c_str());
  platform::ui::MessageBoxScript boxes;
  ASSERT_TRUE(ui->Press(IDC_LOAD_SCRIPT));
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Records()[0].text, "Script size cannot over 4096 Bytes");
  EXPECT_EQ(ui->Text(IDC_SCRIPT), line);
  // Saving a box of more than 4096 characters is refused the same way, the file left as it was.
  Page().SetDlgItemText(IDC_SCRIPT, big.c_str());
  ASSERT_TRUE(ui->Press(IDC_SAVE_SCRIPT));
  ASSERT_EQ(boxes.Count(), 2u);
  EXPECT_EQ(boxes.Records()[1].text, "Script size cannot over 4096 Bytes");
  EXPECT_EQ(std::filesystem::file_size(path), big.size());
}

TEST_F(BadInput, BypassLeavesTableAndSystemMarkedBlocksAlone) {
  OpenDrive();
  WriteStatusTable({{300, {0x01, 0x00}}});
  std::uint8_t mark[emu::Nand::kSpareRecordSize];
  // Programming NAND can only turn ones into zeros, so the bytes left at 0xFF stay as in an erased
  // page and only the first two carry the mark.
  std::memset(mark, 0xFF, sizeof mark);
  mark[0] = 0x03, mark[1] = 0xF7;
  // The spare area is addressed by page: at 64 pages per block, block 301 starts at page 19264.
  ASSERT_EQ(Drive()->nand().ProgramSpare(301 * 64, mark), emu::Nand::Status::Ok);
  // Three blocks from 300 on meet one case each: 300 is marked in the table, 301 in its spare
  // area, and 302 in neither.
  const std::string info = Run(Line("Erase", "5AA5", false, 0, 300, 0, 0, "Sectros", "3", true));
  EXPECT_NE(info.find("BYPASS System and Defect Block\r\n-->Pass\r\nErase Done"), std::string::npos) << info;
  std::vector<std::string> order;
  for (const auto& e : Sent({0xC4, 0xCE, 0xC5}))
    order.push_back(e.cdb[0] == 0xC4 ? "T" : (e.cdb[0] == 0xCE ? "I" : "E") + std::to_string(e.cdb[0] == 0xCE ? Be32At(e.cdb, 2) / 64 : Be16At(e.cdb, 4)));
  EXPECT_EQ(order, (std::vector<std::string>{"T", "T", "T", "T", "I301", "I302", "E302"}));

  // A physical read-write test with bypass reads the table, four sectors after it and every
  // block's information before its first write.
  Drive()->ClearTrace();
  Run(Line("RW1Test", "5AA5", false, 0, 300, 0, 0, "Sectros", "8", true));
  int c4 = 0, ce = 0, c3 = 0;
  for (const auto& e : Drive()->trace()) {
    if (e.cdb.empty()) continue;
    c3 += e.cdb[0] == 0xC3;
    // Reads count only until the first write is seen. As no write comes at all, the totals cover
    // the whole run: 4 table sectors and 4 more make 8, and one information command for each of
    // 1024 blocks makes 1024.
    if (c3 == 0) c4 += e.cdb[0] == 0xC4, ce += e.cdb[0] == 0xCE;
  }
  EXPECT_EQ(c4, 8);
  EXPECT_EQ(ce, 1024);
  EXPECT_EQ(c3, 0);  // block 300 is a defect: nothing written, nothing compared
}

TEST_F(BadInput, BypassTableSizeFollowsTheBlockCount) {
  OpenDrive();
  // 1,030 blocks take a fifth table sector for their last six entries; more than 32,768 do not fit.
  Record().blockCount = 1030;
  // An entry takes two bytes, 256 to a sector: four sectors hold 1024 entries, and the remaining
  // six need the fifth.
  Run(Line("Erase", "5AA5", false, 0, 500, 0, 0, "Sectros", "1", true));
  EXPECT_EQ(Sent({0xC4}).size(), 5u);
  Drive()->ClearTrace();
  Record().blockCount = 40000;
  platform::ui::MessageBoxScript boxes;
  // Erase, write and read-write must each refuse the oversized table with a box of their own and
  // before the first command, hence three boxes and an empty trace.
  for (const std::string& line : {Line("Erase", "5AA5", false, 0, 500, 0, 0, "Sectros", "1", true),
                                  Line("Write", "5AA5", false, 0, 500, 0, 0, "Sectros", "1", true),
                                  Line("RW1Test", "5AA5", false, 0, 500, 0, 0, "Sectros", "1", true)})
    Run(line);
  ASSERT_EQ(boxes.Count(), 3u);
  for (const auto& b : boxes.Records()) EXPECT_EQ(b.text, "Can Not Bypass Block In This Device");
  EXPECT_TRUE(Drive()->trace().empty());
}

TEST_F(BadInput, FailingCommandsNameTheirBlockOrSector) {
  // Each command fails at the transport (a check condition is not seen by these commands).
  OpenDrive();
  // skip is the number of matching commands let through before one fails. With skip 1 the erase of
  // 599 passes and 600 fails. Sector numbers follow from 64 pages of 4 sectors: block 600 starts
  // at 600 * 64 * 4 = 153600, and the third sector read from block 610, page 1 is (610 * 64 + 1) *
  // 4 + 2 = 156166.
  struct Case {
    std::uint8_t opcode;
    std::uint32_t skip;
    std::string line;
    std::string tail;
  } cases[] = {
      {0xC5, 1, Line("Erase", "5AA5", false, 0, 599, 0, 0, "Sectros", "3"),
       "Block(600) Erase Fail  Error Message\r\nErase Function Fail !!"},
      {0xC5, 0, Line("RW1Test", "5AA5", false, 0, 600, 0, 0, "Sectros", "8"),
       "Block(600) Erase Fail == Physical Block(600) Erase Fail Error Message\r\nRWTest Function Fail !!"},
      {0xC3, 0, Line("Write", "5AA5", false, 0, 600, 0, 0, "Sectros", "4"),
       "Write Physical ABS Patition(153600) Fail Error Message\r\nWrite Function Fail !!"},
      // The third one-sector read of an ECC-checked test: its own sector is named.
      {0xC4, 2, Line("RW1Test", "5AA5", false, 0, 610, 1, 0, "Sectros", "4", false, true),
       "Read Physical ABS Patition(" + std::to_string((610 * 64 + 1) * 4 + 2) +
           ") Fail Error Message\r\nRWTest Function Fail !!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    emu::DriveFaults faults;
    emu::CommandFault fault;
    fault.opcode = c.opcode;
    fault.skip = c.skip;
    fault.count = 1;
    fault.kind = emu::CommandFault::Kind::Transport;
    faults.commands.push_back(fault);
    Drive()->SetFaults(faults);
    // OnExecution starts its info text from what the box holds, so the box is emptied to keep an
    // earlier case's error out of this one.
    Page().SetDlgItemText(IDC_INFO, "");
    EXPECT_EQ(Tail(Run(c.line), c.tail.size()), c.tail);
  }
}

}  // namespace
}  // namespace fptest
