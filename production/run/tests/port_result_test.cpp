// What a port's result leaves outside the tool: the register writes that set the drive's LED, the
// handler's code text and the station route record, all read from the emulated drives and the
// texts the line's equipment receives.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/machine/host_fs.h"
#include "production/device/handler_protocol.h"
#include "production/device/serial_link.h"
#include "production/run/station_route.h"
#include "production/run/tests/support/line_pass.h"
#include "testing/production/run/scan_fixture.h"

namespace {

using namespace scantest;
using nlohmann::json;
using platform::ui::TestDriver;
using Writes = std::vector<std::pair<int, int>>;  // register, value

// Register writes (vendor command C1: register in bytes 2-3, value in byte 4) in the drive's trace.
Writes RegisterWrites(emu::Drive* drive) {
  Writes writes;
  for (const auto& e : drive->trace())
    if (e.cdb.size() >= 5 && e.cdb[0] == 0xC1) writes.emplace_back(e.cdb[2] << 8 | e.cdb[3], e.cdb[4]);
  return writes;
}

// The text from a byte offset of a stored info sector up to its first zero.
std::string StoredText(emu::Drive* drive, int sector, std::size_t offset) {
  char name[16];
  std::snprintf(name, sizeof name, "/info/%03d.bin", sector);
  const std::string bytes = ReadHost(drive->stateFolder() + name);
  return bytes.size() > offset ? std::string(bytes.c_str() + offset) : std::string();
}

int StoredByte(emu::Drive* drive, int sector, std::size_t offset) {
  char name[16];
  std::snprintf(name, sizeof name, "/info/%03d.bin", sector);
  const std::string bytes = ReadHost(drive->stateFolder() + name);
  return bytes.size() > offset ? static_cast<unsigned char>(bytes[offset]) : -1;
}

// Writes texts at byte offsets of an info sector of the drive, the rest zero.
void PlaceText(emu::Drive* drive, int sector, const std::vector<std::pair<std::size_t, std::string>>& texts) {
  std::string bytes(512, '\0');
  for (const auto& [offset, text] : texts) bytes.replace(offset, text.size(), text);
  char name[16];
  std::snprintf(name, sizeof name, "/info/%03d.bin", sector);
  std::filesystem::create_directories(drive->stateFolder() + "/info");
  std::ofstream(drive->stateFolder() + name, std::ios::binary) << bytes;
}

// A volume on the drive's sectors as the formatted-size read-back sees it: an MBR whose first entry
// starts at sector 32 with `sectors` sectors, and a boot sector there with 2 reserved sectors and two
// FATs of 100 sectors (so 234 sectors with the root directory come off the data area).
void PlaceVolume(emu::Drive* drive, std::uint32_t sectors) {
  std::string mbr(512, '\0'), boot(512, '\0');
  for (int i = 0; i < 4; ++i) {
    mbr[454 + i] = static_cast<char>((32u >> (8 * i)) & 0xFF);
    mbr[458 + i] = static_cast<char>((sectors >> (8 * i)) & 0xFF);
  }
  boot[14] = 2;
  boot[16] = 2;
  boot[22] = 100;
  for (std::string* s : {&mbr, &boot}) {
    (*s)[510] = '\x55';
    (*s)[511] = '\xAA';
  }
  std::fstream media(drive->stateFolder() + "/media.img", std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(media.is_open());
  media.seekp(0);
  media.write(mbr.data(), 512);
  media.seekp(32 * 512);
  media.write(boot.data(), 512);
}

// The LED of a platform-0x3417 drive is driven through a patch entry and its own registers.
const Writes k3417Entry = {{0x9013, 0x0B}, {0x9012, 0x0C}, {0x9011, 0xFC}, {0x9010, 0x0B}, {0x400C, 1}};

Writes Join(Writes a, const Writes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class PortResultTest : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    ClearHandlerCodeText();
    StationRouteRecord().clear();
  }
  void TearDown() override {
    g_SerialSettings = SERIAL_SETTINGS{};
    ClearHandlerCodeText();
    ScanTest::TearDown();
  }

  // Traced drives of three platforms on ports 1 to 3 of one hub.
  void ThreeChips() {
    const json traced = {{"trace", true}};
    Load(json::array({Hub(kHubA, 1,
                          {{1, Drive("R1", "0x31851109", traced)},
                           {2, Drive("R2", "0x31850801", traced)},
                           {3, Drive("R3", "0x34170100", traced)}})}));
  }

  // Runs the body once the scan has given ports 1 to 3 their device paths and has been paused.
  void WithScannedLine(const std::function<void(TestProductionToolDlg&, TestDriver&)>& body) {
    Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
      ASSERT_TRUE(WaitFor([&] {
        for (int port = 1; port <= 3; ++port)
          if (dlg.m_ports[port].szDevicePath[0] == 0 || dlg.m_ports[port].dwChipId == 0) return false;
        return true;
      }));
      ASSERT_TRUE(dlg.PauseScanThread());
      body(dlg, d);
      dlg.ResumeScanThread();
    });
  }

  // The result display of one port with the given code, the drive's trace cleared just before.
  void Show(TestProductionToolDlg& dlg, int port, int code, int secondary = 0) {
    DriveAt(1, port)->ClearTrace();
    dlg.m_ports[port].nErrorCode = code;
    dlg.m_ports[port].nSecondaryCode = secondary;
    dlg.ShowPortResult(port);
  }
};

