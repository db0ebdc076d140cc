// The port worker's LLF step: the parameter page it builds, the engine it picks by type, and the
// results and error codes it leaves in the port record, against emulated drives.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "singlechip/llf/tests/support/llf_line.h"
#include "singlechip/llf/tests/support/nand_reader.h"
#include "singlechip/port_llf.h"

namespace llftest {
namespace {

// The record starts value-initialised, so a test begins with error code 0; a code already set
// makes RunPortLlf skip its work. The 2048 blocks per chip fit LF2G08SLP, and the tests that
// format LF1G08SLC overwrite the field with 1024.
PORT_RECORD_V1 Port(HANDLE handle, DWORD engineType, DWORD chips) {
  PORT_RECORD_V1 port{};
  port.handle = handle;
  port.engineType = engineType;
  port.chipCount = chips;
  port.blocksPerChip = 2048;
  return port;
}

PORT_LLF_SETTINGS Settings(std::vector<BYTE> entry) {
  PORT_LLF_SETTINGS s;
  // The count has to be taken before the move below empties the vector, or it would no longer be
  // the entry's length.
  s.maxValueCount = static_cast<int>(entry.size());
  s.entryValues = std::move(entry);
  return s;
}

TEST(PortLlf, ParameterPageFromEntryAndSettings) {
  PORT_RECORD_V1 port = Port(nullptr, 1, 2);
  port.blocksPerChip = 4096;
  port.interleave = 1;
  // Nineteen values against a count of 17: indices 0 to 16 may reach the page, 17 and 18 may not.
  // Most values equal index + 1, which would show a shifted copy; those at 12, 13 and 15 are
  // replaced through the settings below.
  PORT_LLF_SETTINGS s = Settings({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x12, 0x34, 15, 0x11, 17, 0x20, 0x01});
  s.maxValueCount = 17;  // only the list's largest value count is taken
  s.spareAreaMode = "Manual Set";
  s.spareAreaPercent = 2;
  s.forceNormalSpeed = true;
  s.hardwareWriteProtect = true;
  s.lowEnd = true;
  s.commonValues = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4};
  s.versionValues[0] = 0x56;
  s.versionValues[1] = 0x78;
  LLF_PARAMETER_PAGE page;
  BuildLlfParameterPage(port, s, &page);
  const BYTE* p = page.bytes;
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(p[11], 12);
  // 4096 blocks at 2 %: 40 x 2 = 0x0050, big-endian.
  EXPECT_EQ(p[12], 0x00);
  // The percentage is taken in whole steps: 4096 / 100 is cut to 40 before it is doubled, giving
  // 80 = 0x50. Multiplying first would give 81 = 0x51, so this byte tells the two orders apart.
  EXPECT_EQ(p[13], 0x50);
  EXPECT_EQ(p[15], 0x0C) << "normal speed forced on a kind with bit 0x10";
  EXPECT_EQ(p[16], 17);
  EXPECT_EQ(p[17], 0xFF) << "beyond the list's value count";
  // Index 18 lies past the value count and starts from 0xFF, so OR-ing in 0x10 leaves no visible
  // trace here. The second build below, which starts this byte from 0x87, is the one that shows
  // the bit.
  EXPECT_EQ(p[18], 0xFF | 0x10);
  EXPECT_EQ(p[96], 0xA0);
  // The five common values go to bytes 96 to 100, so 0xA3 would belong here; the write-protect
  // setting replaces it with 1.
  EXPECT_EQ(p[99], 1) << "hardware write protect";
  EXPECT_EQ(p[100], 0xA4);
  // Five common values end at byte 100, and the rest of the range keeps its 0xFF fill.
  EXPECT_EQ(p[101], 0xFF);
  EXPECT_EQ(p[128], 0x56);
  EXPECT_EQ(p[129], 0x78);
  EXPECT_EQ(p[508], 0xA5);
  // Byte 509 carries the port's interleave, which ManualSetFreeBlockCap reads back from the page.
  EXPECT_EQ(p[509], 1);
  EXPECT_EQ(p[510], 0x5A);
  EXPECT_EQ(p[511], 2);

