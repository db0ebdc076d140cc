// The code-swap and U-block steps against emulated drives: what lands in the flash and in the
// drive's info sector, the faults of each request, and the declined runs.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/win/files.h"
#include "platform/win/time_info.h"
#include "singlechip/llf/tests/support/llf_line.h"
#include "singlechip/llf/tests/support/nand_reader.h"
#include "singlechip/mp_tool_dlg.h"
#include "singlechip/port_codeswap.h"

namespace llftest {
namespace {

namespace fs = std::filesystem;

using Image = std::array<BYTE, 1024>;

// Distinct bytes per letter; 480-499 all 0xFF unless told otherwise.
Image MakeImage(int letter, bool stampFree = true) {
  Image image;
  // Two letters differ in each byte, as 61, 122 and 183 are no multiples of 256. The i >> 5 term
  // breaks the 256-byte period of i * 7: byte 512 comes out 16 above byte 0, so swapped sectors
  // would show.
  for (int i = 0; i < 1024; ++i) image[i] = static_cast<BYTE>((i * 7 + letter * 61 + (i >> 5)) & 0xFF);
  if (stampFree) std::fill(image.begin() + 480, image.begin() + 500, BYTE{0xFF});
  return image;
}

// FILETIME counts 100 ns ticks from 1601; the constant is the distance to 1970, and the division
// leaves whole seconds, the unit of the stamp in the image.
DWORD UnixNow() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return static_cast<DWORD>(((std::uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) - 116444736000000000ULL) /
                            10000000ULL);
}

// Images lays out the CodeSwap folders and makes their parent the current folder, Place points
// port 1 at the emulated drive, and Flash and Commands show what reached it. Images has to run
// before LoadCodeSwapImages, which is given no path.
class CodeSwapStep : public ::testing::Test {
 protected:
  // The current folder and the global config name outlive a test, so both are reset here for the
  // next one.
  void TearDown() override {
    if (!before_.empty()) SetCurrentDirectory(before_.c_str());
    g_currentConfigName.clear();
  }
  // The images given (letter index -> bytes) under a fresh current folder of the line's machine.
  void Images(LlfLine& line, const std::vector<std::pair<int, Image>>& images) {
    char previous[MAX_PATH] = {};
    GetCurrentDirectory(sizeof previous, previous);
    // Only the first call records the folder: VerifiedWriteCarriesNameAndTime calls this once per
    // row, and a later call would record the work folder of an earlier line.
    if (before_.empty()) before_ = previous;
    fs::path dir = fs::path(line.scope.stateDir()) / "work";
    fs::remove_all(dir);
    for (const auto& [letter, bytes] : images) {
      fs::path folder = dir / "CodeSwap" / std::string(1, char('A' + letter));
      fs::create_directories(folder);
      std::ofstream(folder / (std::string("Swap") + char('A' + letter) + "_v2.bin"), std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    fs::create_directories(dir);
    ASSERT_TRUE(SetCurrentDirectory(dir.string().c_str()));
  }
  static void Place(CMpToolV1Dlg& dlg, LlfLine& line, DWORD engine, DWORD revision) {
    PORT_RECORD_V1& r = dlg.ports[1];
    // No open handle is passed on, so the step has to open the drive by its path; the "open fails"
    // rows depend on this, as they change just the path.
    r.handle = INVALID_HANDLE_VALUE;
    std::snprintf(r.devicePath, sizeof r.devicePath, "%s",
                  line.scope.emulated()->devices()->InterfacePathOf(line.drive()).c_str());
    r.engineType = engine;
    r.revision = revision;
    r.entryIndex = 0;
  }
  // The 1024 bytes at host sector 0x10000 (the drive's code-swap address): block 256, page 0.
  static Image Flash(LlfLine& line) {
    NandReader reader(line.drive()->nand());
    // A sector that can't be read stays zero, which equals neither erased flash nor an image.
    Image out{};
    for (int s = 0; s < 2; ++s) {
      auto sector = reader.Sector(256, 0, s);
      if (sector) std::copy(sector->begin(), sector->end(), out.begin() + 512 * s);
    }
    return out;
  }
  static std::vector<std::vector<BYTE>> Commands(LlfLine& line) {
    std::vector<std::vector<BYTE>> out;
    for (const auto& t : line.drive()->trace()) out.push_back(t.cdb);
    return out;
  }
  static bool Sent(LlfLine& line, BYTE op, int sub = -1) {
    for (const auto& c : Commands(line))
      if (c[0] == op && (sub < 0 || c[1] == sub)) return true;
    return false;
  }

  std::string before_;
};

// Only B and D exist here: the load still succeeds, and a missing letter keeps loaded false and
// its version empty.
TEST_F(CodeSwapStep, ImagesLoadByLetter) {
  LlfLine line(nlohmann::json{{"flashPart", "LF2G08SLP"}});
  Images(line, {{1, MakeImage(1)}, {3, MakeImage(3)}});
  CMpToolV1Dlg dlg;
  EXPECT_TRUE(LoadCodeSwapImages(dlg));
  EXPECT_FALSE(dlg.codeSwapImages[0].loaded);
  EXPECT_TRUE(dlg.codeSwapImages[1].loaded);
  EXPECT_STREQ(dlg.codeSwapImages[1].name, "SwapB_v2") << "the first 8 characters of the file name";
  EXPECT_FALSE(dlg.codeSwapImages[2].loaded);
  EXPECT_TRUE(dlg.codeSwapImages[3].loaded);
  EXPECT_EQ(std::memcmp(dlg.codeSwapImages[3].bytes, MakeImage(3).data(), 1024), 0);
  EXPECT_EQ(dlg.codeSwapVersions[0], "");
  EXPECT_EQ(dlg.codeSwapVersions[1], "SwapB_v2");

  // The images shipped with the tool verify: 1024 bytes with 480-499 free for the stamp.
  for (char letter : {'A', 'B', 'C', 'D'}) {
    fs::path folder = fs::path(QV_SC_INSTALL) / "CodeSwap" / std::string(1, letter);
    // Counts the .bin files alone, so other files may lie in the folder, but a second image for
    // the same letter fails the test.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() != ".bin") continue;
      ++files;
      std::ifstream in(entry.path(), std::ios::binary);
      std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ASSERT_EQ(bytes.size(), 1024u) << entry.path();
      for (int i = 480; i < 500; ++i) EXPECT_EQ(static_cast<BYTE>(bytes[i]), 0xFF) << entry.path() << " byte " << i;
    }
    EXPECT_EQ(files, 1) << letter;
  }
}

// The flash must hold the chosen image with the config name at 480 and the time at 496, and the
// trace must show the write, the read-back and D8 0B in that order.
TEST_F(CodeSwapStep, VerifiedWriteCarriesNameAndTime) {
  // Engine 0 takes A, engine 1 B (D with the entry's byte 17 bit 0x20), engine 2 C.
  struct Row {
    DWORD engine, revision, value17;
    int letter;
  };
  // The two rows for engine 1 differ just in byte 17, so the change from B to D can come from that
  // bit alone.
  const Row rows[] = {{0, 0, 0, 0}, {1, 1, 0, 1}, {1, 1, 0x20, 3}, {2, 1, 0, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "engine " << row.engine << " byte 17 " << row.value17);
    LlfLine line(nlohmann::json{{"flashPart", "LF2G08SLP"}, {"chipId", row.revision ? "0x0502" : "0x0210"}});
    Images(line, {{0, MakeImage(0)}, {1, MakeImage(1)}, {2, MakeImage(2)}, {3, MakeImage(3)}});
    CMpToolV1Dlg dlg;
    ASSERT_TRUE(LoadCodeSwapImages(dlg));
    dlg.flashTables[row.revision].opened = 1;
    dlg.flashTables[row.revision].entryCount = 1;
    dlg.flashTables[row.revision].values[0][17] = row.value17;
    Place(dlg, line, row.engine, row.revision);
    g_currentConfigName = "QV4736AB_SLC_128M_XY";  // 20 characters
    line.drive()->ClearTrace();
    const DWORD before = UnixNow();
    UpdateCodeSwap(&dlg, 1);
    const DWORD after = UnixNow();
    const PORT_RECORD_V1& r = dlg.ports[1];
    EXPECT_EQ(r.codeSwapResult, 0);
    EXPECT_EQ(r.errorCode, 0u);
    EXPECT_EQ(r.codeSwapAddress, 0x10000u);
    const Image flash = Flash(line);
    Image want = MakeImage(row.letter);
    // Of the 20 characters 15 travel, and byte 495 is the closing zero; the stamp follows at 496,
    // low byte first.
    std::memcpy(want.data() + 480, "QV4736AB_SLC_12", 15);
    want[495] = 0;
    const DWORD stamp = flash[496] | flash[497] << 8 | flash[498] << 16 | DWORD(flash[499]) << 24;
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    // The exact second can't be predicted, so the stamp is bounded by before and after and then
    // taken over from the flash; the comparison still covers the other 1020 bytes.
    std::copy(flash.begin() + 496, flash.begin() + 500, want.begin() + 496);
    EXPECT_EQ(flash, want);

    // Registers around the restart, and D8 0B only after the read-back.
    std::vector<std::pair<int, int>> writes;
    // Positions start at 1, so 0 means the command was not seen. Each variable ends up with the
    // last occurrence.
    std::size_t c3 = 0, d80b = 0, lastC4 = 0, i = 0;
    for (const auto& c : Commands(line)) {
      ++i;
      if (c[0] == 0xC1) writes.push_back({c[2] << 8 | c[3], c[4]});
      if (c[0] == 0xC3) c3 = i;
      if (c[0] == 0xC4) lastC4 = i;
      if (c[0] == 0xD8 && c[1] == 0x0B) d80b = i;
    }
    std::vector<std::pair<int, int>> wantWrites = {{0x9024, 0xFF}, {0x9025, 0xFF}, {0x9026, 0xFF}, {0x9027, 0xFF}};
    // Revision 1 expects twelve writes: 0xFF to 0x9024 through 0x9027, four values to 0x9010
    // through 0x9013, then 0xFF to those four. Comparing the vectors fixes their order too.
    if (row.revision == 1) {
      for (auto w : {std::pair{0x9010, 0x24}, {0x9011, 0x0A}, {0x9012, 0x24}, {0x9013, 0x0D}}) wantWrites.push_back(w);
      for (int reg = 0x9010; reg <= 0x9013; ++reg) wantWrites.push_back({reg, 0xFF});
    }
    EXPECT_EQ(writes, wantWrites);
    EXPECT_GT(c3, 0u);
    EXPECT_GT(lastC4, c3);
    EXPECT_GT(d80b, lastC4);
  }
}

// Result and error code tell the phases apart: 3 and 22 for trouble up to the write, 4 and 23 for
// the read-back, 1 and 16 for an image that never verifies. D8 0B must not follow in any of these
// rows.
TEST_F(CodeSwapStep, FaultsFailTheStep) {
  struct Row {
    const char* what;
    nlohmann::json drive;
    bool stampedImage;  // the image's own bytes 480-499 are not free
    int result;
    DWORD error;
    bool sent;      // the 1024 bytes went out
    bool kept;      // and the flash holds them
  };
  auto transport = [](int op, int skip) {
    return nlohmann::json{{"commands", {{{"opcode", op}, {"skip", skip}, {"kind", "transport"}}}}};
  };
  const Row rows[] = {
      {"CC refused", {{"faults", transport(0xCC, 0)}}, false, 3, 22, false, false},
      {"no address", {{"ccValue", 0xFFFFFFFFu}}, false, 3, 22, false, false},
      {"write refused", {{"faults", transport(0xC3, 0)}}, false, 3, 22, true, false},
      {"read-back refused", {{"faults", transport(0xC4, 1)}}, false, 4, 23, true, true},
      {"image never verifies", nlohmann::json::object(), true, 1, 16, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    nlohmann::json drive = row.drive;
    drive["flashPart"] = "LF2G08SLP";
    LlfLine line(drive);
    Images(line, {{1, MakeImage(1, !row.stampedImage)}});
    CMpToolV1Dlg dlg;
    ASSERT_TRUE(LoadCodeSwapImages(dlg));
    Place(dlg, line, 1, 1);
    line.drive()->ClearTrace();
    UpdateCodeSwap(&dlg, 1);
    EXPECT_EQ(dlg.ports[1].codeSwapResult, row.result);
    EXPECT_EQ(dlg.ports[1].errorCode, row.error);
    // A refused C3 still shows in the trace, so that row expects sent to be true while the flash
    // stays erased.
    EXPECT_EQ(Sent(line, 0xC3), row.sent) << "nothing is written without an address";
    EXPECT_FALSE(Sent(line, 0xD8, 0x0B));
    const Image flash = Flash(line);
    Image erased;
    erased.fill(0xFF);
    if (row.kept) {
      // The comparison stops at 480, since the name and the time go in from there on.
      EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + 480, MakeImage(1, !row.stampedImage).begin()));
    } else {
      EXPECT_EQ(flash, erased);
    }
  }
}

// The rows share one dialog and one drive, so each sets its inputs again. The address seeded with
// 0x1234 shows how far a run got: pre-scan and an earlier error leave it alone, while a missing
// image or a failed open ends with 0xFFFFFFFF.
TEST_F(CodeSwapStep, DeclinedRuns) {
  LlfLine line(nlohmann::json{{"flashPart", "LF2G08SLP"}});
  Images(line, {{0, MakeImage(0)}, {1, MakeImage(1)}});  // no image C
  CMpToolV1Dlg dlg;
  ASSERT_TRUE(LoadCodeSwapImages(dlg));
  struct Row {
    const char* what;
    DWORD engine, error, preScan;
    bool badPath;
    int result;
    DWORD errorAfter, address;
  };
  const Row rows[] = {
      {"no image for C", 2, 0, 0, false, -2, 0, 0xFFFFFFFFu}, {"pre-scan only", 1, 0, 1, false, -2, 0, 0x1234},
      {"earlier error", 1, 8, 0, false, -3, 8, 0x1234},       {"open fails", 1, 0, 0, true, -1, 15, 0xFFFFFFFFu},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Place(dlg, line, row.engine, 1);
    PORT_RECORD_V1& r = dlg.ports[1];
    r.errorCode = row.error;
    r.codeSwapAddress = 0x1234;
    if (row.badPath) std::strcpy(r.devicePath, "\\\\.\\Q:");
    dlg.config.preScanOnly = row.preScan;
    line.drive()->ClearTrace();
    UpdateCodeSwap(&dlg, 1);
    EXPECT_EQ(r.codeSwapResult, row.result);
    EXPECT_EQ(r.errorCode, row.errorAfter);
    EXPECT_EQ(r.codeSwapAddress, row.address);
    EXPECT_TRUE(Commands(line).empty());
    // Place overwrites the handle in the next row, so one left open has to be closed here.
    if (r.handle != INVALID_HANDLE_VALUE) CloseHandle(r.handle);
  }
}

class UBlockStep : public CodeSwapStep {
 protected:
  // Index 1 reads 001.bin. A file that doesn't exist gives an empty vector, which
  // DeclinedAndFailedRuns takes as nothing written.
  static std::vector<BYTE> InfoSector(LlfLine& line, int index) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d.bin", index);
    std::ifstream in(fs::path(line.drive()->stateFolder()) / "info" / name, std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Vendor name, revision and product name are each one character longer than what travels, so a
  // missed cut would show in the comparison with the golden block.
  static void Configure(CMpToolV1Dlg& dlg) {
    PRODUCTION_CONFIG_V1& c = dlg.config;
    c.vid = 0x1A2B;
    c.pid = 0x3C4D;
    std::strcpy(c.vendorName, "QelVoraXY");  // only 8 travel
    std::strcpy(c.productRevision, "2.05b");
    std::strcpy(c.productName, "Flash Drive 128MB");  // only 16 travel
    c.currentUnit = 150;  // 300 mA
    const BYTE led[7] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    std::memcpy(c.ledBytes, led, 7);
    std::strcpy(dlg.ports[1].serialNumber, "AB0123456789CDEF01234567");
  }
};

TEST_F(UBlockStep, BlockEqualsTheGoldenOne) {
  for (DWORD engine : {1u, 2u}) {
    SCOPED_TRACE(engine);
    LlfLine line(nlohmann::json{{"flashPart", "LF2G08SLP"}, {"capacity", 250000}});
    CMpToolV1Dlg dlg;
    Place(dlg, line, engine, 1);
    Configure(dlg);
    line.drive()->ClearTrace();
    EXPECT_EQ(WriteUBlockV1(&dlg, 1, false), 0);
    EXPECT_EQ(dlg.ports[1].uBlockResult, 0);
    EXPECT_EQ(dlg.ports[1].errorCode, 0u);
    EXPECT_EQ(dlg.ports[1].totalSectors, 250000u);

    // Starts as zeros, so a byte not set below has to be zero on the drive too.
    std::vector<BYTE> golden(512, 0);
    // VID 0x1A2B and PID 0x3C4D go low byte first, unlike the capacity further down. The revision
    // ends at byte 17, where the serial number takes over at 18.
    const BYTE head[] = {0x01, 0xFE, 0x2B, 0x1A, 0x4D, 0x3C, 'Q', 'e', 'l', 'V', 'o', 'r', 'a', 'X', '2', '.', '0', '5'};
    std::copy(std::begin(head), std::end(head), golden.begin());
    const char serial[] = "AB0123456789CDEF01234567";  // 24 characters and the 0 at byte 42
    std::copy(serial, serial + 24, golden.begin() + 18);
    // 250000 = 0x0003D090, big-endian
    golden[60] = 0x00;
    golden[61] = 0x03;
    golden[62] = 0xD0;
    golden[63] = 0x90;
    const char product[] = "Flash Drive 128M";
    std::copy(product, product + 16, golden.begin() + 77);
    golden[122] = 150;
    for (int i = 0; i < 7; ++i) golden[123 + i] = static_cast<BYTE>(0x11 * (i + 1));
    EXPECT_EQ(InfoSector(line, 1), golden);

    // Engine 2 zeroes the last sector before the block goes out.
    std::size_t zeroWrite = 0, infoWrite = 0, i = 0;
    for (const auto& t : line.drive()->trace()) {
      ++i;
      if (t.cdb[0] == 0x2A) {
        // Opcode 0x2A carries its address big-endian in bytes 2 to 5; a capacity of 250000 makes
        // 249999 the last sector.
        const DWORD lba = DWORD(t.cdb[2]) << 24 | t.cdb[3] << 16 | t.cdb[4] << 8 | t.cdb[5];
        EXPECT_EQ(lba, 249999u);
        EXPECT_EQ(t.data, std::vector<std::uint8_t>(512, 0));
        zeroWrite = i;
      }
      if (t.cdb[0] == 0xD3) infoWrite = i;
    }
    EXPECT_GT(infoWrite, 0u);
    if (engine == 2) {
      EXPECT_GT(zeroWrite, 0u);
      EXPECT_LT(zeroWrite, infoWrite);
    } else {
      EXPECT_EQ(zeroWrite, 0u);
    }
  }
}

// The result names the stage: -1 for a stop or pre-scan, -2 for an error already on the port, -3
// for a failed open, 1 for a fault after it. Only the last two set an error code of their own, 12
// and 13.
TEST_F(UBlockStep, DeclinedAndFailedRuns) {
  struct Row {
    const char* what;
    bool stop;
    DWORD preScan, error;
    bool badPath;
    nlohmann::json faults;
    int result;
    DWORD errorAfter;
  };
  const nlohmann::json none = nlohmann::json::object();
  const Row rows[] = {
      {"stop", true, 0, 0, false, none, -1, 0},
      {"pre-scan only", false, 1, 0, false, none, -1, 0},
      {"earlier error", false, 0, 9, false, none, -2, 9},
      {"open fails", false, 0, 0, true, none, -3, 12},
      {"write refused", false, 0, 0, false, {{"commands", {{{"opcode", 0xD3}, {"kind", "transport"}}}}}, 1, 13},
      {"size unknown", false, 0, 0, false, {{"commands", {{{"opcode", 0x25}, {"count", 0}, {"kind", "transport"}}}}}, 1, 13},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    nlohmann::json drive = {{"flashPart", "LF2G08SLP"}, {"capacity", 250000}};
    if (!row.faults.empty()) drive["faults"] = row.faults;
    LlfLine line(drive);
    CMpToolV1Dlg dlg;
    Place(dlg, line, 1, 1);
    Configure(dlg);
    dlg.ports[1].errorCode = row.error;
    dlg.config.preScanOnly = row.preScan;
    if (row.badPath) std::strcpy(dlg.ports[1].devicePath, "\\\\.\\Q:");
    EXPECT_EQ(WriteUBlockV1(&dlg, 1, row.stop), row.result);
    EXPECT_EQ(dlg.ports[1].uBlockResult, row.result);
    EXPECT_EQ(dlg.ports[1].errorCode, row.errorAfter);
    // Holds for the refused write as well: no row may leave an info sector behind.
    EXPECT_TRUE(InfoSector(line, 1).empty());
  }
}

}  // namespace
}  // namespace llftest
