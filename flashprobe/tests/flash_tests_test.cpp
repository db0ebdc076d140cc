// The erase, read, write and read-write tests run from scripts on an emulated produced drive:
// the commands each sends, as worked out by hand, and the flash content afterwards.
#include <gtest/gtest.h>

#include "flashprobe/res/resource.h"
#include "flashprobe/tests/support/script_bench.h"
#include "platform/ui/test_driver.h"
#include "testing/source_dir.h"

namespace fptest {
namespace {

// Feeds script lines to the page, then checks the information text Run hands back, the commands
// the emulated drive recorded and in places the flash itself. A test opens a drive, builds its
// script with Line, runs it and picks commands out of the trace by opcode with Sent. Logical
// transfers show as 2A (write) and 28 (read), physical ones as C3 and C4, erases as C5. Transfers
// carry the start sector big-endian from CDB byte 2 and the count from byte 7; C5 has its block at
// byte 4. Where no flash part is named, addresses are worked out with 4 sectors a page and 64
// pages a block.
class FlashTests : public ScriptBench {};

TEST_F(FlashTests, LogicalWriteOf300SectorsGoesOutAs128And128And44) {
  OpenDrive();
  const std::string info = Run(Line("Write", "SEQN", true, 1000, 0, 0, 0, "Sectros", "300"));
  auto writes = Sent({0x2A});
  // The loop below indexes three entries, so a wrong count has to end the test here.
  ASSERT_EQ(writes.size(), 3u) << info;
  const std::uint32_t lbas[3] = {1000, 1128, 1256};
  const std::uint16_t counts[3] = {128, 128, 44};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Be32At(writes[i].cdb, 2), lbas[i]);
    EXPECT_EQ(Be16At(writes[i].cdb, 7), counts[i]);
    ASSERT_EQ(writes[i].data.size(), counts[i] * 512u);
    // The sequence is the byte offset modulo 256 and starts at 0 again in each command, so a
    // 512-byte sector holds 00 to FF twice.
    for (std::size_t k = 0; k < writes[i].data.size(); ++k) ASSERT_EQ(writes[i].data[k], k % 256) << k;
  }
  // c x 99 x 128 / 300 for c = 0, 1; none for the last command.
  EXPECT_EQ(Page().ProgressShown(), (std::vector<int>{0, 42}));
  EXPECT_NE(info.find("WRITE----"), std::string::npos);
  EXPECT_NE(info.find("Sequence Pattern\r\nLogical Block Address = LBA(1000)\r\nTotal LBA(300)\r\n-->Pass\r\n"
                      "Write Operation Done"),
            std::string::npos)
      << info;
  EXPECT_EQ(ui->Text(IDC_PROGRESS), "100");
  EXPECT_EQ(ui->Text(IDC_EXECUTION), "Execution");
}