TEST_F(PortResultTest, APassLightsTheLedAndSetsTheLedRegistersAFailSwitchesItOff) {
  struct Case {
    int port;
    int code;
    Writes writes;
  };
  const Case cases[] = {
      {1, 0, {{0x00AB, 100}, {0x186, 24}, {0x187, 4}, {0x188, 100}, {0x189, 50}, {0x18A, 0}, {0x18B, 7}}},
      {2, 0, {{0x00AB, 100}, {0x172, 24}, {0x173, 4}, {0x174, 100}, {0x175, 50}, {0x176, 0}, {0x177, 7}}},
      {3, 0, Join(k3417Entry, {{0x400B, 1}, {0x400D, 100}})},
      {1, 25, {{0x600B, 0}, {0x400B, 0}}},
      {2, 7, {{0x600B, 0}, {0x400B, 0}}},
      {3, 25, Join(k3417Entry, {{0x400B, 0}, {0x400B, 0}})},
  };
  ThreeChips();
  WithScannedLine([&](TestProductionToolDlg& dlg, TestDriver&) {
    for (const Case& c : cases) {
      SCOPED_TRACE("port " + std::to_string(c.port) + " code " + std::to_string(c.code));
      Show(dlg, c.port, c.code);
      EXPECT_EQ(RegisterWrites(DriveAt(1, c.port)), c.writes);
      EXPECT_EQ(DriveAt(1, c.port)->ledLevel() != 0, c.code == 0);
    }
  });
}

TEST_F(PortResultTest, WithTheHandlerEveryCodeIsSentAsAtLeastTwoDigitsAndOnlyPassesEnterTheRoute) {
  ThreeChips();
  WithScannedLine([&](TestProductionToolDlg& dlg, TestDriver&) {
    PlaceText(DriveAt(1, 1), 16, {{34, "SERIAL1109"}});
    PlaceText(DriveAt(1, 3), 1, {{18, "SERIAL3417"}});
    g_SerialSettings.AutoHandlerEnable = 1;
    const std::pair<int, int> shown[] = {{1, 7}, {2, 9}, {3, 10}, {1, 25}, {2, 255}, {3, 0}, {1, 99}, {2, 100}};
    for (const auto& [port, code] : shown) Show(dlg, port, code);
    EXPECT_EQ(HandlerCodeText(), " 07 09 10 25 255 00 99 100");
    EXPECT_EQ(StationRouteRecord(), "Dut 3,SERIAL3417,P,0;");
    // Under the handler a failed drive's parameter block is left as it was.
    EXPECT_EQ(StoredByte(DriveAt(1, 1), 16, 300), 0);
  });
}

