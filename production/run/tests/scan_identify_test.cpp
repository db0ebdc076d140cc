// The scan's identification of one changed port, over its context alone: emulated drives on a hub
// of an emulated line, the sample configuration QV4764_SLC_4G and its flash lists, no window. What
// the window must show comes back as the outcome; the drive and the port record show the rest.
#include "production/run/scan_identify.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/byte_order.h"
#include "production/device/vendor_cmd.h"
#include "testing/drive_fixture/prepared_drive.h"
#include "testing/production/run/scan_fixture.h"

namespace {

using namespace scantest;
using nlohmann::json;

constexpr const char* kHubName = "USB#Vid_05e3&Pid_0608#5&1&0&1";

class ScanIdentifyTest : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    ConfigEnvironment env;
    env.configPath = folder_->windows();
    env.startDirectory = folder_->windows();
    ASSERT_TRUE(ReadConfigFile(config_, "QV4764_SLC_4G", ConfigDialog::Main, env));
    ASSERT_EQ(config_.FLASH_PART_NUMBER.str(), kPart);
    tables_.LoadFlashListIndex(config_.CODEBANK_VER, config_.CONTROLLER_TYPE.str());
    ports_.ResetAll();
    ctx_.ports = &ports_;
    ctx_.config = &config_;
    ctx_.flashTables = &tables_;
    // Texts that name their id: the window adds the language offset, the function never does.
    ctx_.loadString = [](UINT id) { return "<" + std::to_string(id) + ">"; };
    ctx_.fillMixedFlashBlock = [this](int port) { filled_.push_back(port); };
  }
  void TearDown() override {
    ports_.CloseAllPorts();
    ScanTest::TearDown();
  }

  // Drives on hub ports 1-8 (tool ports 1-8), scanned and taken into the port table as a scan pass
  // takes them.
  void Line(std::initializer_list<std::pair<int, json>> drives) {
    ASSERT_NO_FATAL_FAILURE(Load(json::array({Hub(kHubName, 1, drives)})));
    RunTopologyScan();
    SCAN_PORT_VIEW views[kToolPortCount + 1];
    TakeScanViews(ports_, views);
  }

  // Bit 3 of controller memory byte 0x9065 set on the drive.
  void FlagReady(int port) {
    ASSERT_TRUE(ports_.OpenPort(port));
    CVendorCmd cmd(&ports_[port].hDevice);
    cmd.SetTransportMode(ports_[port].nTransportMode);
    ASSERT_EQ(cmd.WriteRegister(0x9065, 0x08), CVendorCmd::kStatusOk);
    ports_.ClosePort(port);
  }

  PRODUCTION_CONFIG config_;
  FlashListTables tables_;
  PORT_TABLE ports_;
  SCAN_IDENTIFY_CONTEXT ctx_;
  std::vector<int> filled_;
};

// The tile text a fresh drive of the configured part gets: no production mark, so the capacity of
// its flash geometry (512 MB) and the fixed vendor lines.
const std::string kUnmarkedTail = "--------------------\r\n512 MB\r\nQELVORA\r\nUSB_DRIVE\r\n";