TEST_F(FlashTests, PhysicalWriteSplitsIntoHeadPagesAndTail) {
  // 8 sectors a page: from partition 3 of block 10, page 1, 20 sectors are 5, one page of 8, then 7.
  OpenDrive({{"flashPart", "QV29G16G08MLA"}}, "0x34170100");
  // The sector numbers below rest on this geometry; a part record with other values stops the test
  // before they are used.
  ASSERT_EQ(Record().sectorsPerPage, 8);
  ASSERT_EQ(Record().pagesPerBlock, 128);
  const std::string info = Run(Line("Write", "55AA", false, 0, 10, 1, 3, "Sectros", "20"));
  // (10 x 128 + 1) x 8 + 3 = 10251. Five sectors reach the page boundary at 10256 = 1282 x 8, the
  // whole page runs to 10263, and the last seven start at 10264.
  const std::uint32_t first = (10 * 128 + 1) * 8 + 3;
  auto writes = Sent({0xC3});
  ASSERT_EQ(writes.size(), 3u) << info;
  const std::uint32_t at[3] = {first, first + 5, first + 13};
  const std::uint16_t n[3] = {5, 8, 7};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Be32At(writes[i].cdb, 2), at[i]);
    EXPECT_EQ(writes[i].cdb[6], 6);
    EXPECT_EQ(Be16At(writes[i].cdb, 7), n[i]);
  }
  EXPECT_NE(info.find("Fixed Pattern(0x55AA)\r\nPhysical Address = Block(10) Page(1) Partition(3)\r\nTotal Sectors(20)\r\n-->Pass"),
            std::string::npos)
      << info;
  // The flash holds the pattern in exactly those sectors, as a reader of the state file of its own
  // finds them.
  const std::string script = (qvtest::SourceDir(__FILE__, 2) / "flashprobe/tests/support/read_nand.py").string();
  // Reads 22 sectors from one before the range, so that a write spilling over either end shows up
  // as well.
  const std::string command = "python3 '" + script + "' '" + Drive()->stateFolder() + "/nand.img' 4096 " +
                              std::to_string(first - 1) + " 22";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string hex;
  char buf[4096];
  // The pipe is read to its end before pclose, which then gives the script's exit status. The n of
  // this loop hides the array of counts above.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) hex.append(buf, n);
  ASSERT_EQ(pclose(p), 0) << command;
  // The script prints two hex digits a byte, so a sector of 512 bytes is 1,024 characters.
  ASSERT_EQ(hex.size(), 22u * 1024);
  // The neighbour sectors on both sides must still read FF, the erased state.
  std::string expected = std::string(1024, 'f');
  // The pattern is two bytes long, so it stands 256 times in a sector and 20 x 256 times in the
  // range.
  for (int i = 0; i < 20 * 256; ++i) expected += "55aa";
  expected += std::string(1024, 'f');
  EXPECT_EQ(hex, expected);
}

