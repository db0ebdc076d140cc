// Test scripts through the page: lines built by "Add" from the page's fields, saved (text mode,
// judged by od -c) and loaded again, run by Execution; the format and restriction errors; STOP.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "flashprobe/res/resource.h"
#include "flashprobe/tests/support/script_bench.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/test_driver.h"
#include "testing/wait_until.h"

namespace fptest {
namespace {

// Drives the flash test page as a user would: controls are filled, buttons pressed, and the script
// text, message boxes, info box and the emulated drive's command trace are compared with what is
// expected. A Form holds one set of page fields with the script line they must give, and the
// Scripts fixture puts it on the page. Each test opens the drive before it touches the page or the
// trace. Scripts come either from the page's Add button or ready-made from Line(), and the latter
// go straight to Run().
constexpr int kFunctions[] = {IDC_ERASE, IDC_READ,     IDC_WRITE,       IDC_RW_TEST,   IDC_RW_MODE1,
                              IDC_RW_MODE2, IDC_RW_MODE3, IDC_SCAN_DEFECT, IDC_GET_DEFECT};

// One filling of the page. The number fields are text, not integers, so that a case can hold hex
// ("0x10"), an empty field or something that is no number ("0xZZ").
struct Form {
  int function;
  int pattern;  // combo box item
  bool logical;
  const char *lba, *block, *page, *partition;
  int range;  // IDC_RANGE_ALL, IDC_RANGE_SECTORS or IDC_RANGE_PERCENT
  // Goes into both the Sectors and the Percent edit; the range radio decides which one counts.
  // With IDC_RANGE_ALL neither does: the value "1" then gives "All,," in the line.
  const char* value;
  bool bypass, ecc;
  std::string line;  // as "Add" must write it
};

// Returns od's view of the file's bytes. -An drops the offsets and the huge -w puts the dump on
// one row, so a search for neighbouring characters can't be broken by a row end. If od can't be
// started the result is empty, and the caller's count of line endings then fails.
std::string Od(const std::string& path) {
  std::string out;
  FILE* p = popen(("od -An -c -w1000000 '" + path + "'").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Adds to the bench a way to fill the page from a Form and to answer file dialogs without a user.
// The dialog handler is set through a free function, not on the page, so it has to be taken back
// after each test.
class Scripts : public ScriptBench {
 protected:
  void Fill(const Form& f) {
    // Sets or clears each function radio by hand, so none stays checked from the form before. A
    // function of 0 matches no id and leaves them all clear, which is how the "no function" case
    // is made.
    for (int id : kFunctions) Page().CheckDlgButton(id, id == f.function ? BST_CHECKED : BST_UNCHECKED);
    static_cast<CComboBox*>(Page().GetDlgItem(IDC_PATTERN_MODE))->SetCurSel(f.pattern);
    Page().CheckDlgButton(IDC_LOGICAL_ADDRESS, f.logical ? BST_CHECKED : BST_UNCHECKED);
    Page().CheckDlgButton(IDC_PBA, f.logical ? BST_UNCHECKED : BST_CHECKED);
    // Both count fields get the same text, so a line that took its number from the wrong one would
    // still look right; the range word in the line tells them apart.
    const std::pair<int, const char*> texts[] = {{IDC_LBA, f.lba},           {IDC_BLOCK, f.block},
                                                 {IDC_PAGE, f.page},         {IDC_PARTITION, f.partition},
                                                 {IDC_SECTORS_EDIT, f.value}, {IDC_PERCENT, f.value}};
    for (const auto& [id, text] : texts) Page().SetDlgItemText(id, text);
    for (int id : {IDC_RANGE_ALL, IDC_RANGE_SECTORS, IDC_RANGE_PERCENT})
      Page().CheckDlgButton(id, id == f.range ? BST_CHECKED : BST_UNCHECKED);
    Page().CheckDlgButton(IDC_BYPASS, f.bypass ? BST_CHECKED : BST_UNCHECKED);
    Page().CheckDlgButton(IDC_CHECK_ECC, f.ecc ? BST_CHECKED : BST_UNCHECKED);
  }
  // Answers file dialogs with this path and reports them as confirmed, so save and load meet in
  // the same file. The lambda holds its own copy of the path, as it is called after this method
  // has returned.
  void AnswerFiles(const std::string& path) {
    platform::ui::SetFileDialogHandler([path](const platform::ui::FileDialogRequest&, std::string& out) {
      out = path;
      return true;
    });
  }
  void TearDown() override {
    platform::ui::SetFileDialogHandler(nullptr);
    ScriptBench::TearDown();
  }
};

// Takes one script through its whole life: built line by line with Add, saved, cleared, loaded and
// executed. The run uses the loaded text, so it also shows that the extra carriage returns do no
// harm to parsing.
TEST_F(Scripts, AddSaveLoadAndRunEveryFunction) {
  OpenDrive();
  // The forms differ in pattern, address kind and range so that the fields of a line can't be
  // mixed up unnoticed. Block "0x10" must come out as 16, since the line holds decimal numbers.
  // The read/write tests use blocks 40 to 43, one each.
  const Form forms[] = {
      {IDC_ERASE, 0, false, "0", "0x10", "0", "0", IDC_RANGE_SECTORS, "2", true, false,
       "(Erase,5AA5,Physical,0,16,0,0,Sectros,2,BP_YES,ECCCHK__NO,)\r\n"},
      {IDC_READ, 6, true, "100", "0", "0", "0", IDC_RANGE_SECTORS, "2", false, false,
       "(Read,SEQN,Logical,100,0,0,0,Sectros,2,BP__NO,ECCCHK__NO,)\r\n"},
      {IDC_WRITE, 5, true, "2000", "0", "0", "0", IDC_RANGE_PERCENT, "1", false, false,
       "(Write,FFFF,Logical,2000,0,0,0,Percent,1,BP__NO,ECCCHK__NO,)\r\n"},
      {IDC_RW_TEST, 2, false, "0", "40", "3", "2", IDC_RANGE_SECTORS, "9", false, true,
       "(RWTest,55AA,Physical,0,40,3,2,Sectros,9,BP__NO,ECCCHK_YES,)\r\n"},
      {IDC_RW_MODE1, 1, false, "0", "41", "0", "0", IDC_RANGE_SECTORS, "8", true, false,
       "(RW1Test,A55A,Physical,0,41,0,0,Sectros,8,BP_YES,ECCCHK__NO,)\r\n"},
      {IDC_RW_MODE2, 3, false, "0", "42", "1", "1", IDC_RANGE_SECTORS, "8", false, false,
       "(RW2Test,AA55,Physical,0,42,1,1,Sectros,8,BP__NO,ECCCHK__NO,)\r\n"},
      {IDC_RW_MODE3, 4, false, "0", "43", "0", "1", IDC_RANGE_SECTORS, "2", false, false,
       "(RW3Test,0000,Physical,0,43,0,1,Sectros,2,BP__NO,ECCCHK__NO,)\r\n"},
      {IDC_GET_DEFECT, 0, false, "0", "0", "0", "0", IDC_RANGE_ALL, "1", false, false,
       "(GetDef,5AA5,Physical,0,0,0,0,All,,BP__NO,ECCCHK__NO,)\r\n"},
      // Last: the scan's full erase takes the parameter block, and with it the defect table, away.
      {IDC_SCAN_DEFECT, 6, false, "0", "0", "0", "0", IDC_RANGE_ALL, "1", false, false,
       "(ScanDef,SEQN,Physical,0,0,0,0,All,,BP__NO,ECCCHK__NO,)\r\n"},
  };
  std::string script;
  for (const Form& f : forms) {
    Fill(f);
    platform::ui::MessageBoxScript boxes;
    ASSERT_TRUE(ui->Press(IDC_ADD_SCRIPT));
    // Records()[0] is safe to name here because gtest evaluates the streamed text only when the
    // assertion fails, that is, when at least one box exists.
    ASSERT_EQ(boxes.Count(), 0u) << f.line << boxes.Records()[0].text;
    script += f.line;
    // Compares the whole text, not just the new line, so Add must append at the end and leave the
    // earlier lines as they were.
    ASSERT_EQ(ui->Text(IDC_SCRIPT), script);
  }
  // Saved in text mode: each line ends CR CR LF, as od shows it.
  const std::string path = (work / "script.txt").string();
  AnswerFiles(path);
  ASSERT_TRUE(ui->Press(IDC_SAVE_SCRIPT));
  const std::string od = Od(path);
  std::size_t endings = 0;
  // od -c gives each byte four columns, hence the two blanks before each escape. The pattern
  // starts with the closing parenthesis, so it matches once for each script line.
  for (std::size_t at = od.find(")  \\r  \\r  \\n"); at != std::string::npos; at = od.find(")  \\r  \\r  \\n", at + 1))
    ++endings;
  EXPECT_EQ(endings, std::size(forms)) << od;
  // Position 0 means the file begins with the first script line and nothing stands before it.
  EXPECT_EQ(od.find("   (   E   r   a   s   e   ,   5   A   A   5   ,   P   h   y   s"), 0u) << od;

  // Emptied first, so that the text found after loading can only come from the file.
  ASSERT_TRUE(ui->Press(IDC_CLEAR_SCRIPT));
  EXPECT_EQ(ui->Text(IDC_SCRIPT), "");
  ASSERT_TRUE(ui->Press(IDC_LOAD_SCRIPT));
  std::string loaded = ui->Text(IDC_SCRIPT);
  std::string expected;
  // Loading does not undo the text mode: a line added as CR LF is saved as CR CR LF and comes back
  // that way. Putting a CR before each LF of the built script gives the same text.
  for (char c : script) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(loaded, expected);

  platform::ui::MessageBoxScript boxes;
  // The checks on this run read the info box, the record and the buttons, so no command trace is
  // needed.
  Drive()->SetTracing(false);
  ASSERT_TRUE(ui->Press(IDC_EXECUTION));
  EXPECT_EQ(boxes.Count(), 0u);
  const std::string info = Info();
  EXPECT_EQ(info.find("Error Message"), std::string::npos) << info;
  std::size_t at = 0;
  // In the order of the forms. The four read/write tests report the same text, so it must be found
  // four times.
  for (const char* done : {"Erase Done", "Read Operation Done", "Write Operation Done", "RWTest Done", "RWTest Done",
                           "RWTest Done", "RWTest Done", "Get Defect Info Done", "Scan Defect Done"}) {
    at = info.find(done, at);
    ASSERT_NE(at, std::string::npos) << done << "\n" << info;
    // Steps past the start of this match; without it the next "RWTest Done" would be found at the
    // same place again.
    ++at;
  }
  EXPECT_EQ(info.find("NoGo"), std::string::npos);
  // RW3Test is the last of the four read/write test lines, so its mode is the one left in the
  // record.
  EXPECT_EQ(Record().rwTestMode, 3);
  EXPECT_EQ(ui->Text(IDC_EXECUTION), "Execution");
  EXPECT_TRUE(ui->Enabled(IDC_EXECUTION));
  EXPECT_FALSE(ui->Enabled(IDC_STOP));
}

TEST_F(Scripts, AddRefusesWithoutFunctionOrWithABadFieldAndDeleteDropsTheLastLine) {
  OpenDrive();
  Page().SetDlgItemText(IDC_SCRIPT, "");
  // Block 1024 is one past the last, 1023. The cases copy this form and change what they need, and
  // those meant to fail on another field first set a valid block or use a logical address. "No
  // function" keeps the bad block, so its error shows that the function is looked at first.
  Form bad{IDC_READ, 0, false, "0", "1024", "0", "0", IDC_RANGE_SECTORS, "1", false, false, ""};
  struct Case {
    const char* what;
    Form form;
    const char* box;    // message box text, or null
    const char* error;  // info box error, or null
  } cases[] = {
      {"no function", [&] { Form f = bad; f.function = 0; return f; }(), nullptr, "Function Select Error !!"},
      {"block beyond the device", bad, "Block Range 0~1023", nullptr},
      {"hex block not a number", [&] { Form f = bad; f.block = "0xZZ"; return f; }(), "Block Range 0~1023", nullptr},
      {"zero sectors", [&] { Form f = bad; f.block = "1"; f.value = "0"; return f; }(), "Sectors should not be 0", nullptr},
      {"read of 129 sectors", [&] { Form f = bad; f.block = "1"; f.value = "129"; return f; }(),
       "Max number of Read Sectors is 128", nullptr},
      {"percent 101", [&] { Form f = bad; f.function = IDC_WRITE; f.block = "1"; f.range = IDC_RANGE_PERCENT; f.value = "101"; return f; }(),
       "Percentage Range 1~100", nullptr},
      {"erase over the end", [&] { Form f = bad; f.function = IDC_ERASE; f.block = "1020"; f.value = "5"; return f; }(),
       "Blocks Over Range", nullptr},
      // An empty Sectors field reads as -1: no wrap-around may bring the end back into range.
      {"logical write with empty sectors", [&] { Form f = bad; f.function = IDC_WRITE; f.logical = true; f.lba = "16"; f.value = ""; return f; }(),
       "LBA Over Range", nullptr},
      {"physical write with empty sectors", [&] { Form f = bad; f.function = IDC_WRITE; f.block = "1"; f.value = ""; return f; }(),
       "Sectors Over Range", nullptr},
      {"erase with empty sectors", [&] { Form f = bad; f.function = IDC_ERASE; f.block = "1"; f.value = ""; return f; }(),
       "Blocks Over Range", nullptr},
  };
  // The limits are missed by one: 129 sectors against 128, 101 percent against 100, and an erase
  // of 5 blocks from 1020, which would end at block 1024.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fill(c.form);
    Page().SetDlgItemText(IDC_INFO, "");
    platform::ui::MessageBoxScript boxes;
    ASSERT_TRUE(ui->Press(IDC_ADD_SCRIPT));
    // A refused line must not reach the script, which also leaves it empty for the next case.
    EXPECT_EQ(ui->Text(IDC_SCRIPT), "");
    if (c.box) {
      ASSERT_EQ(boxes.Count(), 1u);
      EXPECT_EQ(boxes.Records()[0].text, c.box);
      EXPECT_EQ(boxes.Records()[0].caption, "Info...");
    } else {
      EXPECT_EQ(Info(), std::string("Error Message\r\n") + c.error);
    }
  }
  // The three lines differ in their block, so dropping the wrong one would show.
  const std::string three = Line("Read", "5AA5", false, 0, 1, 0, 0, "Sectros", "1") +
                            Line("Read", "5AA5", false, 0, 2, 0, 0, "Sectros", "1") +
                            Line("Read", "5AA5", false, 0, 3, 0, 0, "Sectros", "1");
  Page().SetDlgItemText(IDC_SCRIPT, three.c_str());
  ASSERT_TRUE(ui->Press(IDC_DELETE_SCRIPT));
  // The last opening parenthesis starts the last line; what stands before it is the first two
  // lines with their line ends.
  EXPECT_EQ(ui->Text(IDC_SCRIPT), three.substr(0, three.rfind('(')));
}

TEST_F(Scripts, ExecutionRefusesBadScriptsBeforeSendingAnything) {
  const std::string read = Line("Read", "5AA5", false, 0, 1, 0, 0, "Sectros", "1");
  std::string lines21, lines20;
  for (int i = 0; i < 21; ++i) lines21 += read;
  for (int i = 0; i < 20; ++i) lines20 += read;
  std::string noComma = read;
  // Leaves "5AA5Physical" as one field, so the line is one comma short while its parentheses still
  // balance.
  noComma.erase(noComma.find(",Physical"), 1);
  // Several scripts begin with a good read. As the trace must stay empty, the whole script has to
  // be judged before its first line runs.
  struct Case {
    const char* what;
    bool fanormal, noParameterBlock;
    std::string script;
    const char* error;
  } cases[] = {
      {"a line without a comma", false, false, read + noComma, "Script Format Error !!"},
      {"unbalanced parentheses", false, false, read + "(", "Script Format Error !!"},
      {"logical address without parameter block", false, true, Line("Read", "5AA5", true, 0, 0, 0, 0, "Sectros", "1"),
       "Script Logical Address is not supported in this device !!"},
      {"bypass without parameter block", false, true, Line("Write", "5AA5", false, 0, 0, 0, 0, "All", "", true),
       "Script BYPASS is not supported in this device !!"},
      {"21 lines", false, false, lines21, "Only support 20 Scripts !!"},
      {"FANormal and a physical write", true, false, read + Line("Write", "5AA5", false, 0, 5, 0, 0, "Sectros", "4"),
       "Some Scripts are Prohibited!!"},
      {"FANormal and an erase", true, false, Line("Erase", "5AA5", false, 0, 5, 0, 0, "Sectros", "1"),
       "Some Scripts are Prohibited!!"},
  };
  OpenDrive();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both flags are set on each pass, so no case inherits them from the one before.
    Page().m_bFANormal = c.fanormal ? 1 : 0;
    Page().m_bNoParameterBlock = c.noParameterBlock ? 1 : 0;
    Page().SetDlgItemText(IDC_INFO, "");
    Drive()->ClearTrace();
    EXPECT_EQ(Run(c.script), std::string("Error Message\r\n") + c.error);
    EXPECT_TRUE(Drive()->trace().empty());
  }
  // FANormal stays on for the next two runs: the reads that follow must be allowed under it.
  Page().m_bFANormal = 1;
  Page().m_bNoParameterBlock = 0;
  Page().SetDlgItemText(IDC_INFO, "");
  Drive()->ClearTrace();
  // An empty script runs nothing and reports nothing.
  EXPECT_EQ(Run(""), "");
  EXPECT_TRUE(Drive()->trace().empty());
  const std::string info = Run(lines20);
  std::size_t runs = 0;
  for (std::size_t at = info.find("Read Operation Done"); at != std::string::npos; at = info.find("Read Operation Done", at + 1))
    ++runs;
  // Twenty lines are the most that are accepted. Each reads one sector, so the trace must also
  // hold twenty 0xC4 commands.
  EXPECT_EQ(runs, 20u);
  EXPECT_EQ(Sent({0xC4}).size(), 20u);
}

TEST_F(Scripts, ALineWithoutFunctionNameStopsTheRunWithItsNumber) {
  OpenDrive();
  std::string blank = Line("Read", "5AA5", false, 0, 1, 0, 0, "Sectros", "1");
  // Gives "( Read,...": the parentheses, commas and keyword still pass the format check, but the
  // parser finds no function name at the start of the field.
  blank.insert(1, " ");
  platform::ui::MessageBoxScript boxes;
  const std::string info = Run(Line("Read", "5AA5", false, 0, 2, 0, 0, "Sectros", "1") + blank +
                               Line("Read", "5AA5", false, 0, 3, 0, 0, "Sectros", "1"));
  ASSERT_EQ(boxes.Count(), 1u);
  // Lines are numbered from 1. The line before the bad one has run and the one after it has not,
  // hence the single read in the trace.
  EXPECT_EQ(boxes.Records()[0].text, "Script 2 Command not Support");
  EXPECT_EQ(Sent({0xC4}).size(), 1u);
  EXPECT_EQ(ui->Text(IDC_EXECUTION), "Execution");
  EXPECT_EQ(ui->Text(IDC_PROGRESS), "100");
}

TEST_F(Scripts, StopDuringAWriteEndsTheRunAndTheDriveAnswersTheNextCommand) {
  OpenDrive();
  // The handles are fetched before the thread starts, so the thread needs nothing from the page
  // objects.
  const HWND page = Page().m_hWnd;
  const HWND stop = Page().GetDlgItem(IDC_STOP)->m_hWnd;
  emu::Drive* drive = Drive();
  // Run() returns when the script has ended, so the click has to come from a second thread.
  std::thread clicker([&] {
    // Waits for the first WRITE(10), opcode 0x2A, so that STOP arrives during the write and not
    // before it.
    qvtest::WaitUntil([&] {
      for (const auto& e : drive->trace())
        if (!e.cdb.empty() && e.cdb[0] == 0x2A) return true;
      return false;
    });
    // Posted, not sent: the thread does not wait, and the page takes the click from its message
    // queue while the script runs.
    PostMessage(page, WM_COMMAND, MAKEWPARAM(IDC_STOP, BN_CLICKED), reinterpret_cast<LPARAM>(stop));
  });
  const std::string info = Run(Line("Write", "SEQN", true, 0, 0, 0, 0, "All", ""));
  clicker.join();
  const std::string tail = "Error Message\r\nWrite Function Fail !!";
  ASSERT_GE(info.size(), tail.size());
  // Only the end is compared, because the text before it may depend on how far the write got.
  EXPECT_EQ(info.substr(info.size() - tail.size()), tail);
  // Commands for a full write at 128 sectors each, rounded up: a last LBA of 256 means 257
  // sectors, and (257 + 127) / 128 gives 3. Fewer must have been sent.
  const std::size_t whole = (static_cast<std::size_t>(Record().lastLba) + 1 + 127) / 128;
  EXPECT_LT(Sent({0x2A}).size(), whole);
  EXPECT_FALSE(ui->Enabled(IDC_STOP));
  Drive()->ClearTrace();
  Page().SetDlgItemText(IDC_INFO, "");
  // A stop request must not linger: the next script has to run to its normal end.
  const std::string next = Run(Line("Read", "SEQN", true, 0, 0, 0, 0, "Sectros", "1"));
  EXPECT_NE(next.find("Read Operation Done"), std::string::npos) << next;
}

}  // namespace
}  // namespace fptest

