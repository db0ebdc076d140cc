// The single read, write and erase-all operations on an emulated produced drive of 1,024 blocks
// of 64 pages of 4 sectors: what each reads from the page's fields, sends and shows.
#include <gtest/gtest.h>

#include <cstdio>

#include "flashprobe/res/resource.h"
#include "flashprobe/tests/support/script_bench.h"
#include "platform/ui/test_driver.h"

namespace fptest {
namespace {

// Calls the page's single read, write and erase-all methods directly, without a script, and
// compares the info text, the message boxes and the commands that reached the drive. Fields()
// fills the page and leaves the count radio on Percent, so that ExpectSectorsRadio() can show that
// the operation itself moved it to Sectors. The expected text of a read is put together from
// kReadHead, the address lines of the case and SequenceDump().
const std::string kReadHead = "\r\nREAD" + std::string(74, '-') + "\r\n";

// Sectors written with the sequence pattern hold the bytes 0 to 255 twice.
std::string SequenceDump(int sectors) {
  // Builds 32 rows of 16 bytes for each sector. Labels count on across sectors, so the second
  // starts at 0x0200h, while the bytes depend on the row alone: row 16 starts at 00 again.
  std::string out;
  for (int s = 0; s < sectors; ++s)
    for (int row = 0; row < 32; ++row) {
      char label[16];
      std::snprintf(label, sizeof label, "0x%04Xh:", s * 512 + row * 16);
      out += label;
      for (int k = 0; k < 16; ++k) {
        char b[8];
        std::snprintf(b, sizeof b, "  %02x", (row * 16 + k) % 256);
        out += b;
      }
      out += "\r\n";
    }
  return out;
}

// Fills the address and count fields for a direct call and checks where the operation leaves the
// count radios.
class SingleOperations : public ScriptBench {
 protected:
  void Fields(bool logical, const char* lba, const char* block, const char* page, const char* partition,
              const char* sectors) {
    Page().CheckDlgButton(IDC_LOGICAL_ADDRESS, logical ? BST_CHECKED : BST_UNCHECKED);
    Page().CheckDlgButton(IDC_PBA, logical ? BST_UNCHECKED : BST_CHECKED);
    const std::pair<int, const char*> texts[] = {{IDC_LBA, lba},
                                                 {IDC_BLOCK, block},
                                                 {IDC_PAGE, page},
                                                 {IDC_PARTITION, partition},
                                                 {IDC_SECTORS_EDIT, sectors}};
    for (const auto& [id, text] : texts) Page().SetDlgItemText(id, text);
    // The operations turn the count radio to Sectors themselves.
    Page().CheckDlgButton(IDC_RANGE_SECTORS, BST_UNCHECKED);
    Page().CheckDlgButton(IDC_RANGE_PERCENT, BST_CHECKED);
    // Called by hand because setting a radio from code is not a click. It brings the edit fields
    // into the Percent state that the operation must then change.
    Page().OnRangePercentage();
  }
  // Checks the edit fields as well as the radios, so moving the radio without switching the fields
  // would fail.
  void ExpectSectorsRadio() {
    EXPECT_TRUE(Page().IsDlgButtonChecked(IDC_RANGE_SECTORS));
    EXPECT_FALSE(Page().IsDlgButtonChecked(IDC_RANGE_PERCENT));
    EXPECT_TRUE(ui->Enabled(IDC_SECTORS_EDIT));
    EXPECT_FALSE(ui->Enabled(IDC_PERCENT));
  }
};

TEST_F(SingleOperations, ReadSingleDumpsPhysicalOrLogicalSectors) {
  OpenDrive();
  // Writes four sectors in each address kind. The cases start at the second of them and read two,
  // so both sectors lie inside the written range.
  Run(Line("Write", "SEQN", false, 0, 90, 0, 0, "Sectros", "4") +
      Line("Write", "SEQN", true, 1000, 0, 0, 0, "Sectros", "4"));
  struct Case {
    bool logical;
    const char *lba, *block, *page, *partition;
    std::uint8_t opcode;
    // A block has 64 * 4 = 256 sectors, so block 90, page 0, partition 1 is sector 90 * 256 + 1 =
    // 23041.
    std::uint32_t first;
    std::string lines;
  } cases[] = {
      {false, "0", "90", "0", "1", 0xC4, 90 * 256 + 1,
       "Physical Address = Block(90) Page(0) Partition(1)\r\nTotal Sectors(2)\r\n"},
      {true, "1001", "0", "0", "0", 0x28, 1001, "Logical Block Address = LBA(1001)\r\nTotal Sectors(2)\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    Fields(c.logical, c.lba, c.block, c.page, c.partition, "2");
    Page().SetDlgItemText(IDC_INFO, "old text");
    Drive()->ClearTrace();
    platform::ui::MessageBoxScript boxes;
    Page().ReadSingle();
    EXPECT_EQ(boxes.Count(), 0u);
    // The whole text is compared, so "old text" must be gone. Sequence sectors all look alike, so
    // the dump can't tell a read from a neighbouring sector; the addresses checked below do.
    EXPECT_EQ(Info(), kReadHead + c.lines + SequenceDump(2));
    const auto reads = Sent({c.opcode});
    // Two sectors give two commands, one sector each, at consecutive addresses. The address is the
    // big-endian number at byte 2 of the command.
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(Be32At(reads[0].cdb, 2), c.first);
    EXPECT_EQ(Be32At(reads[1].cdb, 2), c.first + 1);
    ExpectSectorsRadio();
  }
}

// Each case breaks one rule, and the refusal must come before any command is sent and before the
// info box is touched.
TEST_F(SingleOperations, ReadSingleRefusesFieldsOutOfRangeBeforeSendingAnything) {
  OpenDrive();
  const std::string lastLba = std::to_string(Record().lastLba);
  const std::string pastLba = std::to_string(Record().lastLba + 1);
  // An empty block field gets the same refusal as 1024. Block 1023, page 63, partition 3 is sector
  // 1023 * 256 + 63 * 4 + 3 = 262143, the last one, so a count of 2 runs over the end although
  // each field is in range.
  struct Case {
    bool logical;
    std::string lba;
    const char *block, *page, *partition, *sectors;
    std::string box;
  } cases[] = {
      {false, "0", "1024", "0", "0", "1", "Block Range 0~1023"},
      {false, "0", "1", "64", "0", "1", "Page Range 0~63"},
      {false, "0", "1", "0", "4", "1", "Partition Range 0~3"},
      {false, "0", "", "0", "0", "1", "Block Range 0~1023"},
      {false, "0", "1", "0", "0", "257", "Sector count should be 1~256"},
      {false, "0", "1023", "63", "3", "2", "Sector Over Range"},
      {true, pastLba, "0", "0", "0", "1", "LBA Range 0~" + lastLba},
      {true, "0", "0", "0", "0", "257", "Sector count should be 1~256"},
      {true, lastLba, "0", "0", "0", "2", "LBA Over Range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    Fields(c.logical, c.lba.c_str(), c.block, c.page, c.partition, c.sectors);
    Page().SetDlgItemText(IDC_INFO, "old text");
    Drive()->ClearTrace();
    platform::ui::MessageBoxScript boxes;
    Page().ReadSingle();
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Records()[0].text, c.box);
    EXPECT_EQ(boxes.Records()[0].caption, "Info...");
    EXPECT_EQ(boxes.Records()[0].icon, static_cast<UINT>(MB_ICONERROR));
    EXPECT_TRUE(Drive()->trace().empty());
    EXPECT_EQ(Info(), "old text");
  }
  // The last sector of the flash and the last LBA are in range.
  for (bool logical : {false, true}) {
    // One pass uses the block, page and partition and the other the LBA, so the same call serves
    // both address kinds.
    Fields(logical, lastLba.c_str(), "1023", "63", "3", "1");
    platform::ui::MessageBoxScript boxes;
    Page().ReadSingle();
    EXPECT_EQ(boxes.Count(), 0u);
  }
}

TEST_F(SingleOperations, AFailedReadShowsItsErrorAfterTheLinesRead) {
  OpenDrive();
  struct Case {
    bool logical;
    std::uint8_t opcode;
    std::string tail;
  } cases[] = {
      {false, 0xC4, "Error Message\r\nRead Phisical Error !!"},
      {true, 0x28, "Error Message\r\nRead Logical Error !!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    emu::DriveFaults faults;
    emu::CommandFault fault;
    fault.opcode = c.opcode;
    // Lets the first matching command through and fails the second, so of three sectors one is
    // read, one fails and the third must not be tried.
    fault.skip = 1;
    fault.count = 1;
    fault.kind = emu::CommandFault::Kind::Transport;
    faults.commands.push_back(fault);
    Drive()->SetFaults(faults);
    Fields(c.logical, "10", "10", "0", "0", "3");
    Page().ReadSingle();
    const std::string info = Info();
    ASSERT_GE(info.size(), c.tail.size());
    EXPECT_EQ(info.substr(info.size() - c.tail.size()), c.tail);
    // The first sector's dump stands before the error; nothing is read after the failure.
    EXPECT_NE(info.find("Total Sectors(3)\r\n0x0000h:"), std::string::npos) << info;
    // 0x0200h would label the first row of the second sector, whose read failed.
    EXPECT_EQ(info.find("0x0200h:"), std::string::npos) << info;
    EXPECT_EQ(Sent({c.opcode}).size(), 2u);
    // Faults and trace are cleared so that the next case starts with a working drive and counts
    // its own commands.
    Drive()->SetFaults({});
    Drive()->ClearTrace();
  }
}

TEST_F(SingleOperations, WriteSingleOnlyStartsItsTextAndWritesNothing) {
  OpenDrive();
  Fields(false, "0", "5", "0", "0", "8");
  Page().SetDlgItemText(IDC_INFO, "old text");
  Drive()->ClearTrace();
  platform::ui::MessageBoxScript boxes;
  Page().WriteSingle();
  // The text is in the member but not yet in the info box, which still shows the old text.
  EXPECT_EQ(Page().m_infoText, "\r\nWrite" + std::string(74, '-') + "\r\n");
  EXPECT_EQ(Info(), "old text");
  EXPECT_EQ(boxes.Count(), 0u);
  EXPECT_TRUE(Drive()->trace().empty());
  ExpectSectorsRadio();
}

TEST_F(SingleOperations, EraseAllBlocksAsksThenChecksTheFieldsAndErasesNothing) {
  OpenDrive();
  // Block 2000 is out of range in the first two cases. Answering No must end the call before the
  // fields are checked, so the range box appears only after Yes. With a valid block the question
  // is the only box, and still no command is sent.
  struct Case {
    int answer;
    const char* block;
    std::vector<std::string> boxes;
  } cases[] = {
      {IDNO, "2000", {"This function will erase all block!!\n Are you sure?"}},
      {IDYES, "2000", {"This function will erase all block!!\n Are you sure?", "Block Range 0~1023"}},
      {IDYES, "12", {"This function will erase all block!!\n Are you sure?"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    Fields(false, "0", c.block, "0", "0", "1");
    Drive()->ClearTrace();
    platform::ui::MessageBoxScript boxes({c.answer});
    Page().EraseAllBlocks();
    std::vector<std::string> texts;
    for (const auto& r : boxes.Records()) texts.push_back(r.text);
    // Comparing the whole list fixes the order and the number of boxes as well as their texts.
    EXPECT_EQ(texts, c.boxes);
    // Stops the test if no box was shown, as the next lines read the first record.
    ASSERT_FALSE(boxes.Records().empty());
    EXPECT_EQ(boxes.Records()[0].caption, "Info...");
    EXPECT_EQ(boxes.Records()[0].buttons, static_cast<UINT>(MB_YESNO));
    EXPECT_TRUE(Drive()->trace().empty());
  }
}

}  // namespace
}  // namespace fptest