// Short ranges are compared command by command through the c5 list. The long ones leave that list
// empty and are checked by their number of erases and by block numbers counting up from 0.
TEST_F(FlashTests, EraseCountsBlocksWithOneC5ForEachFourSectorsOfAPage) {
  struct Case {
    const char* what;
    json part;
    std::string chip;
    std::string line;
    std::vector<std::pair<int, int>> c5;  // block, sub-code
  } cases[] = {
      {"8 sectors a page: two C5 a block", {{"flashPart", "QV29G16G08MLA"}}, "0x34170100",
       Line("Erase", "5AA5", false, 0, 20, 0, 0, "Sectros", "2"), {{20, 0}, {20, 4}, {21, 0}, {21, 4}}},
      {"All starts at block 0", json::object(), "0x31850801", Line("Erase", "5AA5", false, 0, 7, 0, 0, "All", ""), {}},
      {"Percent 50 of 1,024 blocks", json::object(), "0x31850801",
       Line("Erase", "5AA5", false, 0, 0, 0, 0, "Percent", "50"), {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    OpenDrive(c.part, c.chip);
    const std::string info = Run(c.line);
    auto erases = Sent({0xC5});
    EXPECT_NE(info.find("-->Pass\r\nErase Done"), std::string::npos) << info;
    // A filled list fixes block and sub-code of each C5 in order: with 8 sectors a page, a block
    // takes sub-code 0 and then 4 before the next block starts.
    if (!c.c5.empty()) {
      ASSERT_EQ(erases.size(), c.c5.size());
      for (std::size_t i = 0; i < erases.size(); ++i) {
        EXPECT_EQ(Be16At(erases[i].cdb, 4), c.c5[i].first);
        EXPECT_EQ(erases[i].cdb[1], c.c5[i].second);
      }
      continue;
    }
    // The expected count hangs on the word Percent in the case's label, so rewording a label can
    // change what is checked.
    const std::size_t expected = std::string(c.what).find("Percent") != std::string::npos ? 511 : 1024;
    ASSERT_EQ(erases.size(), expected);
    // The block number must equal the command's index. For All this shows that the block 7 given
    // in its line is not used as the start.
    for (std::size_t i = 0; i < erases.size(); ++i) ASSERT_EQ(Be16At(erases[i].cdb, 4), i);
  }
}

// Bytes of the pattern file as a refill at `position` lays them into 64 KB.
std::vector<std::uint8_t> Refilled(const std::vector<std::uint8_t>& file, std::size_t& position) {
  std::vector<std::uint8_t> out;
  // A file below 64 KB starts from its first byte at each refill and leaves position alone. With 3
  // bytes the last one laid down is file[65535 % 3] = file[0], and the next refill begins with
  // file[0] again. The file must not be empty, as its size is the divisor.
  if (file.size() < 65536) {
    while (out.size() < 65536) out.push_back(file[out.size() % file.size()]);
    return out;
  }
  while (out.size() < 65536) {
    out.push_back(file[position]);
    // The position carries over to the next refill: with 100,000 bytes it is 65,536 after the
    // first and 131,072 - 100,000 = 31,072 after the second. A file of exactly 65,536 bytes comes
    // back to 0.
    position = (position + 1) % file.size();
  }
  return out;
}

TEST_F(FlashTests, PatternFilesRepeatShortAndWrapLong) {
  for (std::size_t size : {std::size_t(3), std::size_t(100000)}) {
    SCOPED_TRACE(size);
    OpenDrive();
    std::vector<std::uint8_t> file(size);
    // The i / 256 term makes neighbouring runs of 256 bytes differ by one; i * 131 alone would
    // repeat every 256 bytes and hide a shift of that size.
    for (std::size_t i = 0; i < size; ++i) file[i] = static_cast<std::uint8_t>((i * 131 + i / 256) & 0xFF);
    const auto path = work / "pattern_test.bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(file.data(), 1, file.size(), f);
    // Closing flushes the bytes to disk, which must happen before the page opens the file during
    // Run.
    std::fclose(f);
    Page().SetDlgItemText(IDC_PATTERN_FILE, path.c_str());
    // Three full chunks: buffers from offsets 0, 65,536 (then 31,072 from the start), 31,072.
    const std::string info = Run(Line("Write", "FILE", true, 0, 0, 0, 0, "Sectros", "384"));
    auto writes = Sent({0x2A});
    ASSERT_EQ(writes.size(), 3u) << info;
    std::size_t position = 0;
    // Refilled moves position on, so the commands have to be compared in the order they were sent.
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two buffers of 64 KB.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(writes[i].data == Refilled(file, position)) << "command " << i;
    EXPECT_NE(info.find("Load File\r\n"), std::string::npos);
  }
}

TEST_F(FlashTests, ModeTwoWritesPagesBackwardsAndReadsThemForwards) {
  OpenDrive();
  // From partition 1 of block 20, page 0: a head of 3 sectors, then three whole pages, no tail.
  const std::string info = Run(Line("RW2Test", "A55A", false, 0, 20, 0, 1, "Sectros", "15"));
  std::vector<std::uint32_t> writes, reads;
  int erases = 0;
  for (const auto& e : Drive()->trace()) {
    // Trace entries can come without a command block, and cdb[0] would then be out of range.
    if (e.cdb.empty()) continue;
    if (e.cdb[0] == 0xC3) writes.push_back(Be32At(e.cdb, 2));
    if (e.cdb[0] == 0xC4) reads.push_back(Be32At(e.cdb, 2));
    if (e.cdb[0] == 0xC5) {
      ++erases;
      EXPECT_EQ(Be16At(e.cdb, 4), 20);
    }
  }
  const std::uint32_t p0 = 20 * 64 * 4;
  // The block starts at sector 20 x 64 x 4 = 5120. The whole pages go out from the last, 5132,
  // down to 5124, and the head at 5121 follows them; the read pass takes the same four pieces in
  // ascending order.
  EXPECT_EQ(writes, (std::vector<std::uint32_t>{p0 + 12, p0 + 8, p0 + 4, p0 + 1}));
  EXPECT_EQ(reads, (std::vector<std::uint32_t>{p0 + 1, p0 + 4, p0 + 8, p0 + 12}));
  // The range ends at sector 15 of block 20, so a single erase before the four writes covers it.
  EXPECT_EQ(erases, 1);
  EXPECT_EQ(Page().ProgressShown(), (std::vector<int>{16, 33, 50, 50, 66, 82}));
  EXPECT_NE(info.find("\r\n-->Pass\r\nRWTest Done"), std::string::npos) << info;
}

TEST_F(FlashTests, ThreeDifferingBytesGiveSixLinesAndNoGo) {
  // Sector 1 of the middle page (block 20, page 1) reads three bytes flipped.
  const std::uint32_t x = (20 * 64 + 1) * 4 + 1;
  json flips = json::array();
  // Bytes 0 and 511 are the two ends of a sector and 100 lies inside, so a compare that stops
  // short at either end is noticed. Flipping bit 0 turns the written 00 into 01.
  for (int b : {0, 100, 511}) flips.push_back({{"where", "flash"}, {"address", x}, {"byte", b}, {"bit", 0}});
  OpenDrive({{"faults", {{"flips", flips}}}});
  // Six sectors from partition 3 of page 0 split into 1 for the head, the 4 of page 1 and 1 for
  // the tail, which puts the faulty sector in the whole page.
  const std::string info = Run(Line("RW1Test", "0000", false, 0, 20, 0, 3, "Sectros", "6"));
  auto count = [&](const std::string& what) {
    int n = 0;
    for (std::size_t at = info.find(what); at != std::string::npos; at = info.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Compare PBA Block(20) Page(1) Partition(1) Byte("), 3) << info;
  // Two lines for each of the three bytes carry the values, while the search above finds the
  // sector's full place in three.
  EXPECT_EQ(count("Value Read(01) Value Expected(00) Error \r\n"), 6);
  EXPECT_NE(info.find("Byte(100) Value Read(01)"), std::string::npos);
  EXPECT_NE(info.find("\r\n-->NoGo\r\nRWTest Done"), std::string::npos);
  // Differing data ends in NoGo and is not reported as a failed function.
  EXPECT_EQ(ui->Text(IDC_INFO).find("Error Message"), std::string::npos);
}

TEST_F(FlashTests, EccCheckReadsOneSectorAndOneStatusPerCommand) {
  OpenDrive();
  // The range is exactly one page, which the modes read with a single command when no ECC check is
  // asked for by the closing false, true.
  Run(Line("RW1Test", "SEQN", false, 0, 30, 2, 0, "Sectros", "4", false, true));
  std::vector<int> order;
  for (const auto& e : Sent({0xC4, 0xC0})) {
    if (e.cdb[0] == 0xC4) {
      EXPECT_EQ(Be16At(e.cdb, 7), 1);
      // Reads are noted as the sector's offset from the start, (30 x 64 + 2) x 4 = 7688, and
      // status reads as -1, so one list shows how the two kinds alternate.
      order.push_back(static_cast<int>(Be32At(e.cdb, 2) - (30 * 64 + 2) * 4));
    } else {
      EXPECT_EQ(Be16At(e.cdb, 2), 0x7000);
      order.push_back(-1);
    }
  }
  EXPECT_EQ(order, (std::vector<int>{0, -1, 1, -1, 2, -1, 3, -1}));
}

TEST_F(FlashTests, LogicalReadWriteOf200SectorsUsesTwoCommandsEachWay) {
  OpenDrive();
  const std::string info = Run(Line("RWTest", "SEQN", true, 500, 0, 0, 0, "Sectros", "200"));
  std::vector<std::pair<int, int>> order;
  for (const auto& e : Sent({0x28, 0x2A})) order.push_back({e.cdb[0], Be16At(e.cdb, 7)});
  // 200 sectors split into 128 and 72, and the whole write pass comes before the first read.
  EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{0x2A, 128}, {0x2A, 72}, {0x28, 128}, {0x28, 72}}));
  EXPECT_EQ(Page().ProgressShown(), (std::vector<int>{0, 50}));
  EXPECT_NE(info.find("-->Pass\r\nRWTest Done"), std::string::npos) << info;
}

TEST_F(FlashTests, LongPatternFilesCompareWhatEachPieceWasWrittenWith) {
  // 100,000 bytes: every refill gives another 64 KB, so each piece of the write pass gets its own
  // data; the read pass must compare each with the data it was written with.
  OpenDrive();
  std::vector<std::uint8_t> file(100000);
  // The i / 512 term sets each sector of the file one apart from the sector before it. The file
  // has fewer than 256 sectors, so no two of them are alike and data from a wrong place cannot
  // match.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>((i * 7 + i / 512) & 0xFF);
  const auto path = work / "long.bin";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  Page().SetDlgItemText(IDC_PATTERN_FILE, path.c_str());
  // The ranges cover different splits: a head of 2 and three pages across the boundary of blocks
  // 60 and 61; 3, two pages and 2 in block 62; a lone piece of 3 in block 63; and 128, 128 and 44
  // logical sectors. The physical ranges share no block, so block 60 still holds the first test's
  // data at the end.
  const std::string script = Line("RW1Test", "FILE", false, 0, 60, 63, 2, "Sectros", "14") +
                             Line("RW2Test", "FILE", false, 0, 62, 1, 1, "Sectros", "13") +
                             Line("RW3Test", "FILE", false, 0, 63, 5, 0, "Sectros", "3") +
                             Line("RWTest", "FILE", true, 3000, 0, 0, 0, "Sectros", "300");
  const std::string info = Run(script);
  std::size_t passes = 0;
  for (std::size_t at = info.find("-->Pass"); at != std::string::npos; at = info.find("-->Pass", at + 1)) ++passes;
  EXPECT_EQ(passes, 4u) << info;
  EXPECT_EQ(info.find("NoGo"), std::string::npos);
  // The RW1Test's first piece (2 sectors at block 60, page 63, partition 2) holds the file's start.
  std::vector<std::uint8_t> sector(512);
  // Reads the emulated flash directly, without the page's own read pass, so an error that writing
  // and reading have in common would still show.
  ASSERT_EQ(Drive()->nand().Read((60 * 64 + 63) * 4 + 2, 1, sector.data()), emu::Nand::Status::Ok);
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), file.begin()));
}

