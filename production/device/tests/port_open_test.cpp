// Open and check, release, LED, route entry, unit restart and the plain parameter-block write;
// register writes are read off the emulated drive's command trace.
#include "production/device/port_open.h"

#include <fstream>

#include "production/device/port_error_codes.h"
#include "testing/production/device/emulated_port.h"

namespace qvtest {
namespace {

class PortOpenTest : public EmulatedPort {
 protected:
  std::vector<int8_t> shown;
  STATUS_TEXT_SINK Sink() {
    return [this](int8_t c) { shown.push_back(c); };
  }
  // 4096 blocks of 64 pages of 2048 bytes on one chip: 512 MB.
  void Geometry() {
    record().nBlocksPerChip = 4096, record().nPagesPerBlock = 64, record().nBytesPerPage = 2048;
    record().nFlashCount = 1;
  }
};

TEST_F(PortOpenTest, OpenAndCheckCodesAndTheirPrecedence) {
  const struct {
    const char* name;
    int flashByteWord;
    int wordMode;
    bool opens;
    int checkSize;
    int totalMb;
    int mode384;
    int result;
    int code;
    int state;
  } cases[] = {
      {"either mode, byte drive", 2, 0, true, 0, 0, 0, 0, 0, 0},
      {"either mode, word drive", 2, 1, true, 0, 0, 0, 0, 0, 0},
      {"byte mode rejects a word drive", 0, 1, true, 0, 0, 0, 0, 47, 0},
      {"word mode rejects a byte drive", 1, 0, true, 0, 0, 0, 0, 47, 0},
      {"word mode, word drive", 1, 1, true, 0, 0, 0, 0, 0, 0},
      {"mismatch that does not open ends with 1", 0, 1, false, 0, 0, 0, -1, 1, -1},
      {"mismatch and wrong size end with 24", 0, 1, true, 1, 1024, 0, 3, 24, 3},
      {"size checked and equal", 2, 0, true, 1, 512, 0, 0, 0, 0},
      {"size checked, 384M mode", 2, 0, true, 1, 384, 1, 0, 0, 0},
      {"size not checked", 2, 0, true, 0, 1024, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Make(0x31851109, false);
    Geometry();
    record().nWordMode = c.wordMode;
    record().nPortState = 99;
    if (!c.opens) record().szDevicePath[0] = 0;
    PORT_CHECK_SETTINGS s;
    s.flashByteWord = c.flashByteWord;
    s.checkFlashSize = c.checkSize;
    s.totalFlashSizeMb = c.totalMb;
    s.mode384M = c.mode384;
    s.showStatus = Sink();
    shown.clear();
    EXPECT_EQ(OpenAndCheckPort(*ports, 1, s), c.result);
    EXPECT_EQ(record().nErrorCode, c.code);
    EXPECT_EQ(record().nPortState, c.state);
    EXPECT_EQ(record().hDevice != INVALID_HANDLE_VALUE, c.opens) << "the handle stays open";
    EXPECT_EQ(shown, c.opens ? std::vector<int8_t>{} : std::vector<int8_t>{2});
  }
}

TEST_F(PortOpenTest, AnEarlierCodeIsKeptAndTheHandlerGetsTheCardSize) {
  Make(0x31851109, false);
  Geometry();
  LOT_CARD_SIZE card;
  PORT_CHECK_SETTINGS s;
  s.cardSize = &card;
  record().nErrorCode = 45;
  EXPECT_EQ(OpenAndCheckPort(*ports, 1, s), 1);
  EXPECT_EQ(record().nErrorCode, 45);
  EXPECT_EQ(record().hDevice, INVALID_HANDLE_VALUE);
  record().nErrorCode = 0;
  EXPECT_EQ(OpenAndCheckPort(*ports, 1, s), 0);
  EXPECT_EQ(card.Get(), 0) << "only in handler mode";
  s.autoHandler = true;
  EXPECT_EQ(OpenAndCheckPort(*ports, 1, s), 0);
  std::string text;
  EXPECT_EQ(card.Get(&text), 512);
  EXPECT_EQ(text, "512");
}

TEST_F(PortOpenTest, ReleaseWritesTheConfiguredMarkExceptOn3417) {
  for (std::uint32_t chip : {0x31851109u, 0x31850801u, 0x34170100u}) {
    SCOPED_TRACE(chip);
    Make(chip, false);
    ReleasePort(*ports, 1, Sink());
    const std::vector<std::pair<int, int>> expected =
        chip >> 16 == 0x3417 ? std::vector<std::pair<int, int>>{} : std::vector<std::pair<int, int>>{{0x01C1, 0xFF}, {0x01C2, 0xFF}};
    EXPECT_EQ(RegisterWrites(), expected);
    EXPECT_EQ(record().hDevice, INVALID_HANDLE_VALUE);
    EXPECT_EQ(record().nErrorCode, 0);
  }
  record().szDevicePath[0] = 0;
  ReleasePort(*ports, 1, Sink());
  EXPECT_EQ(record().nErrorCode, OPEN_USB_HANDLE_ERROR);
  EXPECT_EQ(shown, std::vector<int8_t>{2});
}

TEST_F(PortOpenTest, LedWritesPerPlatform) {
  using Writes = std::vector<std::pair<int, int>>;
  const struct {
    std::uint32_t chip;
    int value;
    Writes writes;
    int level;
  } cases[] = {
      {0x31851109, 100, {{0x00AB, 100}}, 100},
      {0x31851109, 0, {{0x600B, 0}}, 0},
      {0x34170100, 100,
       {{0x9013, 0x0B}, {0x9012, 0x0C}, {0x9011, 0xFC}, {0x9010, 0x0B}, {0x400C, 1}, {0x400B, 1}, {0x400D, 100}}, 100},
      {0x34170100, 0, {{0x9013, 0x0B}, {0x9012, 0x0C}, {0x9011, 0xFC}, {0x9010, 0x0B}, {0x400C, 1}, {0x400B, 0}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.chip) + " " + std::to_string(c.value));
    Make(c.chip, false);
    if (c.value == 0) {
      SetPortLed(*ports, 1, 77);
      drive().ClearTrace();
    }
    SetPortLed(*ports, 1, c.value);
    EXPECT_EQ(RegisterWrites(), c.writes);
    EXPECT_EQ(drive().ledLevel(), c.level);
    if (c.chip >> 16 == 0x3185) {
      // The plain register write: every other command byte 0.
      auto e = Traced(0xC1).back();
      EXPECT_EQ(e.cdb[1], 0);
      for (int i = 5; i < 10; ++i) EXPECT_EQ(e.cdb[i], 0) << i;
    }
  }
  record().szDevicePath[0] = 0;
  ports->ClosePort(1);
  drive().ClearTrace();
  SetPortLed(*ports, 1, 100);
  EXPECT_TRUE(drive().trace().empty());
}

TEST_F(PortOpenTest, RouteEntriesAppend) {
  StationRouteRecord().clear();
  EXPECT_TRUE(AppendRouteEntry("PORT1 PASS\r\n"));
  EXPECT_TRUE(AppendRouteEntry("PORT2 FAIL 25\r\n"));
  EXPECT_EQ(StationRouteRecord(), "PORT1 PASS\r\nPORT2 FAIL 25\r\n");
}

TEST_F(PortOpenTest, RestartUnitStopsAndStartsAnOpenPortOnly) {
  Make(0x31851109, false);
  RestartUnit(*ports, 1);
  EXPECT_TRUE(Traced(0x1B).empty()) << "the port is not opened";
  ASSERT_TRUE(ports->OpenPort(1));
  RestartUnit(*ports, 1);
  auto sent = Traced(0x1B);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].cdb[4], 0);
  EXPECT_EQ(sent[1].cdb[4], 1);
}

TEST_F(PortOpenTest, BasicParameterBlockLandsInInfoSector16) {
  Make(0x31851109, false);
  std::vector<BYTE> templ(512, 0xC3);
  BASIC_PARAM_SETTINGS s;
  s.runInProgress = true;
  s.usbParamTemplate = templ.data();
  s.vid = 0x1234, s.pid = 0xABCD;
  s.vendorName = "QELVORA INC";
  s.productRevision = "1.00X";
  s.productName = "USB FLASH DISK 2.0 LONG";
  s.currentUnits = 50;
  const BYTE led[7] = {1, 2, 3, 4, 5, 6, 7};
  std::memcpy(s.ledParameters, led, 7);
  s.showStatus = Sink();
  record().dwLastLba = 0x00F1E2D3 - 1;
  std::memset(record().szSerialNumber, 0, sizeof record().szSerialNumber);
  std::memcpy(record().szSerialNumber, "SN0123456789ABCDEFGHIJKL", 24);
  EXPECT_EQ(WriteBasicParameterBlock(*ports, 1, s), 0);
  EXPECT_EQ(record().nParamBlockResult, 0);
  EXPECT_EQ(shown, (std::vector<int8_t>{25, 26}));
  std::vector<BYTE> b(512);
  std::ifstream in(dir->path() + "/info/016.bin", std::ios::binary);
  in.read(reinterpret_cast<char*>(b.data()), 512);
  ASSERT_TRUE(in);
  auto text = [&](int at, int n) { return std::string(b.begin() + at, b.begin() + at + n); };
  EXPECT_EQ(b[0], 0xC3);
  EXPECT_EQ(text(2, 4), std::string("\x34\x12\xCD\xAB", 4));
  EXPECT_EQ(text(6, 8), "QELVORA ");
  EXPECT_EQ(text(14, 4), "1.00");
  EXPECT_EQ(text(18, 24), "SN0123456789ABCDEFGHIJKL");
  EXPECT_EQ(text(60, 4), std::string("\x00\xF1\xE2\xD3", 4));
  EXPECT_EQ(text(77, 16), "USB FLASH DISK 2");
  EXPECT_EQ(b[93], 0xC3);
  EXPECT_EQ(b[120], 9);
  EXPECT_EQ(b[121], 0xC3);
  EXPECT_EQ(b[122], 50);
  EXPECT_EQ(text(123, 7), std::string("\x01\x02\x03\x04\x05\x06\x07", 7));
  EXPECT_EQ(b[144], 0xFF);
  EXPECT_EQ(record().dwSectorCount, 0x00F1E2D3u);
}

TEST_F(PortOpenTest, BasicParameterBlockResults) {
  const struct {
    const char* name;
    bool run;
    int preScan;
    int earlier;
    bool opens;
    bool writeFails;
    int result;
    int code;
  } cases[] = {{"no run", false, 0, 0, true, false, -1, 0},      {"pre-scan only", true, 1, 0, true, false, -1, 0},
               {"earlier error", true, 0, 33, true, false, -2, 33}, {"not opened", true, 0, 0, false, false, -3, 1},
               {"write fails", true, 0, 0, true, true, 1, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Make(0x31851109, false);
    BASIC_PARAM_SETTINGS s;
    s.runInProgress = c.run;
    s.preScanOnly = c.preScan;
    record().nErrorCode = c.earlier;
    if (!c.opens) record().szDevicePath[0] = 0;
    if (c.writeFails) Fault(0xD3, 0);
    EXPECT_EQ(WriteBasicParameterBlock(*ports, 1, s), c.result);
    EXPECT_EQ(record().nParamBlockResult, c.result);
    EXPECT_EQ(record().nErrorCode, c.code);
  }
}

}  // namespace
}  // namespace qvtest