  s.mode384M = true;
  s.spareAreaMode = "Max. Size";
  // The page is rebuilt in place and p still points at its bytes, so the checks below read the new
  // content. "Max. Size" puts zero in bytes 12 and 13 although the percentage is still 2.
  BuildLlfParameterPage(port, s, &page);
  EXPECT_EQ(p[12], 0);
  EXPECT_EQ(p[13], 0);
  EXPECT_EQ(p[17], 0x04);
  EXPECT_EQ(p[18], 0x87 | 0x10);
}

// The scan choice travels as a character, not a number: the text "3" becomes '3'. A percentage
// above 100 is cut to 100, and the two flags expected false were not touched here, so they rest on
// the configuration's own defaults.
TEST(PortLlf, SettingsFromTheConfiguration) {
  PRODUCTION_CONFIG_V1 config;
  std::strcpy(config.physcanText, "3");
  config.rsaList = "Manual Set";
  config.spareArea = 250;  // hand-edited beyond the dialog's range
  config.bin2 = 1;
  config.mode384M = 1;
  config.rebuildLevel = "Low End";
  // The count goes with the two sizes filled in below, and the resulting list is expected to hold
  // exactly those two.
  config.gradingCount = 2;
  config.gradingSizes[0] = "64";
  config.gradingSizes[1] = "128";
  PORT_LLF_SETTINGS s = LlfSettingsFromConfig(config);
  EXPECT_EQ(s.physicalScan, '3');
  EXPECT_EQ(s.spareAreaMode, "Manual Set");
  EXPECT_EQ(s.spareAreaPercent, 100);
  EXPECT_TRUE(s.bin2);
  EXPECT_TRUE(s.mode384M);
  EXPECT_TRUE(s.lowEnd);
  EXPECT_FALSE(s.preScanOnly);
  EXPECT_FALSE(s.hardwareWriteProtect);
  EXPECT_EQ(s.gradingSizes, (std::vector<std::string>{"64", "128"}));
}

TEST(PortLlf, ManualSetFreeBlockCap) {
  struct Row {
    BYTE interleave, byte11;
    int percent;
    WORD cap;
  };
  // The expected caps fit 1023 less 10 blocks per percent: 1023 - 2 x 10 = 1003. Interleave
  // doubles the step, 1023 - 2 x 20 = 983, unless byte 11 is 1, which brings it back to 1003. Zero
  // percent leaves the full 1023.
  const Row rows[] = {{0, 0, 2, 1003}, {1, 0, 2, 983}, {1, 1, 2, 1003}, {0, 0, 0, 1023}};
  for (const Row& row : rows) {
    LLF_PARAMETER_PAGE page;
    // With the rest of the page at 0xFF, the cap can be put down to bytes 509 and 11 and the
    // percentage alone.
    std::memset(page.bytes, 0xFF, sizeof page.bytes);
    page.bytes[509] = row.interleave;
    page.bytes[11] = row.byte11;
    EXPECT_EQ(ManualSetFreeBlockCap(page, row.percent), row.cap) << int(row.interleave) << " " << row.percent;
  }
}

// The null handle fits both cases, since neither is meant to get as far as the drive. A stop gives
// -1 and sets no error; an earlier error gives -2 and keeps its code, so the first cause is what
// the port goes on reporting.
TEST(PortLlf, StopAndEarlierFailureSkipTheStep) {
  PORT_RECORD_V1 port = Port(nullptr, 0, 1);
  EXPECT_EQ(RunPortLlf(&port, Settings({}), true), -1);
  EXPECT_EQ(port.eraseResult, -1);
  EXPECT_EQ(port.llfResult, -1);
  EXPECT_EQ(port.errorCode, 0u);
  // The same record is used again, so the -2 checks also show that the -1 results of the first
  // call are overwritten.
  port.errorCode = 5;
  EXPECT_EQ(RunPortLlf(&port, Settings({}), false), -2);
  EXPECT_EQ(port.eraseResult, -2);
  EXPECT_EQ(port.llfResult, -2);
  EXPECT_EQ(port.errorCode, 5u);
}

// Two LF2G08SLP chips, flash kind 4 on the type-0 engine.
const std::vector<BYTE> kType0Entry = {0xEC, 0xDA, 0x10, 0x95, 0xFF, 1, 0x08, 0x00, 11, 64, 6, 0, 0, 20, 0x21, 4, 1};

TEST(PortLlf, Type0EngineFormatsAndMapsItsErrors) {
  {
    // Factory-bad numbers run on across the chips: with 2048 blocks each, 2048 + 9 is block 9 of
    // the second chip. Each chip thus has one bad block.
    LlfLine line(nlohmann::json{{"flashPart", "LF2G08SLP"}, {"flashCount", 2}, {"factoryBad", {7, 2048 + 9}}});
    PORT_RECORD_V1 port = Port(line.handle(), 0, 2);
    // Both passes share the drive, so the '2' pass erases and formats one that already carries the
    // format of the '0' pass.
    for (char scan : {'0', '2'}) {
      SCOPED_TRACE(scan);
      PORT_LLF_SETTINGS s = Settings(kType0Entry);
      s.physicalScan = scan;
      // The scan character shifts the pattern: byte 0 is 48 in the '0' pass and 50 in the '2'
      // pass. A parameter block left over from the first pass would therefore fail the comparison
      // in the second.
      for (std::size_t i = 0; i < s.paramBlock.size(); ++i) s.paramBlock[i] = static_cast<BYTE>(i * 7 + scan);
      EXPECT_EQ(RunPortLlf(&port, s, false), 0);
      EXPECT_EQ(port.eraseResult, 0);
      EXPECT_EQ(port.llfResult, 0);
      EXPECT_EQ(port.errorCode, 0u);
      // The engine's last write leaves the program's parameter block in info sector 1.
      BYTE sector[512] = {};
      // A failed read has to end the test here, or the comparison would run on the zero-filled
      // buffer.
      ASSERT_TRUE(LlfPassThrough(line.handle(), 1, 0, 0xD4, sizeof sector, sector, TRUE, 0, 0, 0));
      EXPECT_EQ(std::memcmp(sector, s.paramBlock.data(), sizeof sector), 0);
    }
  }
  // The page claims two chips where one answers: the engine's result 2 is error 4.
  LlfLine line(nlohmann::json{{"flashPart", "LF2G08SLP"}, {"flashCount", 1}});
  PORT_RECORD_V1 port = Port(line.handle(), 0, 2);
  EXPECT_EQ(RunPortLlf(&port, Settings(kType0Entry), false), 2);
  // The erase step has already passed when the engine finds the missing chip, so its result stays
  // 0 and only the LLF result carries the 2.
  EXPECT_EQ(port.eraseResult, 0);
  EXPECT_EQ(port.llfResult, 2);
  EXPECT_EQ(port.errorCode, 4u);
}

// LF2G08SLP, two planes, 40 reserved blocks, flash kind 12 on the type-1 engine.
const std::vector<BYTE> kType1Entry = {0xEC, 0xDA, 0x10, 0x95, 0xFF, 2, 0x08, 0x00, 11, 64,
                                       6,    0,    0,    40,   0x21, 12, 1,    0,    0};

TEST(PortLlf, Type1EngineFormatsAfterEachErase) {
  LlfLine line(nlohmann::json{{"flashPart", "LF2G08SLP"}, {"factoryBad", {3, 1500}}});
  {
    // Erasing the good blocks needs the table of an earlier format: a blank drive has none.
    PORT_RECORD_V1 port = Port(line.handle(), 1, 1);
    PORT_LLF_SETTINGS s = Settings(kType1Entry);
    s.physicalScan = '3';
    // The return value follows the LLF result, not the erase result. The failed erase leaves 1 and
    // error 8, and the format is then skipped with -2, as after any error set before it.
    EXPECT_EQ(RunPortLlf(&port, s, false), -2);
    EXPECT_EQ(port.eraseResult, 1);
    EXPECT_EQ(port.llfResult, -2);
    EXPECT_EQ(port.errorCode, 8u);
  }
  // The order matters: '0' comes first because its format writes the table that '3' needs on the
  // next pass. The drive is shared by the passes, but each takes a fresh record, since a leftover
  // error code would skip the step.
  for (char scan : {'0', '3', '2'}) {
    SCOPED_TRACE(scan);
    PORT_RECORD_V1 port = Port(line.handle(), 1, 1);
    PORT_LLF_SETTINGS s = Settings(kType1Entry);
    s.physicalScan = scan;
    EXPECT_EQ(RunPortLlf(&port, s, false), 0);
    EXPECT_EQ(port.eraseResult, 0);
    EXPECT_EQ(port.llfResult, 0);
    EXPECT_EQ(port.errorCode, 0u);
    EXPECT_TRUE(line.Capacity().has_value()) << "the formatted drive presents a capacity";
  }
}

// The drive pulled well into the block tags: the LLF step fails (result 7, error 37) instead of
// reporting a format it could not finish.
TEST(PortLlf, APullDuringTheType1TagsFailsTheLlf) {
  // The fault waits for the 1000th 0xD1 command, so the erase step still succeeds and the pull
  // falls within the format. Error 37 is 30 + 7.
  LlfLine line(nlohmann::json{{"flashPart", "LF2G08SLP"}, {"faults", {{"pullAtOpcode", 0xD1}, {"pullAtOccurrence", 1000}}}});
  PORT_RECORD_V1 port = Port(line.handle(), 1, 1);
  EXPECT_EQ(RunPortLlf(&port, Settings(kType1Entry), false), 7);
  EXPECT_EQ(port.eraseResult, 0);
  EXPECT_EQ(port.llfResult, 7);
  EXPECT_EQ(port.errorCode, 37u);
}

TEST(PortLlf, Type1FailureIsErrorThirtyPlusResultWithItsDefectFigure) {
  // 25 defects in one district: the engine fails with chip 0's code 32 and reports 50 (district count x planes).
  std::vector<int> bad;
  // Blocks 100 to 124 inclusive make 25. The entry's two planes double that to the reported 50,
  // and the failure code becomes 30 + 32 = 62.
  for (int b = 100; b <= 124; ++b) bad.push_back(b);
  LlfLine line(nlohmann::json{{"flashPart", "LF2G08SLP"}, {"factoryBad", bad}});
  PORT_RECORD_V1 port = Port(line.handle(), 1, 1);
  EXPECT_EQ(RunPortLlf(&port, Settings(kType1Entry), false), 32);
  EXPECT_EQ(port.eraseResult, 0);
  EXPECT_EQ(port.llfResult, 32);
  EXPECT_EQ(port.errorCode, 62u);
  EXPECT_EQ(port.defectCount, 50u);
}

TEST(PortLlf, AutoGradingSizesReachTheType1Engine) {
  // 1989 blocks of 256 sectors without grading; sizes 64, 128 and 256 MB grade it to 128 MB: 1031 blocks.
  LlfLine line(nlohmann::json{{"flashPart", "LF2G08SLP"}});
  PORT_RECORD_V1 port = Port(line.handle(), 1, 1);
  PORT_LLF_SETTINGS s = Settings(kType1Entry);
  s.spareAreaMode = "Auto Grading";
  // Sizes are accepted with or without the "MB" suffix. Ungraded, 1989 x 256 = 509184 sectors is
  // about 248.6 MB, short of 256, so 128 is the largest size that fits. It needs 262144 sectors,
  // or 1024 blocks; the expected 1031 blocks lie just above that.
  s.gradingSizes = {"64", "128MB", "256"};
  EXPECT_EQ(RunPortLlf(&port, s, false), 0);
  EXPECT_EQ(port.errorCode, 0u);
  EXPECT_EQ(line.Capacity(), std::optional<std::uint64_t>(1031u * 256));
}

TEST(PortLlf, Type1CodePatchWithByte17Bit0x20) {
  LlfLine line(nlohmann::json{{"flashPart", "LF2G08SLP"}});
  PORT_RECORD_V1 port = Port(line.handle(), 1, 1);
  std::vector<BYTE> entry = kType1Entry;
  entry[17] = 0x20;
  PORT_LLF_SETTINGS s = Settings(entry);
  // A pre-scan runs no engine, so the 0xC1 commands in the trace come from the patch alone.
  // Clearing the trace below also drops whatever opening the line recorded.
  s.preScanOnly = true;
  line.drive()->ClearTrace();
  EXPECT_EQ(RunPortLlf(&port, s, false), 0);
  std::vector<std::pair<int, int>> writes;
  for (const auto& t : line.drive()->trace())
    if (t.cdb[0] == 0xC1) writes.push_back({t.cdb[2] << 8 | t.cdb[3], t.cdb[4]});
  // The expected list is built in write order, because the final comparison checks order as well
  // as content and fails on one write too many.
  std::vector<std::pair<int, int>> want;
  // The 40 bytes from 0x9000 to 0x9027 are set to 0xFF before any code is written.
  for (int r = 0x9000; r < 0x9028; ++r) want.push_back({r, 0xFF});
  // 0x9050 holds 0x5A while the code runs go in and changes to 0xA5 after the last of them; the
  // slots are filled only after that.
  want.push_back({0x9050, 0x5A});
  const std::vector<std::pair<int, std::vector<int>>> runs = {
      {0xFF47, {0x12, 0x6F, 0x36, 0x90, 0x90, 0x01, 0x74, 0x7E, 0xF0, 0xA3, 0xA3, 0x74, 0x5B, 0xF0, 0x12, 0x6E, 0x27, 0x02,
                0x6C, 0x62, 0x12, 0x27, 0x7A, 0x90, 0x90, 0x01, 0x74, 0x60, 0xF0, 0xA3, 0xA3, 0x74, 0x47, 0xF0, 0xD3, 0x22}},
      {0xFF6D, {0x12, 0x6F, 0x36, 0x90, 0x90, 0x09, 0x74, 0xC1, 0xF0, 0xA3, 0xA3, 0x74, 0x81, 0xF0, 0x90, 0x70, 0x0B, 0x02,
                0x57, 0x9F, 0x12, 0x27, 0x7A, 0x90, 0x90, 0x09, 0x74, 0x9C, 0xF0, 0xA3, 0xA3, 0x74, 0x6D, 0xF0, 0xD3, 0x22}},
      {0xFF38, {0xF5, 0x6C, 0x75, 0x74, 0x00, 0x75, 0x75, 0x80, 0x22}},
      {0xFFAA, {0xF1, 0x38, 0x02, 0x23, 0xAD, 0xF1, 0x38, 0x02, 0x24, 0x27, 0x12, 0x97, 0xE0, 0x02, 0x23, 0xF1, 0x12,
                0xA7, 0xAF, 0x02, 0x24, 0x53}},
  };
  std::size_t total = 0;
  for (const auto& [at, code] : runs) {
    total += code.size();
    for (std::size_t i = 0; i < code.size(); ++i) want.push_back({at + int(i), code[i]});
  }
  // Guards the table above against a lost or doubled byte: 36 + 36 + 9 + 22 = 103.
  EXPECT_EQ(total, 103u);
  want.push_back({0x9050, 0xA5});
  const int slot0[4] = {0x6C, 0x60, 0xFF, 0x47}, slot2[4] = {0x57, 0x9C, 0xFF, 0x6D};
  for (int i = 0; i < 4; ++i) want.push_back({0x9000 + i, slot0[i]});
  // A slot is four bytes, so slot 2 starts at 0x9000 + 2 x 4 = 0x9008. The bytes between the two
  // slots keep their 0xFF.
  for (int i = 0; i < 4; ++i) want.push_back({0x9008 + i, slot2[i]});
  EXPECT_EQ(writes, want);
}

// LF1G08SLC, flash kind 4 on the type-2 engine.
const std::vector<BYTE> kType2Entry = {0xEC, 0xF1, 0x00, 0x95, 0xFF, 1, 0x04, 0x00, 10, 64, 6, 0, 0, 0, 0x21, 4, 1};

TEST(PortLlf, Type2EngineWritesTheSystemBlock) {
  // With block 0 bad, the system block has to move to block 1, the lowest good one.
  LlfLine line(nlohmann::json{{"flashPart", "LF1G08SLC"}, {"factoryBad", {0, 2}}});
  PORT_RECORD_V1 port = Port(line.handle(), 2, 1);
  port.blocksPerChip = 1024;
  PORT_LLF_SETTINGS s = Settings(kType2Entry);
  // Common values start at page byte 96, so each of these 32 equals its own offset. They fill the
  // page up to byte 127, right below the version values at 128.
  for (int i = 96; i < 128; ++i) s.commonValues.push_back(static_cast<BYTE>(i));
  s.versionValues[0] = 0x12;
  s.versionValues[1] = 0x34;
  EXPECT_EQ(RunPortLlf(&port, s, false), 0);
  EXPECT_EQ(port.eraseResult, 0);
  EXPECT_EQ(port.llfResult, 0);
  EXPECT_EQ(port.errorCode, 0u);
  NandReader reader(line.drive()->nand());
  auto sb = ReadSystemBlock(reader, std::set<int>{0, 2});
  ASSERT_TRUE(sb.has_value()) << "no system block";
  EXPECT_EQ(sb->block, 1u);
  EXPECT_EQ(sb->signature, "QelVora");
}

TEST(PortLlf, Type2EngineFormatsAfterErasingEveryBlock) {
  LlfLine line(nlohmann::json{{"flashPart", "LF1G08SLC"}, {"factoryBad", {0, 2}}});
  PORT_RECORD_V1 port = Port(line.handle(), 2, 1);
  port.blocksPerChip = 1024;
  PORT_LLF_SETTINGS s = Settings(kType2Entry);
  // '2' erases every block before the format. The erase result is still expected to be 0, so the
  // two factory-bad blocks must not count as a failure.
  s.physicalScan = '2';
  EXPECT_EQ(RunPortLlf(&port, s, false), 0);
  EXPECT_EQ(port.eraseResult, 0);
  EXPECT_EQ(port.llfResult, 0);
  EXPECT_EQ(port.errorCode, 0u);
  NandReader reader(line.drive()->nand());
  auto sb = ReadSystemBlock(reader, std::set<int>{0, 2});
  ASSERT_TRUE(sb.has_value()) << "no system block";
  EXPECT_EQ(sb->signature, "QelVora");
}

TEST(PortLlf, PreScanOnlyRunsNoEngine) {
  LlfLine line(nlohmann::json{{"flashPart", "LF1G08SLC"}});
  PORT_RECORD_V1 port = Port(line.handle(), 2, 1);
  PORT_LLF_SETTINGS s = Settings(kType2Entry);
  s.preScanOnly = true;
  EXPECT_EQ(RunPortLlf(&port, s, false), 0);
  EXPECT_EQ(port.eraseResult, 0);
  EXPECT_EQ(port.llfResult, 0);
  NandReader reader(line.drive()->nand());
  // No block of this drive is bad, so the reader looks at block 0, where a format would have put
  // the system block.
  EXPECT_FALSE(ReadSystemBlock(reader, {}).has_value());
}

TEST(PortLlf, EngineResultsMapToPortErrors) {
  struct Row {
    DWORD engine;
    int result;
    int error;
  };
  // Type 0 adds 2 to the result (8 becomes 10) and turns -1 into 11. Type 1 adds 30 (39 becomes
  // 69). The type-2 and type-3 rows give 11 whatever the result.
  const Row rows[] = {{0, 1, 3},  {0, 2, 4},  {0, 8, 10}, {0, 9, 11}, {0, -1, 11}, {1, 4, 34},
                      {1, 30, 60}, {1, 39, 69}, {2, 1, 11}, {2, 7, 11}, {3, 11, 11}};
  for (const Row& row : rows)
    EXPECT_EQ(MapEngineError(row.engine, row.result), row.error) << "type " << row.engine << " result " << row.result;
}

TEST(PortLlf, EraseChoicesOnAFormattedDrive) {
  // A first format leaves the tables '3' erases by; '2' erases every block.
  struct Engine {
    DWORD type;
    const char* part;
    DWORD blocks;
    std::vector<BYTE> entry;
  };
  const Engine engines[] = {{0, "LF2G08SLP", 2048, kType0Entry}, {2, "LF1G08SLC", 1024, kType2Entry}};
  for (const Engine& e : engines) {
    // The line is built once per engine and outlives the scan loop, so each pass meets the format
    // left by the one before.
    LlfLine line(nlohmann::json{{"flashPart", e.part}, {"flashCount", e.type == 0 ? 2 : 1}, {"factoryBad", {2}}});
    // The second '3' follows a full erase: it can succeed only if the format after '2' wrote the
    // tables again.
    for (char scan : {'0', '3', '2', '3'}) {
      SCOPED_TRACE(::testing::Message() << "type " << e.type << " scan " << scan);
      PORT_RECORD_V1 port = Port(line.handle(), e.type, e.type == 0 ? 2 : 1);
      port.blocksPerChip = e.blocks;
      PORT_LLF_SETTINGS s = Settings(e.entry);
      s.physicalScan = scan;
      EXPECT_EQ(RunPortLlf(&port, s, false), 0);
      EXPECT_EQ(port.eraseResult, 0);
      EXPECT_EQ(port.llfResult, 0);
      EXPECT_EQ(port.errorCode, 0u);
    }
  }
}

}  // namespace
}  // namespace llftest