TEST_F(FlashTests, ReadWriteErasesOnlyTheRangesBlocksInTheirOrder) {
  struct Case {
    const char* what;
    std::string line;
    std::vector<std::string> order;  // E<block> for C5, W<sector offset from block 70> for C3
  } cases[] = {
      {"mode 0 ending at a block boundary", Line("RWTest", "5AA5", false, 0, 70, 62, 0, "Sectros", "8"),
       {"E70", "W248", "W252"}},
      {"mode 1 over two blocks erases the second just before its first piece",
       Line("RW1Test", "5AA5", false, 0, 70, 63, 1, "Sectros", "7"), {"E70", "W253", "E71", "W256"}},
      {"mode 3 writes the head twice, each time after an erase", Line("RW3Test", "5AA5", false, 0, 70, 10, 1, "Sectros", "2"),
       {"E70", "W41", "E70", "W41"}},
  };
  OpenDrive();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One drive serves the three cases, so commands of the case before have to be dropped first.
    Drive()->ClearTrace();
    const std::string info = Run(c.line);
    std::vector<std::string> order;
    for (const auto& e : Sent({0xC3, 0xC5}))
      order.push_back(e.cdb[0] == 0xC5 ? "E" + std::to_string(Be16At(e.cdb, 4))
                                       : "W" + std::to_string(Be32At(e.cdb, 2) - 70 * 256));
    EXPECT_EQ(order, c.order) << info;
    EXPECT_NE(info.rfind("-->Pass"), std::string::npos);
  }
}