namespace fptest {
namespace {

TEST_F(Scripts, ReadWriteAndDefectInfoRadiosSetThePageAsWriteAndScanDefectDo) {
  OpenDrive();
  using Handler = void (CPropertyPageFlashTest::*)();
  const int controls[] = {IDC_LOGICAL_ADDRESS, IDC_PBA,        IDC_LBA,       IDC_BLOCK,        IDC_RANGE_ALL,
                          IDC_RANGE_SECTORS,   IDC_RANGE_PERCENT, IDC_SECTORS_EDIT, IDC_PERCENT, IDC_BYPASS,
                          IDC_CHECK_ECC};
  // Describes the page after one radio handler as a string, so that two handlers can be compared
  // at once. Erase is chosen first each time, so the result doesn't depend on which handler ran
  // before.
  auto state = [&](Handler h) {
    Page().OnEraseFunction();
    (Page().*h)();
    std::string s;
    // Two characters a control, enabled then checked: "EC" is enabled and checked, "--" neither.
    // The caption of the Sectors radio is added at the end.
    for (int id : controls) s += std::string(ui->Enabled(id) ? "E" : "-") + (Page().IsDlgButtonChecked(id) ? "C" : "-");
    return s + ui->Text(IDC_RANGE_SECTORS);
  };
  const std::string write = state(&CPropertyPageFlashTest::OnWriteFunction);
  for (Handler h : {&CPropertyPageFlashTest::OnRwTestFunction, &CPropertyPageFlashTest::OnRwTestMode1,
                    &CPropertyPageFlashTest::OnRwTestMode2, &CPropertyPageFlashTest::OnRwTestMode3})
    EXPECT_EQ(state(h), write);
  EXPECT_EQ(state(&CPropertyPageFlashTest::OnGetDefectInfoFunction),
            state(&CPropertyPageFlashTest::OnScanDefectFunction));
  // Shows that the description can tell handlers apart; otherwise the equalities above would prove
  // nothing.
  EXPECT_NE(write, state(&CPropertyPageFlashTest::OnScanDefectFunction));
}

}  // namespace
}  // namespace fptest