TEST_F(PortResultTest, TheRouteRecordHasOneEntryPerPortWithTheSerialFromTheDrivesParameterBlock) {
  ThreeChips();
  WithScannedLine([&](TestProductionToolDlg& dlg, TestDriver& d) {
    // Each drive's parameter block carries its serial where its chip keeps it, and a decoy where
    // another chip would keep it.
    PlaceText(DriveAt(1, 1), 16, {{18, "DECOY-18"}, {34, "SERIAL1109"}});
    PlaceText(DriveAt(1, 2), 16, {{18, "SERIAL0801"}, {34, "DECOY-34"}});
    PlaceText(DriveAt(1, 3), 16, {{18, "DECOY-16"}});
    PlaceText(DriveAt(1, 3), 1, {{18, "SERIAL3417"}, {34, "DECOY-34"}});
    Show(dlg, 1, 0);
    Show(dlg, 2, 25, 3);
    Show(dlg, 3, 0);
    EXPECT_EQ(StationRouteRecord(), "Dut 1,SERIAL1109,P,0;Dut 2,SERIAL0801,F,25;Dut 3,SERIAL3417,P,0;");
    // A failed drive gets its code and secondary code at bytes 300 and 301; the rest stays.
    EXPECT_EQ(StoredByte(DriveAt(1, 2), 16, 300), 25);
    EXPECT_EQ(StoredByte(DriveAt(1, 2), 16, 301), 3);
    EXPECT_EQ(StoredText(DriveAt(1, 2), 16, 18), "SERIAL0801");
    // The tile of a passed drive names the serial too.
    EXPECT_NE(Field(d, 1).find("\nSERIAL1109\r\n"), std::string::npos) << Field(d, 1);
    EXPECT_NE(Field(d, 3).find("\nSERIAL3417\r\n"), std::string::npos) << Field(d, 3);

    // A parameter block that cannot be read (the transfer fails) gives the entry Z; nothing is written.
    emu::DriveFaults faults;
    emu::CommandFault unreadable;
    unreadable.opcode = 0xD4;
    unreadable.count = 0;
    unreadable.kind = emu::CommandFault::Kind::Transport;
    faults.commands.push_back(unreadable);
    DriveAt(1, 1)->SetFaults(faults);
    StationRouteRecord().clear();
    Show(dlg, 1, 25);
    EXPECT_EQ(StationRouteRecord(), "Dut 1,Z,F,25;");
    for (const auto& e : DriveAt(1, 1)->trace()) EXPECT_NE(e.cdb[0], 0xD3) << "no info sector is written";
    DriveAt(1, 1)->SetFaults(emu::DriveFaults{});
  });
}

