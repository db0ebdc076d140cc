// The LLF step's host defect scans ('1' and '4') on emulated drives with grown defects (blocks
// that program without complaint and read back other bytes), for each engine, and the library's
// pattern generator against values worked out with python3 from the C runtime's rand().
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "singlechip/llf/llf_pattern.h"
#include "singlechip/llf/tests/support/llf_line.h"
#include "singlechip/llf/tests/support/nand_reader.h"
#include "singlechip/port_llf.h"

namespace llftest {
namespace {

TEST(LlfPattern, FillsTheRuntimeSequenceBySector) {
  struct Row {
    int pattern;
    DWORD sector;
    std::vector<BYTE> first, last;  // the sector's first and last 8 bytes
    int sum;                        // of all its 512 bytes
  };
  const Row rows[] = {
      {0, 0, {0x26, 0x27, 0xF6, 0x85, 0x97, 0x15, 0xAD, 0x1D}, {0xCC, 0xF1, 0xE5, 0x4D, 0xF9, 0x37, 0xEB, 0xF7}, 65007},
      {0, 1, {0x29, 0x23, 0xBE, 0x84, 0xE1, 0x6C, 0xD6, 0xAE}, {0xA6, 0x66, 0x53, 0x33, 0x0B, 0xCB, 0xA1, 0x10}, 64741},
      {0, 12345, {0xA0, 0xDC, 0xC3, 0x6D, 0xC4, 0x6D, 0x55, 0x25}, {0xB4, 0x5A, 0x97, 0x81, 0x51, 0xE7, 0x05, 0x3B}, 64806},
      {0, 0x7FFFF, {0x0B, 0x73, 0x56, 0x0D, 0xB4, 0x86, 0x2D, 0x95}, {0xDA, 0xC5, 0x9F, 0xF0, 0x4F, 0x6A, 0xDE, 0xE5}, 65533},
      {1, 7, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 130560},
      // seed 2, inverted
      {2, 6, {0xD2, 0xDF, 0x79, 0x7C, 0xD3, 0x3D, 0x01, 0xC0}, {0x80, 0x25, 0x3E, 0xE7, 0xE2, 0xA0, 0xA9, 0xD5}, 70430},
      // seed 1
      {2, 0x401, {0x29, 0x23, 0xBE, 0x84, 0xE1, 0x6C, 0xD6, 0xAE}, {0xA6, 0x66, 0x53, 0x33, 0x0B, 0xCB, 0xA1, 0x10}, 64741},
      // seed 37, inverted
      {3, 0x4D, {0x60, 0x5D, 0x1B, 0x94, 0xA1, 0x61, 0x79, 0xF7}, {0xB9, 0x3F, 0x35, 0x8B, 0x70, 0x59, 0xE2, 0x4A}, 64259},
  };
  for (const Row& row : rows) {
    // Filled as the third sector of a run, so the run's first sector number is taken into account.
    std::vector<BYTE> buffer(3 * 512);
    LlfFillPattern(row.pattern, 3, buffer.data(), row.sector - 2);
    EXPECT_EQ(std::vector<BYTE>(buffer.begin() + 1024, buffer.begin() + 1032), row.first)
        << "pattern " << row.pattern << " sector " << row.sector;
    EXPECT_EQ(std::vector<BYTE>(buffer.end() - 8, buffer.end()), row.last)
        << "pattern " << row.pattern << " sector " << row.sector;
    int sum = 0;
    for (auto it = buffer.begin() + 1024; it != buffer.end(); ++it) sum += *it;
    EXPECT_EQ(sum, row.sum) << "pattern " << row.pattern << " sector " << row.sector;
  }
}

// Whole runs as the scan fills them (a C3 or C4 piece of up to 128 sectors), including sector
// numbers that wrap past 0xFFFFFFFF: FNV-1a (64-bit) of the run and the sum of its bytes, both
// worked out with python3 from the same rand() sequence.
TEST(LlfPattern, WholeRunsEqualTheReference) {
  struct Run {
    int pattern;
    DWORD first, count;
    std::uint64_t fnv;
    long sum;
  };
  const Run runs[] = {
      {0, 0xFFFFFFC0, 128, 0xb4cbe356b0f96158ull, 8343121},
      {0, 0x7FF80, 128, 0x6a9912617efc35ccull, 8360757},
      {2, 0x3FC, 16, 0xe2d3868f6e24c42dull, 1044480},
      {3, 0xFFFFFFF0, 16, 0x66665a582d9b3a91ull, 1044480},
      {1, 5, 2, 0x89bfa3a928539725ull, 261120},
  };
  for (const Run& run : runs) {
    std::vector<BYTE> buffer(std::size_t(run.count) * 512);
    LlfFillPattern(run.pattern, run.count, buffer.data(), run.first);
    std::uint64_t h = 0xcbf29ce484222325ull;
    long sum = 0;
    for (BYTE b : buffer) {
      h = (h ^ b) * 0x100000001b3ull;
      sum += b;
    }
    EXPECT_EQ(h, run.fnv) << "pattern " << run.pattern << " from " << run.first;
    EXPECT_EQ(sum, run.sum) << "pattern " << run.pattern << " from " << run.first;
  }
}

// A scan moves every byte of the flash through the drive, and the command record would keep a copy
// of each: the drives below record nothing unless the test reads the record.
PORT_RECORD_V1 Port(HANDLE handle, DWORD engineType, DWORD blocks) {
  PORT_RECORD_V1 port{};
  port.handle = handle;
  port.engineType = engineType;
  port.chipCount = 1;
  port.blocksPerChip = blocks;
  port.revision = 1;
  return port;
}

PORT_LLF_SETTINGS Settings(std::vector<BYTE> entry, char scan) {
  PORT_LLF_SETTINGS s;
  s.maxValueCount = static_cast<int>(entry.size());
  s.entryValues = std::move(entry);
  s.physicalScan = scan;
  return s;
}

struct Engine {
  const char* name;
  DWORD type;
  const char* part;
  DWORD blocks;
  std::vector<BYTE> entry;
};

// LF1G08SLC (1024 blocks) as flash kind 4 on the type-0 engine, kind 12 on the type-1 engine and
// kind 4 on the type-2 engine.
const Engine kEngines[] = {
    {"type 0", 0, "LF1G08SLC", 1024, {0xEC, 0xF1, 0x00, 0x95, 0xFF, 1, 0x04, 0x00, 10, 64, 6, 0, 0, 20, 0x21, 4, 1}},
    {"type 1", 1, "LF1G08SLC", 1024,
     {0xEC, 0xF1, 0x00, 0x95, 0xFF, 1, 0x04, 0x00, 10, 64, 6, 0, 0, 20, 0x21, 12, 1, 0, 0}},
    {"type 2", 2, "LF1G08SLC", 1024, {0xEC, 0xF1, 0x00, 0x95, 0xFF, 1, 0x04, 0x00, 10, 64, 6, 0, 0, 0, 0x21, 4, 1}},
};

// The step ran the scan and the engine through, counting `defects` failed units.
void ExpectPassed(PORT_RECORD_V1* port, const PORT_LLF_SETTINGS& s, DWORD defects) {
  EXPECT_EQ(RunPortLlf(port, s, false), 0);
  EXPECT_EQ(port->eraseResult, 0);
  EXPECT_EQ(port->llfResult, 0);
  EXPECT_EQ(port->errorCode, 0u);
  EXPECT_EQ(port->defectCount, defects);
}

TEST(PortLlfScan, GrownDefectsAreFoundAndTheEngineFormats) {
  for (const Engine& e : kEngines) {
    for (char scan : {'1', '4'}) {
      SCOPED_TRACE(::testing::Message() << e.name << " scan " << scan);
      LlfLine line(nlohmann::json{{"trace", false}, {"flashPart", e.part}, {"grownDefects", {5, 200, 201}}});
      PORT_RECORD_V1 port = Port(line.handle(), e.type, e.blocks);
      ExpectPassed(&port, Settings(e.entry, scan), 3);
    }
  }
}

// Factory-bad blocks refuse erases and programs (the controller's D5 reports them bad); grown
// defects take a program and read back other bytes. A scan over a drive with both passes, and the
// engine's defect table holds both kinds.
TEST(PortLlfScan, FactoryBadBlocksAndGrownDefectsBothEndInTheDefectTable) {
  const std::vector<int> factoryBad = {37, 600}, grown = {5, 201};
  const std::vector<std::uint16_t> listed = {5, 37, 201, 600};
  for (const Engine& e : kEngines) {
    for (char scan : {'1', '4'}) {
      SCOPED_TRACE(::testing::Message() << e.name << " scan " << scan);
      LlfLine line(nlohmann::json{{"trace", false}, {"flashPart", e.part}, {"factoryBad", factoryBad}, {"grownDefects", grown}});
      PORT_RECORD_V1 port = Port(line.handle(), e.type, e.blocks);
      ExpectPassed(&port, Settings(e.entry, scan), 4);
      NandReader reader(line.drive()->nand());
      if (e.type == 0) {
        auto zones = ReadType0(reader, 1);
        ASSERT_TRUE(zones[0].has_value());
        EXPECT_EQ(zones[0]->defects, listed);
      } else if (e.type == 1) {
        auto zones = ReadType1(reader, 1);
        ASSERT_TRUE(zones[0].has_value());
        EXPECT_EQ(zones[0]->bad, listed);
      } else {
        auto system = ReadSystemBlock(reader, reader.BadBlocks());
        ASSERT_TRUE(system.has_value());
        EXPECT_EQ(system->defects, listed);
      }
    }
  }
}

TEST(PortLlfScan, PreScanOnlyEndsWithoutTables) {
  for (const Engine& e : kEngines) {
    SCOPED_TRACE(e.name);
    LlfLine line(nlohmann::json{{"trace", false}, {"flashPart", e.part}, {"grownDefects", {9}}});
    PORT_RECORD_V1 port = Port(line.handle(), e.type, e.blocks);
    PORT_LLF_SETTINGS s = Settings(e.entry, '1');
    s.preScanOnly = true;
    EXPECT_EQ(RunPortLlf(&port, s, false), 0);
    EXPECT_EQ(port.eraseResult, 0);
    EXPECT_EQ(port.llfResult, 0);
    EXPECT_EQ(port.errorCode, 0u);
    EXPECT_EQ(port.defectCount, 1u);
    NandReader reader(line.drive()->nand());
    EXPECT_FALSE(ReadSystemBlock(reader, {}).has_value());
    for (const auto& zone : ReadType1(reader, 1)) EXPECT_FALSE(zone.has_value());
    for (const auto& zone : ReadType0(reader, 1)) EXPECT_FALSE(zone.has_value());
    // After the scan every unit is erased except what the pattern left in the flagged one.
    EXPECT_TRUE(reader.Erased(0));
  }
}

TEST(PortLlfScan, RefusedCommandsFailWithEight) {
  const Engine& e = kEngines[1];
  auto refuse = [&](int op, int skip) {
    return nlohmann::json{{"trace", false}, {"flashPart", e.part},
                          {"faults", {{"commands", {{{"opcode", op}, {"skip", skip}, {"kind", "transport"}}}}}}};
  };
  // A medium error on a block D5 reports good is the drive's, not a factory-bad block's.
  auto medium = [&](int op, int skip) {
    return nlohmann::json{{"trace", false}, {"flashPart", e.part}, {"faults", {{"commands", {{{"opcode", op}, {"skip", skip}}}}}}};
  };
  const std::pair<const char*, nlohmann::json> rows[] = {{"a read refused", refuse(0xC4, 40)},
                                                         {"a write refused", refuse(0xC3, 7)},
                                                         {"a write on a good block refused", medium(0xC3, 7)},
                                                         {"an erase of a good unit refused", medium(0xC5, 1500)}};
  for (const auto& [what, drive] : rows) {
    SCOPED_TRACE(what);
    LlfLine line(drive);
    PORT_RECORD_V1 port = Port(line.handle(), 1, e.blocks);
    EXPECT_EQ(RunPortLlf(&port, Settings(e.entry, '1'), false), -2);
    EXPECT_EQ(port.eraseResult, 1);
    EXPECT_EQ(port.llfResult, -2);
    EXPECT_EQ(port.errorCode, 8u);
  }
}

// LF2G08MLC: two dies share each block number, host pages alternating between them (128 a block),
// flash kind 1 on the type-1 engine.
const std::vector<BYTE> kMlcEntry = {0xEC, 0xDC, 0x14, 0xA5, 0xFF, 1, 0x04, 0x00, 10, 128,
                                     7,    0,    0,    40,   0x21, 0x01, 2,   0,    0};

TEST(PortLlfScan, MlcScanFindsBankBlocksAndFormats) {
  // NAND block 5 is bank 0 of host block 5 (bank block 10); 1024 + 7 is bank 1 of host block 7 (15).
  LlfLine line(nlohmann::json{{"trace", false}, {"flashPart", "LF2G08MLC"}, {"grownDefects", {5, 1024 + 7}}});
  PORT_RECORD_V1 port = Port(line.handle(), 1, 1024);
  port.flashKind = 1;
  EXPECT_EQ(RunPortLlf(&port, Settings(kMlcEntry, '1'), false), 0);
  EXPECT_EQ(port.eraseResult, 0);
  EXPECT_EQ(port.llfResult, 0);
  EXPECT_EQ(port.errorCode, 0u);
  EXPECT_EQ(port.defectCount, 2u);
}

TEST(PortLlfScan, MlcScanListsFactoryBadBankBlocks) {
  // NAND block 1024 + 9 (bank 1 of host block 9: bank block 19) is factory-bad, 5 (bank block 10) a
  // grown defect; both scans pass and count both, on the type-0 and the type-1 engine.
  for (const auto& [type, scan] : {std::pair{0u, '1'}, std::pair{0u, '4'}, std::pair{1u, '1'}, std::pair{1u, '4'}}) {
    SCOPED_TRACE(::testing::Message() << "type " << type << " scan " << scan);
    LlfLine line(nlohmann::json{{"trace", false}, {"flashPart", "LF2G08MLC"}, {"factoryBad", {1024 + 9}}, {"grownDefects", {5}}});
    PORT_RECORD_V1 port = Port(line.handle(), type, 1024);
    port.flashKind = 1;
    PORT_LLF_SETTINGS s = Settings(kMlcEntry, scan);
    s.preScanOnly = true;
    EXPECT_EQ(RunPortLlf(&port, s, false), 0);
    EXPECT_EQ(port.eraseResult, 0);
    EXPECT_EQ(port.errorCode, 0u);
    EXPECT_EQ(port.defectCount, 2u);
    if (scan == '4') {
      // n = 2, p = 1, t = 4 as in the table below: the table in block 1023 lists bank blocks 10 and 19.
      NandReader reader(line.drive()->nand());
      const std::vector<std::uint16_t> table = {4, 10, 19, 2046, 2047};
      for (std::size_t w = 0; w < table.size(); ++w) EXPECT_EQ(reader.Word(1023, 0, w), table[w]) << "word " << w;
    }
  }
}

// '4' leaves each group's temporary table, and the engine that follows formats the drive: it sees
// the good bank blocks as good and the listed ones, with the table's own, as bad.
TEST(PortLlfScan, MlcTemporaryTableThenTheEngineFormats) {
  for (const DWORD type : {0u, 1u}) {
    SCOPED_TRACE(::testing::Message() << "type " << type);
    LlfLine line(nlohmann::json{{"trace", false}, {"flashPart", "LF2G08MLC"}, {"factoryBad", {1024 + 9}}, {"grownDefects", {5}}});
    PORT_RECORD_V1 port = Port(line.handle(), type, 1024);
    port.flashKind = 1;
    ExpectPassed(&port, Settings(kMlcEntry, '4'), 2);
    EXPECT_TRUE(line.Capacity().has_value() && *line.Capacity() > 0) << "the controller presents the format";
  }
}

TEST(PortLlfScan, MlcTemporaryTableReadsBack) {
  LlfLine line(nlohmann::json{{"trace", false}, {"flashPart", "LF2G08MLC"}, {"grownDefects", {5, 1024 + 7}}});
  PORT_RECORD_V1 port = Port(line.handle(), 1, 1024);
  port.flashKind = 1;
  PORT_LLF_SETTINGS s = Settings(kMlcEntry, '4');
  s.preScanOnly = true;
  EXPECT_EQ(RunPortLlf(&port, s, false), 0);
  EXPECT_EQ(port.errorCode, 0u);
  EXPECT_EQ(port.defectCount, 2u);
  // Worked by hand: n = 2, m = 2 + 3 x 256 = 770, unit 512 sectors: p = 1, t = 2 + 1 x 2 = 4; the
  // highest good block is 1023 (bank blocks 2046 and 2047). The reader sees bank 0 of host block b
  // as NAND block b, bank 1 as 1024 + b; host page 2k + bank is the bank's page k.
  NandReader reader(line.drive()->nand());
  const std::vector<std::uint16_t> table = {4, 10, 15, 2046, 2047};
  for (std::size_t w = 0; w < table.size(); ++w) EXPECT_EQ(reader.Word(1023, 0, w), table[w]) << "word " << w;
  auto spare = reader.Spare(1023, 0);
  EXPECT_EQ(spare[0], 0x4D);
  EXPECT_EQ(spare[1], 0x01);
  EXPECT_EQ(spare[5], 5);
  auto id = reader.Sector(1024 + 1023, 0, 0);
  ASSERT_TRUE(id.has_value());
  const std::vector<BYTE> signature = {0x5A, 0x69, 0xD2, 0x78, 0x11, 0x96, 0xB4, 0xA5, 0x87, 0x96,
                                       0xB4, 0x1E, 0xA5, 0x2D, 0x69, 0xEE, 0x5A, 0x4B, 0x4B, 0xE1};
  std::vector<BYTE> want(512, 0);
  std::copy(signature.begin(), signature.end(), want.begin());
  want[275] = 0x03;  // table block 1023
  want[276] = 0xFF;
  want[284] = 4;  // t
  want[292] = 2;  // bank 0: block 5 and the table's block
  want[294] = 2;  // bank 1: block 7 and the table's block
  want[332] = 2;
  want[388] = 1;
  EXPECT_EQ(std::vector<BYTE>(id->begin(), id->end()), want);
  EXPECT_EQ(reader.Spare(1024 + 1023, 0)[5], 7);
  // The copy in the group's lowest good block.
  auto copy = reader.Sector(0, 0, 0);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(std::vector<BYTE>(copy->begin(), copy->end()), want);
  auto copySpare = reader.Spare(0, 0);
  EXPECT_EQ(copySpare[0], 0x78);
  EXPECT_EQ(copySpare[1], 0x9A);
  EXPECT_EQ(copySpare[5], 0x5A);
}

TEST(PortLlfScan, MlcTemporaryTableWithoutRoomFailsWithEight) {
  // Bank 0 of every host block is defective: no block is whole, so the table has nowhere to go.
  std::vector<int> bad;
  for (int b = 0; b < 1024; ++b) bad.push_back(b);
  LlfLine line(nlohmann::json{{"trace", false}, {"flashPart", "LF2G08MLC"}, {"grownDefects", bad}});
  PORT_RECORD_V1 port = Port(line.handle(), 1, 1024);
  port.flashKind = 1;
  PORT_LLF_SETTINGS s = Settings(kMlcEntry, '4');
  s.preScanOnly = true;
  EXPECT_EQ(RunPortLlf(&port, s, false), -2);
  EXPECT_EQ(port.eraseResult, 1);
  EXPECT_EQ(port.llfResult, -2);
  EXPECT_EQ(port.errorCode, 8u);
}

// Every scan choice on a drive an earlier program formatted, run by one program and again by the
// next over the same drive: the controller mounts the tables on the flash when it powers on, so
// each run finds the last one's, erases and formats again. Block 0 is factory-bad, so no table lies in block 0. The drive then presents the
// logical blocks its tables declare (256 sectors a host block, 512 on the two-die MLC part).
TEST(PortLlfScan, EveryScanFormatsAgainAfterTheProgramRestarts) {
  struct Row {
    const char* name;
    DWORD type;
    const char* part;
    std::vector<BYTE> entry;
    DWORD flashKind;
    std::uint64_t sectorsPerBlock;
  };
  const Row rows[] = {
      {"type 0 SLC", 0, "LF1G08SLC", kEngines[0].entry, 0, 256}, {"type 0 MLC", 0, "LF2G08MLC", kMlcEntry, 1, 512},
      {"type 1 SLC", 1, "LF1G08SLC", kEngines[1].entry, 0, 256}, {"type 1 MLC", 1, "LF2G08MLC", kMlcEntry, 1, 512},
      {"type 2 SLC", 2, "LF1G08SLC", kEngines[2].entry, 0, 256},
  };
  for (const Row& row : rows) {
    for (char scan : {'1', '2', '3', '4'}) {
      SCOPED_TRACE(::testing::Message() << row.name << " scan " << scan);
      const nlohmann::json drive = {{"trace", false}, {"flashPart", row.part}, {"factoryBad", {0, 300}}};
      platform::ScopedMachine keeper;
      const std::string worldDir = keeper.stateDir() + "/world";
      std::uint64_t firstCapacity = 0;
      for (char run : {'1', scan, scan}) {
        SCOPED_TRACE(::testing::Message() << "run of " << run);
        LlfLine line({drive}, worldDir);
        PORT_RECORD_V1 port = Port(line.handle(), row.type, 1024);
        port.flashKind = row.flashKind;
        EXPECT_EQ(RunPortLlf(&port, Settings(row.entry, run), false), 0);
        EXPECT_EQ(port.llfResult, 0);
        EXPECT_EQ(port.errorCode, 0u);
        NandReader reader(line.drive()->nand());
        // Each run presents what the first run's tables presented at its own restart.
        const std::uint64_t capacity = line.Capacity().value_or(0);
        if (run == '1') firstCapacity = capacity;
        EXPECT_GT(capacity, 0u);
        EXPECT_EQ(capacity, firstCapacity);
        if (row.flashKind == 1) continue;  // the reader does not follow MLC page groups
        if (row.type == 0) {
          auto zones = ReadType0(reader, 1);
          ASSERT_TRUE(zones[0].has_value());
          EXPECT_NE(zones[0]->mapBlock, 0u);
          EXPECT_EQ(capacity, zones[0]->total * row.sectorsPerBlock);
        } else if (row.type == 1) {
          auto zones = ReadType1(reader, 1);
          ASSERT_TRUE(zones[0].has_value());
          EXPECT_EQ(capacity, zones[0]->total * row.sectorsPerBlock);
        } else {
          auto system = ReadSystemBlock(reader, reader.BadBlocks());
          ASSERT_TRUE(system.has_value());
          EXPECT_NE(system->block, 0u);
        }
      }
    }
  }
}

TEST(PortLlfScan, Mode384ScansItsSectorsOnly) {
  // LF4G08SLP holds 0x100000 sectors; the scan stops at 0xC0000.
  std::vector<BYTE> entry = kEngines[1].entry;
  entry[1] = 0xDC;
  entry[6] = 0x10;
  entry[8] = 12;
  LlfLine line(nlohmann::json{{"flashPart", "LF4G08SLP"}});
  PORT_RECORD_V1 port = Port(line.handle(), 1, 4096);
  PORT_LLF_SETTINGS s = Settings(entry, '1');
  s.mode384M = true;
  s.preScanOnly = true;
  line.drive()->ClearTrace();
  EXPECT_EQ(RunPortLlf(&port, s, false), 0);
  EXPECT_EQ(port.errorCode, 0u);
  DWORD highest = 0, written = 0;
  for (const auto& t : line.drive()->trace()) {
    if (t.cdb[0] != 0xC3 && t.cdb[0] != 0xC4) continue;
    const DWORD first = DWORD(t.cdb[2]) << 24 | t.cdb[3] << 16 | t.cdb[4] << 8 | t.cdb[5];
    const DWORD count = DWORD(t.cdb[7]) << 8 | t.cdb[8];
    highest = std::max(highest, first + count - 1);
    if (t.cdb[0] == 0xC3 && t.cdb[1] == 0 && t.cdb[6] == 6) written += count;
  }
  EXPECT_EQ(highest, 0xBFFFFu);
  EXPECT_EQ(written, 0xC0000u);
}

TEST(PortLlfScan, BinTwoToleratesItsLevelOfDifferingBytes) {
  // A grown defect reads back with 9 bytes of each sector changed.
  const Engine& e = kEngines[1];
  for (const auto& [level, found] : {std::pair{"9", 0u}, std::pair{"8", 1u}}) {
    SCOPED_TRACE(level);
    LlfLine line(nlohmann::json{{"trace", false}, {"flashPart", e.part}, {"grownDefects", {17}}});
    PORT_RECORD_V1 port = Port(line.handle(), 1, e.blocks);
    PORT_LLF_SETTINGS s = Settings(e.entry, '4');
    s.bin2 = true;
    s.rebuildLevel2 = level;
    s.preScanOnly = true;
    EXPECT_EQ(RunPortLlf(&port, s, false), 0);
    EXPECT_EQ(port.errorCode, 0u);
    EXPECT_EQ(port.defectCount, found);
  }
}

}  // namespace
}  // namespace llftest