TEST_F(ScanIdentifyTest, TextLampAndCodesFollowTheFlashMatchTheListsAndTheSupportList) {
  const json unknownIds = {{"flashIds", json::array({json::array({0x11, 0x22, 0x33, 0x44, 0x55})})}};
  struct Case {
    const char* name;
    json drive;
    bool flagged;         // bit 3 of 0x9065 set
    bool mixed;           // MIXEDFLASH
    bool supportOn;       // SUPPORTLISTEN
    const char* support;  // the one line of the support list
    std::string text;
    int lamp;
    bool identified;
    int code;
  } cases[] = {
      {"no match", Drive("A1", "0x31851109", unknownIds), false, false, false, "", "<2168>\r\n", kLampReady, false, 0},
      {"no match, flagged", Drive("A2", "0x34170100", unknownIds), true, false, false, "", "<2168>\r\n",
       kLampReadyFlagged, false, 0},
      {"other part", Drive("A3", "0x31851109", {{"flashPart", "HX27G16G8T2A"}}), false, false, false, "",
       "<2169>\r\n<2170>", kLampReady, true, 0},
      {"other part, flagged", Drive("A4", "0x31851109", {{"flashPart", "HX27G16G8T2A"}}), true, false, false, "",
       "<2169>\r\n<2170>", kLampReadyFlagged, true, 0},
      {"configured part", Drive("A5", "0x31851109"), false, false, false, "", kFreshText, kLampReady, true, 0},
      {"configured part, flagged, mixed flash", Drive("A6", "0x31850801"), true, true, false, "", kFreshText,
       kLampReadyFlagged, true, 0},
      {"supported", Drive("A7", "0x31851109"), false, false, true, "QV29F4G", kFreshText, kLampReady, true, 0},
      {"not supported", Drive("A8", "0x34170100"), false, false, true, "HX27",
       std::string(kPart) + "\r\nThis flash can not be supported\r\n" + kUnmarkedTail, kLampReady, true, 101},
  };
  ASSERT_NO_FATAL_FAILURE(Line({{1, cases[0].drive}, {2, cases[1].drive}, {3, cases[2].drive}, {4, cases[3].drive},
                                {5, cases[4].drive}, {6, cases[5].drive}, {7, cases[6].drive}, {8, cases[7].drive}}));
  for (int port = 1; port <= 8; ++port) {
    const Case& c = cases[port - 1];
    SCOPED_TRACE(c.name);
    if (c.flagged) {
      ASSERT_NO_FATAL_FAILURE(FlagReady(port));
    }
    ctx_.mixedFlash = c.mixed;
    ctx_.supportList = c.supportOn;
    tables_.supportList = {c.support};
    filled_.clear();
    PORT_RECORD& r = ports_[port];
    r.nErrorCode = 77;  // left by an earlier run
    r.nSecondaryCode = 5;
    r.nDetailFileIndex = -1;

    const SCAN_PORT_OUTCOME out = IdentifyScannedPort(ctx_, port);
    EXPECT_TRUE(out.showText);
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(out.lamp, c.lamp);
    EXPECT_FALSE(out.markAbsent);
    EXPECT_EQ(out.identified, c.identified);
    EXPECT_EQ(r.nErrorCode, c.code);
    EXPECT_EQ(r.nSecondaryCode, 0);
    EXPECT_EQ(r.dwChipId, std::stoul(c.drive["chipId"].get<std::string>(), nullptr, 16));
    const bool matched = c.text.rfind(kPart, 0) == 0;
    if (matched) {
      // The list the part was found in, and its entry's name, stay with the port.
      ASSERT_GE(r.nDetailFileIndex, 0);
      ASSERT_LT(r.nDetailFileIndex, tables_.DetailCount());
      EXPECT_EQ(std::string(tables_.detail[r.nDetailFileIndex].partNames[r.nMatchedEntryIndex]), kPart);
      EXPECT_EQ(r.strMatchedPartName.str(), kPart);
    } else {
      EXPECT_EQ(r.nDetailFileIndex, -1);
    }
    EXPECT_EQ(filled_, c.mixed && matched ? std::vector<int>{port} : std::vector<int>{});
    EXPECT_EQ(config_.FLASH_PART_NUMBER.str(), kPart);
  }
}

// A drive whose flash is listed under another part than the configured one: with ScanDefault the
// part of the first flash-id match (list 0) becomes the configuration's and the drive is shown as
// that part, an 8 Gbit flash of 1024 MB; without it the part number warning.
TEST_F(ScanIdentifyTest, ScanDefaultTakesThePartOfTheFirstFlashIdMatch) {
  const char* other = "QV29F8G08SLB";
  ASSERT_NO_FATAL_FAILURE(Line({{1, Drive("D1", "0x31851109", {{"flashPart", other}})},
                                {2, Drive("D2", "0x31851109", {{"flashPart", other}})}}));
  struct Case {
    bool scanDefault;
    std::string text;
    std::string partAfter;
  } cases[] = {
      {false, "<2169>\r\n<2170>", kPart},
      {true, std::string(other) + "\r\n--------------------\r\n1024 MB\r\nQELVORA\r\nUSB_DRIVE\r\n", other},
  };
  for (int port = 1; port <= 2; ++port) {
    const Case& c = cases[port - 1];
    SCOPED_TRACE(c.scanDefault);
    ctx_.scanDefault = c.scanDefault;
    const SCAN_PORT_OUTCOME out = IdentifyScannedPort(ctx_, port);
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(out.lamp, kLampReady);
    EXPECT_TRUE(out.identified);
    EXPECT_EQ(config_.FLASH_PART_NUMBER.str(), c.partAfter);
  }
}