// The lot summary counts passes and failures apart, and the failures per code.
TEST_F(PortResultTest, TheLotSummaryTotalsPassesAndFailuresAndCountsEachCode) {
  const fs::path ddrive = scoped_.stateDir() + "/ddrive";
  fs::create_directories(ddrive / "SUM");
  fs::create_directories(ddrive / "summary");
  scoped_.machine().MountDrive('D', std::make_shared<platform::HostFolderFs>(ddrive.string()));
  ThreeChips();
  WithScannedLine([&](TestProductionToolDlg& dlg, TestDriver&) {
    // The lot is announced on 5 March 2008 at 14:07:09, and the clock is held there.
    scoped_.machine().clock().SetWallStart(1204726029000LL, true);
    const char* fields[] = {"OP7", "5050505.2", "PC3", "H5"};
    for (int i = 0; i < kLotFieldCount; ++i) std::snprintf(g_LotFields[i], kLotFieldSize, "%s", fields[i]);
    dlg.MakeSummaryFileName();
    dlg.StampLotStartTime();
    dlg.ClearCodeCounts();
    dlg.m_config.passCount = 0;
    dlg.m_config.failCount = 0;
    Show(dlg, 1, 0);
    Show(dlg, 2, 25);
    Show(dlg, 3, 25);
    dlg.m_lotCardSize.Set(512);
    dlg.SetLotSerialRange("SNSTART1", "SNEND9");
    dlg.StampLotEndTime();
    ASSERT_TRUE(dlg.WriteLotSummary());
    const std::string text = ReadHost(ddrive / "SUM" / "5050505.2_2008_03_05_14_07_09.txt");
    // The golden text: the sample configuration's names and numbers; CR LF line ends.
    const std::string golden =
        std::string(76, '>') + "\r\n" +
        "Program Name : QV4764_SLC_4G\r\n"
        "Test AP Ver : QV47XX_MRX V2.0.1\r\n"
        "OP NUM : OP7\r\n"
        "SUB_Lot : 5050505.2\r\n"
        "PC NUM : PC3\r\n"
        "Handler NUM : H5\r\n"
        "MID/OID(VID/PID) : 2C5A/7D41\r\n"
        "ROOT(H/W ver) : \r\n"
        "F/W : C070213A_F070213A\r\n"
        "FLASH SETTING DATABASE : \r\n"
        "ISP1 : \r\nISP2 : \r\nISP3 : \r\nISP4 : \r\n"
        "Card ISP : \r\n"
        "Controller type : QV4764\r\n"
        "Flash type : QV29F4G08SLA\r\n"
        "Card Size : 512 (MB)\r\n"
        "Start Time : 2008/03/05 14:07:09\r\n"
        "End Time : 2008/03/05 14:07:09\r\n"
        "Serial Number(Start) : SNSTART1\r\n"
        "Serial Number(End) : SNEND9\r\n"
        "Lock Password : \r\n" +
        std::string(76, '=') + "\r\nTotal : 3     Pass : 1     Fail : 2\r\n\r\n" + std::string(76, '=') +
        "\r\n25.READ_WRITE_TEST_ERROR" + std::string(18, ' ') + ":  : Total = 2\r\n" + std::string(76, '<');
    EXPECT_EQ(text, golden);
    EXPECT_EQ(ReadHost(ddrive / "summary" / "5050505.2_2008_03_05_14_07_09.txt"), text);
  });
  for (auto& field : g_LotFields) field[0] = 0;
}

// In station mode a run's record starts with the configuration's vendor, product, VID and PID.
TEST_F(PortResultTest, AStationRunsRecordStartsWithTheConfigurationsIdentity) {
  // The drives carry no parameter copy of their own: the user density leaves it unchecked.
  std::string cfg = folder_->Read(kConfig);
  const std::size_t tag = cfg.find("[TAGNAME_CARD_SIZE_MODE]");
  ASSERT_NE(tag, std::string::npos);
  std::size_t at = tag;
  do at = cfg.find('\n', at) + 1;
  while (cfg.compare(at, 2, "//") == 0);
  cfg[at] = '1';
  folder_->Write(kConfig, cfg);
  g_ToolSettings.KTXSpecial = 1;
  // The station's serial is made from the local time: 31 December 2007, 23:59:59.999, held there.
  scoped_.machine().clock().SetWallStart(1199145599999LL, true);
  Load(json::array({Hub(kHubA, 1, {{1, Drive("K1", "0x31851109")}})}));
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return dlg.DrivesFound() == 1 && d.Visible(kPortTileIds[1].field); }));
    ASSERT_TRUE(d.Press(IDC_AUTO_LLF));
    ASSERT_TRUE(WaitFor([&] { return !dlg.RunThreadActive(); }));
    ASSERT_EQ(dlg.m_ports[1].nErrorCode, 0);
    EXPECT_EQ(StoredText(DriveAt(1, 1), 16, 34), "120000000123107235959999");
    // The sample configuration's [TAGNAME_VENDOR_NAME], [TAGNAME_PRODUCT_NAME], [TAGNAME_VID], [TAGNAME_PID].
    EXPECT_EQ(StationRouteRecord(), "QELVORA,USB Flash Disk,2C5A,7D41;Dut 1,120000000123107235959999,P,0;");
  });
  g_ToolSettings.KTXSpecial = 0;
}