TEST_F(FlashTests, Mode3SecondSweepRefusedByTheDriveFailsTheTest) {
  // Head page 10 (3 sectors) and middle pages 11 and 12 in block 70: the second middle sweep
  // programs page 11 again without an erase, which the flash refuses.
  OpenDrive();
  const std::string info = Run(Line("RW3Test", "5AA5", false, 0, 70, 10, 1, "Sectros", "11"));
  // (70 x 64 + 11) x 4 = 17964 is the first sector of page 11. The text is matched letter for
  // letter, spelling included.
  EXPECT_NE(info.find("Write Physical ABS Patition(" + std::to_string((70 * 64 + 11) * 4) + ") Fail "),
            std::string::npos)
      << info;
  EXPECT_EQ(info.find("-->Pass"), std::string::npos) << info;
  const std::string tail = "Error Message\r\nRWTest Function Fail !!";
  // The sizes are unsigned: with a shorter text the subtraction below would wrap round and substr
  // would throw.
  ASSERT_GE(info.size(), tail.size());
  EXPECT_EQ(info.substr(info.size() - tail.size()), tail);
  EXPECT_TRUE(Sent({0x28, 0xC4}).empty()) << "no read pass after a failed write";
}

TEST_F(FlashTests, CompareLinesNameTheSectorsPlace) {
  // LBA 700 reads with one flipped bit: 256 sectors a block, so block 2, page (700 - 512) / 4 = 47.
  // Flash sector (80 x 64 + 5) x 4 + 3 reads flipped too and shows the ECC error; it lies in the
  // middle page of an RW1Test that starts with page 4 as its head.
  const std::uint32_t x = (80 * 64 + 5) * 4 + 3;
  OpenDrive({{"faults",
              {{"flips", json::array({{{"where", "lba"}, {"address", 700}, {"byte", 9}, {"bit", 1}},
                                      {{"where", "flash"}, {"address", x}, {"byte", 0}, {"bit", 7}}})}}}});
  // The first range, LBA 650 to 749, takes in 700. The second is page 4 as head and page 5 whole,
  // with the faulty sector as the last of page 5.
  const std::string info = Run(Line("RWTest", "0000", true, 650, 0, 0, 0, "Sectros", "100") +
                               Line("RW1Test", "0000", false, 0, 80, 4, 0, "Sectros", "8", false, true));
  EXPECT_NE(info.find("Compare LBA(700) Error Physical Block(2) Page(47) Partition(0)\r\n"), std::string::npos) << info;
  // The ECC line has no line break of its own, so the compare line follows it directly. Bit 7
  // flipped in a 00 byte reads as 80.
  EXPECT_NE(info.find("Compare Physical Block(80) Page(5) Partition(3) ECCCompare PBA Block(80) Page(5) Partition(3) "
                      "Byte(0) Value Read(80) Value Expected(00) Error \r\n"),
            std::string::npos)
      << info;
  EXPECT_EQ(info.find("-->Pass"), std::string::npos);
}