// A drive that went through production is reported prepared: its USB parameter block is read and
// shown in place of the fixed lines.
TEST_F(ScanIdentifyTest, PreparedDriveShowsItsParameterBlockAndFormattedSize) {
  const std::string serialB = "QV3185B00000000000000001", serialC = "QV3417C00000000000000002";
  // FAT16 of 4 reserved sectors and two FATs of 250: 536 sectors before a data area of 400.48 MB.
  const prepared::Volume fat16{false, 63, 400 * 2048 + 536 + 1000, 4, 250, 0};
  // FAT32: the 16-bit FAT size is 0, so 32 reserved sectors and 32 more: 1024 MB exactly.
  const prepared::Volume fat32{true, 2048, 1024 * 2048 + 64, 32, 0, 2000};
  prepared::PrepareDrive(scoped_.stateDir(), "pb", 0x31851109, 1, {serialB, 0, 0}, fat16, kPart);
  ASSERT_FALSE(HasFatalFailure());
  prepared::PrepareDrive(scoped_.stateDir(), "pc", 0x34170100, 4, {serialC, 25, 3}, fat32, kPart);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NO_FATAL_FAILURE(Line({{1, Drive("S-pb", "0x31851109", {{"id", "pb"}, {"flashCount", 1}})},
                                {2, Drive("S-pc", "0x34170100", {{"id", "pc"}, {"flashCount", 4}})}}));
  const std::string part = std::string(kPart) + "\r\n";
  const std::string expected[] = {
      "",
      // Layout B: the serial at byte 34; vendor at 6, product at 14.
      part + serialB + "\r\n400 MB\r\nACME\r\nFlash Disk\r\n",
      // Layout C: the result line first, the serial at 18; the 4-character revision at 14 runs on
      // into the serial behind it.
      part + "Error: 25 3\r\n" + serialC + "\r\n1.000 GB\r\nACME\r\n1.00" + serialC + "\r\n",
  };
  for (int port = 1; port <= 2; ++port) {
    SCOPED_TRACE(port);
    const SCAN_PORT_OUTCOME out = IdentifyScannedPort(ctx_, port);
    EXPECT_TRUE(out.showText);
    EXPECT_EQ(out.text, expected[port]);
    EXPECT_EQ(out.lamp, kLampReady);
    EXPECT_FALSE(out.markAbsent);
    EXPECT_TRUE(out.identified);
    EXPECT_EQ(ports_[port].nErrorCode, 0);
  }
}

TEST_F(ScanIdentifyTest, PortThatDoesNotOpenIsOnlyMarkedAbsentWithItsCodesCleared) {
  ASSERT_NO_FATAL_FAILURE(Line({{1, Drive("P1", "0x31851109")}, {2, Drive("P2", "0x31851109")}}));
  // The drive on port 1 is pulled after the scan; port 2 names a path no device has.
  DriveAt(1, 1)->Pull();
  std::strcpy(ports_[2].szDevicePath, "\\\\?\\usbstor#disk&ven_none#0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
  for (int port = 1; port <= 2; ++port) {
    SCOPED_TRACE(port);
    ports_[port].nErrorCode = 45;
    ports_[port].nSecondaryCode = 3;
    const SCAN_PORT_OUTCOME out = IdentifyScannedPort(ctx_, port);
    EXPECT_TRUE(out.markAbsent);
    EXPECT_FALSE(out.showText);
    EXPECT_EQ(out.lamp, -1);
    EXPECT_FALSE(out.identified);
    EXPECT_EQ(ports_[port].nErrorCode, 0);
    EXPECT_EQ(ports_[port].nSecondaryCode, 0);
  }
}

// The first drive commands: controller memory at 0x1C1, the chip id, controller memory at 0x9065.
TEST_F(ScanIdentifyTest, ReadsMemoryAt1C1ThenTheChipIdThenMemoryAt9065) {
  ASSERT_NO_FATAL_FAILURE(Line({{1, Drive("T1", "0x31851109", {{"trace", true}})}}));
  emu::Drive* drive = DriveAt(1, 1);
  drive->ClearTrace();
  IdentifyScannedPort(ctx_, 1);
  const std::vector<emu::TraceEntry> trace = drive->trace();
  ASSERT_GE(trace.size(), 3u);
  EXPECT_EQ(trace[0].cdb[0], 0xC0);
  EXPECT_EQ(qv::Be16(trace[0].cdb.data() + 2), 0x01C1);
  EXPECT_EQ(trace[1].cdb[0], 0xCA);
  EXPECT_EQ(trace[2].cdb[0], 0xC0);
  EXPECT_EQ(qv::Be16(trace[2].cdb.data() + 2), 0x9065);
}

}  // namespace
