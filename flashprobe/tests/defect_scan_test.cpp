// The defect scan and the defect table on an emulated produced drive of 1,024 blocks of 64 pages
// of 4 sectors: the scan finds exactly the blocks given faults in the world, the table query
// sorts the controller's entries and the bad-block marks into its two lists.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>

#include "flashprobe/res/resource.h"
#include "flashprobe/tests/support/script_bench.h"
#include "platform/ui/test_driver.h"

namespace fptest {
namespace {

constexpr std::uint32_t kPages = 64, kSectors = 4, kBlocks = 1024;

class DefectScan : public ScriptBench {
 protected:
  // Blocks whose first page's block information carries the mark, read from the emulator's flash.
  std::set<int> MarkedInFlash() {
    std::set<int> marked;
    std::uint8_t spare[emu::Nand::kSpareRecordSize];
    for (std::uint32_t b = 0; b < kBlocks; ++b)
      if (Drive()->nand().ReadSpare(std::uint64_t(b) * kPages, spare) == emu::Nand::Status::Ok && (spare[0] & 3) == 3 &&
          spare[1] == 0xF7)
        marked.insert(static_cast<int>(b));
    return marked;
  }
};

std::string List(const std::set<int>& blocks) {
  std::string out;
  for (int b : blocks) out += "(" + std::to_string(b) + ")";
  return out;
}

const std::string kGetDef = Line("GetDef", "5AA5", false, 0, 0, 0, 0, "All", "");

TEST_F(DefectScan, ScanFindsExactlyTheInjectedBlocksOnce) {
  // Blocks 100 and 513 acknowledge programs that store nothing; block 700 reads one bit flipped in
  // its third page.
  const std::uint32_t flipped = (700 * kPages + 2) * kSectors + 1;
  OpenDrive({{"faults",
              {{"silentBlocks", {100, 513}},
               {"flips", json::array({{{"where", "flash"}, {"address", flipped}, {"byte", 7}, {"bit", 2}}})}}}});
  ASSERT_EQ(Record().blockCount, 1024);
  Drive()->SetTracing(false);
  const std::string info = Run(Line("ScanDef", "SEQN", false, 0, 0, 0, 0, "All", ""));
  const std::string expected =
      "Scan Defect-------------------------------------------------------------------\r\n"
      "Sequence Pattern\r\n"
      "Defect Block number(100)Defect Block number(513)Defect Block number(700)"
      "\r\n-->Pass\r\n"
      "Scan Defect Done--------------------------------------------------------------\r\n";
  ASSERT_GE(info.size(), expected.size());
  EXPECT_EQ(info.substr(info.size() - expected.size()), expected) << info;
  // Every other page holds the sequence.
  std::vector<std::uint8_t> page(kSectors * 512);
  for (std::uint32_t b : {0u, 99u, 101u, 1023u}) {
    ASSERT_EQ(Drive()->nand().Read((b * kPages + 63) * kSectors, kSectors, page.data()), emu::Nand::Status::Ok);
    for (std::size_t i = 0; i < page.size(); ++i) ASSERT_EQ(page[i], i % 256) << b;
  }
  auto shown = Page().ProgressShown();
  ASSERT_EQ(shown.size(), 2 * kBlocks);
  EXPECT_EQ(shown[512], 25);   // 512 x 50 / 1024
  EXPECT_EQ(shown[1024], 50);  // 0 x 49 / 1024 + 50
  EXPECT_EQ(shown.back(), 98);
  EXPECT_EQ(ui->Text(IDC_GET_INFO), "Get Info*");
  EXPECT_EQ(ui->Text(IDC_BLOCK_GROUP), "Block(0~1023)");
}

TEST_F(DefectScan, TableEntriesAndMarksGoToTheirLists) {
  OpenDrive({{"factoryMarks", false}});
  // 00 01 marked, 01 00 defect, FF FF neither; a system block (S-Block3 = 5) and the last block
  // are never defects; a system block whose entry begins 00 is marked.
  WriteStatusTable({{300, {0x00, 0x01}}, {301, {0x01, 0x00}}, {5, {0x01, 0x00}}, {6, {0x00, 0x00}}, {1023, {0x01, 0x00}}});
  std::set<int> marked = MarkedInFlash();
  ASSERT_TRUE(marked.count(0));
  marked.insert({6, 300});
  const std::string info = Run(kGetDef);
  EXPECT_NE(info.find("\r\nGet Defect Info---------------------------------------------------------------\r\n"
                      "Defect Block No: (301)\r\nTotal Defect Block Number: 1\r\nMarked Block number: " +
                      List(marked) + "\r\n-->Pass\r\nGet Defect Info Done------------------------------------------------------\r\n"),
            std::string::npos)
      << info;
  // One table sector a command from the page after the parameter block's, then every block's first page.
  auto table = Sent({0xC4});
  ASSERT_EQ(table.size(), 4u);
  for (std::uint32_t i = 0; i < 4; ++i)
    EXPECT_EQ(Be32At(table[i].cdb, 2), (Drive()->layout().ispBlock * kPages + 1) * kSectors + i);
  auto marks = Sent({0xCE});
  ASSERT_EQ(marks.size(), kBlocks);
  EXPECT_EQ(Be32At(marks[5].cdb, 2), 5 * kPages);
}

TEST_F(DefectScan, NoMarksReadNone) {
  OpenDrive({{"factoryMarks", false}});
  WriteStatusTable({{301, {0x01, 0x00}}});
  for (int b : MarkedInFlash()) ASSERT_EQ(Drive()->nand().Erase(static_cast<std::uint32_t>(b)), emu::Nand::Status::Ok);
  const std::string info = Run(kGetDef);
  EXPECT_NE(info.find("Defect Block No: (301)\r\nTotal Defect Block Number: 1\r\nMarked Block number: None\r\n\r\n-->Pass"),
            std::string::npos)
      << info;
}

TEST_F(DefectScan, UnreadableTableOrMissingParameterBlockEndsGetDef) {
  OpenDrive();
  // The second table sector cannot be read.
  emu::DriveFaults faults;
  emu::CommandFault fault;
  fault.opcode = 0xC4;
  fault.skip = 1;
  fault.count = 1;
  faults.commands.push_back(fault);
  Drive()->SetFaults(faults);
  const std::string info = Run(kGetDef);
  const std::string tail = "Error Message\r\nGet Defect Info Fail !!";
  ASSERT_GE(info.size(), tail.size());
  EXPECT_EQ(info.substr(info.size() - tail.size()), tail);
  EXPECT_EQ(Sent({0xCE}).size(), 0u);

  Page().m_bNoParameterBlock = 1;
  Page().m_bFANormal = 1;
  platform::ui::MessageBoxScript boxes;
  Run(Line("GetDef", "5AA5", false, 0, 0, 0, 0, "All", ""));
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Records()[0].text, "Can Not Get Defect Info In This Device");
}

TEST_F(DefectScan, ScanWithAPatternFileWritesTheFileRepeated) {
  OpenDrive();
  const auto path = work / "abc.bin";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("abc", f);
  std::fclose(f);
  Page().SetDlgItemText(IDC_PATTERN_FILE, path.c_str());
  Drive()->SetTracing(false);
  const std::string info = Run(Line("ScanDef", "FILE", false, 0, 0, 0, 0, "All", ""));
  EXPECT_NE(info.find("Scan Defect----------"), std::string::npos) << info;
  EXPECT_NE(info.find("Load File\r\n\r\n-->Pass\r\nScan Defect Done"), std::string::npos) << info;
  std::vector<std::uint8_t> page(kSectors * 512);
  ASSERT_EQ(Drive()->nand().Read((512 * kPages + 9) * kSectors, kSectors, page.data()), emu::Nand::Status::Ok);
  for (std::size_t i = 0; i < page.size(); ++i) ASSERT_EQ(page[i], "abc"[i % 3]) << i;
}

TEST_F(DefectScan, GeometriesBeyondTheBuffersAreRefusedBeforeAnyCommand) {
  OpenDrive();
  struct Case {
    int sectorsPerPage, blocks;
    std::string line;
    const char* why;
    const char* error;
  } cases[] = {
      {32, 1024, Line("ScanDef", "SEQN", false, 0, 0, 0, 0, "All", ""),
       "Pages of more than 16 sectors do not fit the scan buffer\r\n", "Scan Defect Fail !!"},
      {4, 40000, Line("ScanDef", "SEQN", false, 0, 0, 0, 0, "All", ""),
       "More than 32768 blocks do not fit the defect table\r\n", "Scan Defect Fail !!"},
      {4, 40000, kGetDef, "More than 32768 blocks do not fit the defect table\r\n", "Get Defect Info Fail !!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Record().sectorsPerPage = c.sectorsPerPage;
    Record().blockCount = c.blocks;
    Page().SetDlgItemText(IDC_INFO, "");
    Drive()->ClearTrace();
    EXPECT_EQ(Run(c.line), std::string(c.why) + "Error Message\r\n" + c.error);
    EXPECT_TRUE(Drive()->trace().empty());
  }
}

}  // namespace
}  // namespace fptest