TEST_F(FlashTests, CompareLineNamesABlockAbove255AsOneNumber) {
  // LBA 76850 lies in block 300 (256 sectors a block): window bytes 145-147 read 00 01 2C, whose
  // sum would be 45. Page (76850 - 76800) / 4 = 12, partition 76850 mod 4 = 2.
  OpenDrive({{"faults", {{"flips", json::array({{{"where", "lba"}, {"address", 76850}, {"byte", 3}, {"bit", 0}}})}}}});
  // Sectors 76840 to 76859 lie wholly in block 300, which starts at 300 x 256 = 76800.
  const std::string info = Run(Line("RWTest", "0000", true, 76840, 0, 0, 0, "Sectros", "20"));
  EXPECT_NE(info.find("Compare LBA(76850) Error Physical Block(300) Page(12) Partition(2)\r\n"), std::string::npos)
      << info;
}

TEST_F(FlashTests, ReadDumpsEachSectorWithItsOffset) {
  OpenDrive();
  Run(Line("Write", "SEQN", false, 0, 90, 0, 0, "Sectros", "4"));
  // Emptying the box keeps the text of the Write out of what is searched below.
  Page().SetDlgItemText(IDC_INFO, "");
  const std::string info = Run(Line("Read", "5AA5", false, 0, 90, 0, 1, "Sectros", "2"));
  // Offsets run on from sector to sector: the second starts at 0x0200 = 512, where the sequence
  // begins at 00 again, and the last row of two sectors is 1024 - 16 = 0x03F0.
  std::string row = "0x0200h:";
  for (int k = 0; k < 16; ++k) {
    char b[8];
    std::snprintf(b, sizeof b, "  %02x", k);
    row += b;
  }
  EXPECT_NE(info.find("\r\nREAD-----"), std::string::npos);
  EXPECT_NE(info.find("Physical Address = Block(90) Page(0) Partition(1)\r\nTotal Sectors(2)\r\n0x0000h:  00  01"),
            std::string::npos)
      << info;
  EXPECT_NE(info.find(row + "\r\n"), std::string::npos);
  EXPECT_NE(info.find("0x03F0h:  f0  f1  f2  f3  f4  f5  f6  f7  f8  f9  fa  fb  fc  fd  fe  ff\r\n-->Pass\r\nRead Operation Done"),
            std::string::npos);
  auto reads = Sent({0xC4});
  // Both sectors lie in the same page and are still read by one command each; the second is
  // partition 2, at 90 x 256 + 2.
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(Be32At(reads[1].cdb, 2), 90u * 256 + 2);
}

}  // namespace
}  // namespace fptest
