// The worker's open-and-identify step against emulated drives: the two chip-select probes, the
// three passes over the flash list, the engine by flash kind and revision, the size check.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "singlechip/llf/tests/support/llf_line.h"
#include "singlechip/mp_tool_dlg.h"
#include "singlechip/port_identify.h"

namespace llftest {
namespace {

// LF2G08SLP answers EC DA 10 95 44.
constexpr BYTE kId[5] = {0xEC, 0xDA, 0x10, 0x95, 0x44};

struct Entry {
  std::vector<DWORD> values;  // 0-4 the IDs, 6-7 blocks, 9 pages, 11 interleave, 15 kind
};

Entry MakeEntry(BYTE b0, BYTE b1, BYTE b3, BYTE b4, DWORD kind, DWORD value11 = 0) {
  Entry e;
  e.values.assign(22, 0);
  e.values[0] = b0;
  e.values[1] = b1;
  e.values[2] = 0x77;  // never compared
  e.values[3] = b3;
  e.values[4] = b4;
  e.values[6] = 0x08;  // 2048 blocks
  e.values[7] = 0x00;
  e.values[9] = 64;
  e.values[11] = value11;
  e.values[15] = kind;
  return e;
}

void FillTable(FLASH_TABLE_V1& table, const std::vector<Entry>& entries) {
  table.opened = 1;
  table.entryCount = static_cast<DWORD>(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    for (std::size_t v = 0; v < entries[i].values.size(); ++v) table.values[i][v] = entries[i].values[v];
}

class PortIdentify : public ::testing::Test {
 protected:
  // One drive on port 1 of the dialog, not yet opened.
  void Place(CMpToolV1Dlg& dlg, LlfLine& line, DWORD revision) {
    PORT_RECORD_V1& r = dlg.ports[1];
    r.handle = INVALID_HANDLE_VALUE;
    std::string path = line.scope.emulated()->devices()->InterfacePathOf(line.drive());
    std::snprintf(r.devicePath, sizeof r.devicePath, "%s", path.c_str());
    r.revision = revision;
  }
  static std::vector<int> ChipSelectWrites(emu::Drive* drive) {
    std::vector<int> out;
    for (const auto& t : drive->trace())
      if (t.cdb[0] == 0xC1 && (t.cdb[2] << 8 | t.cdb[3]) == 0x7006) out.push_back(t.cdb[4]);
    return out;
  }
};

TEST_F(PortIdentify, ThreePassesOverTheList) {
  LlfLine line(nlohmann::json{{"flashPart", "LF2G08SLP"}});
  struct Row {
    const char* what;
    std::vector<Entry> entries;
    bool found;
    int index;
  };
  const Row rows[] = {
      {"a 4-byte match beats an earlier 3-byte one",
       {MakeEntry(0xEC, 0xDA, 0x95, 0x99, 12), MakeEntry(0xEC, 0xDA, 0x95, 0x44, 20)}, true, 1},
      {"a 3-byte match beats an earlier 2-byte one",
       {MakeEntry(0xEC, 0xDA, 0x11, 0x44, 12), MakeEntry(0xEC, 0xDA, 0x95, 0x00, 24)}, true, 1},
      {"the first of equal matches wins",
       {MakeEntry(0xEC, 0xDA, 0x95, 0x44, 12), MakeEntry(0xEC, 0xDA, 0x95, 0x44, 20)}, true, 0},
      {"bytes 0 and 1 alone are the last resort",
       {MakeEntry(0xAD, 0xDA, 0x95, 0x44, 12), MakeEntry(0xEC, 0xDA, 0x01, 0x02, 96)}, true, 1},
      {"byte 1 must match", {MakeEntry(0xEC, 0xDC, 0x95, 0x44, 12)}, false, -1},
      {"an empty list", {}, false, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CMpToolV1Dlg dlg;
    FillTable(dlg.flashTables[1], row.entries);
    dlg.ports[1].revision = 1;
    dlg.ports[1].flashKind = 99;
    EXPECT_EQ(dlg.FindFlashPart(1, kId[0], kId[1], kId[3], kId[4]), row.found);
    EXPECT_EQ(static_cast<int>(dlg.ports[1].entryIndex), row.index);
    if (row.found) {
      const DWORD* v = row.entries[row.index].values.data();
      EXPECT_EQ(dlg.ports[1].flashKind, v[15]);
      EXPECT_EQ(dlg.ports[1].blocksPerChip, 2048u);
      EXPECT_EQ(dlg.ports[1].pagesPerBlock, 64u);
    } else {
      EXPECT_EQ(dlg.ports[1].flashKind, 0u);
    }
  }
  // A revision whose list did not open matches nothing; the other revision's list is not used.
  CMpToolV1Dlg dlg;
  FillTable(dlg.flashTables[1], {MakeEntry(0xEC, 0xDA, 0x95, 0x44, 12)});
  dlg.ports[1].revision = 0;
  EXPECT_FALSE(dlg.FindFlashPart(1, kId[0], kId[1], kId[3], kId[4]));
  EXPECT_EQ(static_cast<int>(dlg.ports[1].entryIndex), -1);
}

TEST_F(PortIdentify, ChipCountRisingUnderSevenGivesInterleave) {
  struct Row {
    bool interleaved;
    DWORD value11;
    DWORD interleave, chips;
    std::vector<int> selects;
  };
  const Row rows[] = {
      {true, 0, 1, 2, {3, 7}},      // the second chip answers only with the interleave bit
      {false, 0, 0, 2, {3, 7, 3}},  // equal counts keep setting 3
      {false, 1, 1, 2, {3, 7, 3, 39}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.interleaved ? "interleaved board" : row.value11 ? "entry asks interleave" : "plain board");
    LlfLine line(nlohmann::json{{"flashPart", "LF2G08SLP"}, {"flashCount", 2}, {"interleaved", row.interleaved}});
    CMpToolV1Dlg dlg;
    FillTable(dlg.flashTables[1], {MakeEntry(0xEC, 0xDA, 0x95, 0x44, 12, row.value11)});
    Place(dlg, line, 1);
    line.drive()->ClearTrace();
    EXPECT_EQ(OpenPortDevice(&dlg, 1), 0);
    const PORT_RECORD_V1& r = dlg.ports[1];
    EXPECT_EQ(r.checkResult, 0);
    EXPECT_EQ(r.errorCode, 0u);
    EXPECT_EQ(r.interleave, row.interleave);
    EXPECT_EQ(r.chipCount, row.chips);
    EXPECT_EQ(r.engineType, 1u);
    EXPECT_EQ(ChipSelectWrites(line.drive()), row.selects);
    for (int chip = 0; chip < 2; ++chip)
      EXPECT_EQ(std::vector<BYTE>(r.flashIds + 5 * chip, r.flashIds + 5 * chip + 5), std::vector<BYTE>(kId, kId + 5));
    // 2 chips x 64 pages x 2048 blocks x 2048 bytes.
    EXPECT_EQ(GetPortCapacityMb(dlg, 1), 512);
    EXPECT_NE(r.handle, INVALID_HANDLE_VALUE) << "the handle stays open";
  }
}

TEST_F(PortIdentify, EngineByFlashKindAndRevision) {
  struct Row {
    DWORD revision, kind;
    int engine;  // -1: error 2, result 3
  };
  const Row rows[] = {
      {0, 12, 0}, {0, 20, 0}, {0, 24, 0}, {0, 96, 0}, {1, 12, 1}, {1, 96, 1},
      {0, 4, -1}, {0, 8, -1}, {0, 32, -1}, {0, 64, -1}, {1, 4, 2}, {1, 8, 2}, {1, 32, 2}, {1, 64, 2},
      {0, 1, 0},  {0, 2, 0},  {1, 3, 1},  {1, 0x41, 1}, {0, 16, -1}, {1, 16, -1}, {0, 0, -1}, {1, 0, -1},
  };
  for (const Row& row : rows) EXPECT_EQ(EngineForFlashKind(row.revision, row.kind), row.engine)
      << row.revision << " kind " << row.kind;

  // Through the step: kind 4 on a QV4736AA drive fails the port with 2; so does a drive no entry names.
  for (BYTE b1 : {BYTE(0xDA), BYTE(0x55)}) {
    LlfLine line(nlohmann::json{{"flashPart", "LF2G08SLP"}, {"chipId", "0x0210"}});
    CMpToolV1Dlg dlg;
    FillTable(dlg.flashTables[0], {MakeEntry(0xEC, b1, 0x95, 0x44, 4)});
    Place(dlg, line, 0);
    EXPECT_EQ(OpenPortDevice(&dlg, 1), 3);
    EXPECT_EQ(dlg.ports[1].checkResult, 3);
    EXPECT_EQ(dlg.ports[1].errorCode, 2u);
  }
}

TEST_F(PortIdentify, SizeCheckAndCapacity) {
  struct Row {
    DWORD check, total, mode384;
    int result;
    DWORD error;
  };
  // One LF2G08SLP: 64 x 2048 x 2048 bytes = 256 MB.
  const Row rows[] = {{1, 256, 0, 0, 0}, {1, 255, 0, 3, 24}, {0, 1, 0, 0, 0}, {1, 384, 1, 0, 0}, {1, 256, 1, 3, 24}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.total << " MB, 384 mode " << row.mode384);
    LlfLine line(nlohmann::json{{"flashPart", "LF2G08SLP"}});
    CMpToolV1Dlg dlg;
    FillTable(dlg.flashTables[1], {MakeEntry(0xEC, 0xDA, 0x95, 0x44, 12)});
    dlg.config.checkFlashSize = row.check;
    dlg.config.totalFlashSize = row.total;
    dlg.config.mode384M = row.mode384;
    Place(dlg, line, 1);
    EXPECT_EQ(OpenPortDevice(&dlg, 1), row.result);
    EXPECT_EQ(dlg.ports[1].checkResult, row.result);
    EXPECT_EQ(dlg.ports[1].errorCode, row.error);
    EXPECT_EQ(GetPortCapacityMb(dlg, 1), row.mode384 ? 384 : 256);
  }
  // Worked by hand: small pages are 512 bytes; the product needs 64 bits.
  struct Geometry {
    DWORD chips, pages, blocks, kind;
    int mb;
  };
  const Geometry geometries[] = {{1, 32, 2048, 4, 32}, {2, 64, 4096, 12, 1024}, {8, 128, 8192, 12, 16384},
                                 {4, 32, 8192, 64, 512}};
  LlfLine line(nlohmann::json{{"flashPart", "LF2G08SLP"}});
  for (const Geometry& g : geometries) {
    CMpToolV1Dlg dlg;
    PORT_RECORD_V1& r = dlg.ports[2];
    r.chipCount = g.chips;
    r.pagesPerBlock = g.pages;
    r.blocksPerChip = g.blocks;
    r.flashKind = g.kind;
    EXPECT_EQ(GetPortCapacityMb(dlg, 2), g.mb) << g.chips << "x" << g.pages << "x" << g.blocks;
  }
}

TEST_F(PortIdentify, OpenFailureAndRefusedCommands) {
  LlfLine line(nlohmann::json{{"flashPart", "LF2G08SLP"},
                              {"faults", {{"commands", {{{"opcode", 0x25}, {"count", 0}, {"kind", "transport"}}}}}}});
  {
    CMpToolV1Dlg dlg;
    PORT_RECORD_V1& r = dlg.ports[3];
    r.handle = INVALID_HANDLE_VALUE;
    std::strcpy(r.devicePath, "\\\\.\\Q:");
    EXPECT_EQ(OpenPortDevice(&dlg, 3), -1);
    EXPECT_EQ(r.checkResult, -1);
    EXPECT_EQ(r.errorCode, 1u);
  }
  // READ CAPACITY refused: no IDs are read, the engine comes from what the record holds.
  CMpToolV1Dlg dlg;
  FillTable(dlg.flashTables[1], {MakeEntry(0xEC, 0xDA, 0x95, 0x44, 4)});
  Place(dlg, line, 1);
  dlg.ports[1].flashKind = 12;
  line.drive()->ClearTrace();
  EXPECT_EQ(OpenPortDevice(&dlg, 1), 0);
  EXPECT_EQ(dlg.ports[1].engineType, 1u);
  for (const auto& t : line.drive()->trace()) EXPECT_NE(t.cdb[0], 0xC8);
}

// A drive that answers READ CAPACITY with CHECK CONDITION (its tables do not mount) took the
// request: its IDs are read and the list decides its engine, so that it can be formatted again.
TEST_F(PortIdentify, ACapacityAnsweredWithCheckConditionStillReadsTheIds) {
  LlfLine line(nlohmann::json{{"flashPart", "LF2G08SLP"}, {"faults", {{"commands", {{{"opcode", 0x25}, {"count", 0}}}}}}});
  CMpToolV1Dlg dlg;
  FillTable(dlg.flashTables[1], {MakeEntry(0xEC, 0xDA, 0x95, 0x44, 4)});
  Place(dlg, line, 1);
  line.drive()->ClearTrace();
  EXPECT_EQ(OpenPortDevice(&dlg, 1), 0);
  EXPECT_EQ(dlg.ports[1].flashKind, 4u);
  EXPECT_EQ(dlg.ports[1].engineType, 2u);
  EXPECT_EQ(dlg.ports[1].errorCode, 0u);
  int idReads = 0;
  for (const auto& t : line.drive()->trace()) idReads += t.cdb[0] == 0xC8;
  EXPECT_GT(idReads, 0);
}

}  // namespace
}  // namespace llftest