// A failed drive's tile names its codes; codes 62 to 65 add the defect figures; the fail count text
// is counted on as a number.
TEST_F(PortResultTest, AFailedTileNamesItsCodesAndTheFailCountTextCountsOn) {
  struct Case {
    int code, secondary;
    const char* failBefore;
    const char* tile;
    const char* failAfter;
  };
  // 512 MB drives without counted defects: 0 % and 99 % of 512 MB, 506 MB, usable.
  const Case cases[] = {
      {25, 3, "12", "Error: 25 3  ", "13"},
      {62, 0, "abc", "Error: 62 0  \r\n\r\nToo Many\r\nDefect Blocks!\r\n-> 0 %\r\nSize: 506 MB", "1"},
      {65, 7, "0", "Error: 65 7  \r\n\r\nToo Many\r\nDefect Blocks!\r\n-> 0 %\r\nSize: 506 MB", "1"},
      {66, 1, "99", "Error: 66 1  ", "100"},
  };
  ThreeChips();
  WithScannedLine([&](TestProductionToolDlg& dlg, TestDriver& d) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.code);
      std::snprintf(dlg.m_config.FAIL, sizeof dlg.m_config.FAIL, "%s", c.failBefore);
      Show(dlg, 1, c.code, c.secondary);
      EXPECT_TRUE(d.Visible(kPortTileIds[1].field));
      EXPECT_FALSE(d.Visible(kPortTileIds[1].tile));
      EXPECT_EQ(Field(d, 1), c.tile);
      EXPECT_EQ(d.Text(IDC_FAIL), c.failAfter);
    }
  });
}

// A passed drive's tile: its formatted size in MB below 1024 MB, else in GB, then its serial, vendor
// and product.
TEST_F(PortResultTest, APassedTileShowsTheFormattedSizeTheSerialAndTheNames) {
  struct Case {
    std::uint32_t dataMb;
    const char* size;
  };
  const Case cases[] = {{1023, "Size: 1023 MB \n"}, {1024, "Size: 1.000 GB \n"}, {2048, "Size: 2.000 GB \n"},
                        {1, "Size: 1 MB \n"}};
  ThreeChips();
  WithScannedLine([&](TestProductionToolDlg& dlg, TestDriver& d) {
    PlaceText(DriveAt(1, 1), 16, {{34, "SERIAL1109"}});
    for (const Case& c : cases) {
      SCOPED_TRACE(c.dataMb);
      PlaceVolume(DriveAt(1, 1), c.dataMb * 2048 + 234);
      Show(dlg, 1, 0);
      EXPECT_EQ(Field(d, 1), std::string(c.size) + "SERIAL1109\r\nQELVORA \r\nUSB Flash Disk \r\n");
    }
  });
}

// Once the single-device status area is active, each step code names its step in the step text.
TEST_F(PortResultTest, TheStatusAreaNamesEachStepCode) {
  const std::pair<int, const char*> steps[] = {
      {16, "start LLF..."},         {17, "LLF done"},
      {18, "Read/Write compare.."}, {19, "Read/Write done"},
      {20, "Erase block..."},       {21, "format disk..."},
      {22, "format disk done"},     {23, "copy files..."},
      {24, "copy files done"},      {25, "Update U block..."},
      {26, "Update U block done"},  {27, "Update U block fail"},
      {28, "Update code swap..."},  {29, "Update code swap done"},
      {30, "Update code swap fail"}, {31, "copy cdrom image..."},
  };
  Load(json::array({Hub(kHubA, 1, {})}));
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    dlg.m_statusAreaActive = true;
    for (const auto& [code, text] : steps) {
      dlg.ShowStatusText(static_cast<int8_t>(code));
      EXPECT_EQ(d.Text(IDC_STATUS_STEP), text) << code;
    }
  });
}

}  // namespace
