// The scan display under the tool's settings and the drive's own state: the flagged ready lamp,
// a hub slot that needs the maker's driver, the support list, mixed-flash mode and the redraw that
// a new configuration asks for.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/scsi_transport.h"
#include "platform/win/time_info.h"
#include "production/device/topology.h"
#include "testing/production/run/scan_fixture.h"

namespace {

using namespace scantest;
using nlohmann::json;
using qv::ScsiDirection;
using platform::ui::TestDriver;

constexpr const char* kHub1 = "USB#Vid_05e3&Pid_0608#5&1&0&1";
constexpr const char* kOtherPart = "QV29F8G08SLB";
const std::string kOtherText =
    std::string(kOtherPart) + "\r\n--------------------\r\n1024 MB\r\nQELVORA\r\nUSB_DRIVE\r\n";
const std::string kWarning = "Warning!!!\r\nFlash Partnumber Incorrect";
// Folders of the sample configuration's code-bank version.
constexpr const char* kSupportList = "CodeBank/3185/070213A/Support List.txt";
constexpr const char* kFlashListFolder = "FlashList/3185/4764/070213A";

std::vector<std::uint8_t> VendorCdb(std::uint8_t op, std::uint32_t address, std::uint16_t count = 0) {
  std::vector<std::uint8_t> cdb(10, 0);
  cdb[0] = op;
  for (int i = 0; i < 4; ++i) cdb[2 + i] = static_cast<std::uint8_t>(address >> (24 - 8 * i));
  cdb[7] = static_cast<std::uint8_t>(count >> 8);
  cdb[8] = static_cast<std::uint8_t>(count);
  return cdb;
}

// A vendor command straight to the drive, before the tool looks at it.
void Send(emu::Drive* drive, const std::vector<std::uint8_t>& cdb, qv::ScsiDirection direction,
          std::vector<std::uint8_t> data = {}) {
  qv::ScsiRequest request;
  request.cdb = cdb;
  request.direction = direction;
  request.data = data;
  request.timeoutSeconds = 6;
  const qv::ScsiResult result = drive->Execute(request);
  ASSERT_TRUE(result.transportOk && result.status == 0) << std::hex << int(cdb[0]);
}

void WriteRegister(emu::Drive* drive, std::uint16_t reg, std::uint8_t value) {
  Send(drive, VendorCdb(0xC1, static_cast<std::uint32_t>(reg) << 16 | static_cast<std::uint32_t>(value) << 8),
       qv::ScsiDirection::None);
}

// The part name a production run leaves on the flash: the flash record in sector 0 names block 64
// (every geometry exponent 0, so block 64 is sector 64), whose first sector holds the name at 416.
void StoreFlashPartName(emu::Drive* drive, const std::string& name) {
  std::vector<std::uint8_t> record(512, 0);
  record[187] = record[195] = 64;
  Send(drive, VendorCdb(0xC3, 0, 1), qv::ScsiDirection::Out, record);
  std::vector<std::uint8_t> sector(512, 0);
  std::memcpy(&sector[416], name.data(), name.size());
  Send(drive, VendorCdb(0xC3, 64, 1), qv::ScsiDirection::Out, sector);
}

// A flash part list entry: ids, values 5-16 as the sample lists have them, and values 17-59 made
// different for each entry so that a parameter block shows which entry it came from.
struct ListEntry {
  std::string name;
  std::vector<int> head;  // values 0-16
  int salt;
  int Value(int i) const { return i < 17 ? head[static_cast<std::size_t>(i)] : (salt + i) & 0xFF; }
};
const std::vector<int> kHeadA = {0xEC, 0xDC, 0x10, 0x95, 0x54, 0, 0x0F, 2, 0x0C, 6, 0, 0, 0, 0, 0, 0, 1};
const std::vector<int> kHeadB = {0xEC, 0xD3, 0x51, 0x95, 0x58, 0, 0x1F, 2, 0x0D, 6, 0, 0, 0, 0, 0, 0, 1};
const ListEntry kEntryA{kPart, kHeadA, 0x20};
const ListEntry kEntryMixed{"QV29F4G08SLA_MX", kHeadA, 0x40};
const ListEntry kEntryB{kOtherPart, kHeadB, 0x60};

class ScanSettingsTest : public ScanTest {
 protected:
  // Rewrites keys of default.ini and reads the settings again, as the tool does at start.
  void UseSettings(std::initializer_list<std::pair<std::string, std::string>> keys) {
    std::string ini = folder_->Read("default.ini");
    for (const auto& [key, value] : keys) {
      const std::size_t at = ini.find("\n" + key + "=");
      ASSERT_NE(at, std::string::npos) << key;
      const std::size_t end = ini.find_first_of("\r\n", at + 1);
      ini.replace(at + 1, end - at - 1, key + "=" + value);
    }
    folder_->Write("default.ini", ini);
    g_ToolSettings = TOOL_SETTINGS{};
    ReadToolSettings();
  }

  // A second dialog on the same line starts as the program would.
  void StartAgain() {
    ResetScanTopology();
    std::memset(PORT_PRESENCE_TEXT, 0, sizeof PORT_PRESENCE_TEXT);
  }

  // The configuration's list folder holds this one list.
  void UseFlashList(const std::vector<ListEntry>& entries) {
    std::string text = "// test list\r\n[FLASH_LIST]\r\n";
    for (const ListEntry& e : entries) {
      text += e.name;
      char value[8];
      for (int i = 0; i < kFlashEntryValues; ++i) {
        std::snprintf(value, sizeof value, " %02X", e.Value(i));
        text += value;
      }
      text += "\r\n";
    }
    text +=
        "[MMC_CID]\r\n0x41 0x42 0x43 0x44 0x45 0x46 0x47 0x48 0x49 0x4A 0x4B 0x4C 0x4D 0x4E 0x4F 0x50\r\n"
        "[VERSION]\r\n0x02 0x05\r\n"
        "[SD_SIZE_OF_PROTECTED_AREA]\r\n0xA1 0xA2 0xA3 0xA4\r\n";
    const fs::path folder = folder_->host() / kFlashListFolder;
    fs::remove(folder / "QV_MLC_List.txt");
    folder_->Write(std::string(kFlashListFolder) + "/QV_SLC_List.txt", text);
  }
};

// Restores the device layer's settings that a test changes.
struct DeviceSettingsScope {
  DEVICE_SETTINGS saved = g_DeviceSettings;
  ~DeviceSettingsScope() { g_DeviceSettings = saved; }
};

TEST_F(ScanSettingsTest, ControllerFlagBit3ShowsTheFlaggedReadyLamp) {
  const json unknownIds = {{"flashIds", json::array({json::array({0x11, 0x22, 0x33, 0x44, 0x55})})}};
  Load(json::array({Hub(kHub1, 1,
                        {{1, Drive("S1", "0x31851109")},
                         {2, Drive("S2", "0x31851109")},
                         {3, Drive("S3", "0x31850801")},
                         {4, Drive("S4", "0x31851109", unknownIds)}})}));
  struct Case {
    std::uint8_t flag;  // controller byte 0x9065
    const char* text;
    int lamp;
  };
  const Case cases[] = {{0, nullptr, 0},
                        {0x08, kFreshText.c_str(), kLampReadyFlagged},
                        {0xF7, kFreshText.c_str(), kLampReady},
                        {0x0F, kFreshText.c_str(), kLampReadyFlagged},
                        {0x08, "No Match\r\n", kLampReadyFlagged}};
  for (int port = 1; port <= 4; ++port) WriteRegister(DriveAt(1, port), 0x9065, cases[port].flag);
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    // Ports are drawn in order within a pass: the last lamp set and a full list mean all are drawn.
    ASSERT_TRUE(
        WaitFor([&] { return d.Items(IDC_SCAN_SUMMARY).size() == 5 && dlg.LampIndex(4) == kLampReadyFlagged; }));
    for (int port = 1; port <= 4; ++port) {
      SCOPED_TRACE(port);
      EXPECT_TRUE(Shows(d, port, cases[port].text)) << Field(d, port);
      EXPECT_EQ(dlg.LampIndex(port), cases[port].lamp);
      EXPECT_EQ(dlg.m_ports[port].nErrorCode, 0);
    }
  });
}

TEST_F(ScanSettingsTest, SlotNeedingTheMakersDriverShowsTheDriverLampWithBypassDriver) {
  // Windows 2000 with the system's storage driver: with BYPASSDRIVER on, the device check reports
  // the slot as needing the maker's driver; the drive on the maker's driver is usable either way.
  DeviceSettingsScope scope;
  auto facts = scoped_.machine().facts();
  facts.platformId = VER_PLATFORM_WIN32_NT;
  facts.majorVersion = 5;
  facts.minorVersion = 0;
  scoped_.machine().SetFacts(facts);
  Load(json::array(
      {Hub(kHub1, 1, {{1, Drive("S1", "0x31851109")}, {2, Drive("S2", "0x31851109", {{"driver", "maker"}})}})}));
  struct Case {
    const char* bypass;
    BYTE kind;  // the slot's state after the topology scan
    int lamp;
    int code;
    bool drawn;  // the drive is opened and its field shown
  };
  for (const Case& c : {Case{"1", kPortKindDriveNeedsDriver, kLampDriverError, 95, false},
                        Case{"0", kPortKindDrive, kLampReady, 0, true}}) {
    SCOPED_TRACE(c.bypass);
    UseSettings({{"BYPASSDRIVER", c.bypass}});
    StartAgain();
    Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
      ASSERT_TRUE(WaitFor([&] { return d.Items(IDC_SCAN_SUMMARY).size() == 3 && Shows(d, 2, kFreshText); }))
          << Field(d, 2);
      // Between passes: the scan thread rewrites the hub table during each one.
      CSingleLock run(&dlg.m_runLock);
      dlg.LockRunLock(run);
      EXPECT_EQ(TopologyPort(1).kind, c.kind);
      EXPECT_EQ(TopologyPort(2).kind, kPortKindDrive);
      EXPECT_EQ(dlg.LampIndex(1), c.lamp);
      EXPECT_EQ(dlg.m_ports[1].nErrorCode, c.code);
      if (c.drawn)
        EXPECT_TRUE(Shows(d, 1, kFreshText)) << Field(d, 1);
      else
        EXPECT_TRUE(ShowsTile(d, 1));
      EXPECT_EQ(dlg.LampIndex(2), kLampReady);
      EXPECT_EQ(PortPresenceText().substr(0, 4), "Y,Y,");
      EXPECT_EQ(std::string(dlg.m_ports[0].szDevicePath), "Found USB Device:DUT 1 DUT 2 ");
      EXPECT_EQ(dlg.DrivesFound(), 2);
    });
  }
}

TEST_F(ScanSettingsTest, PartMissingFromTheSupportListIsShownWithCode101) {
  Load(json::array({Hub(kHub1, 1, {{1, Drive("S1", "0x31851109")}})}));
  // The flag shows that the ready lamp was set (a failed port keeps the lamp of the start).
  WriteRegister(DriveAt(1, 1), 0x9065, 0x08);
  const std::string unsupported = std::string(kPart) +
                                  "\r\nThis flash can not be supported\r\n--------------------\r\n512 MB\r\n"
                                  "QELVORA\r\nUSB_DRIVE\r\n";
  struct Case {
    const char* list;
    const char* enabled;
    bool supported;
  };
  const Case cases[] = {
      {"QV29G\r\nHX27G\r\n", "1", false},
      {"HX27G\r\nQV29F4G\r\n", "1", true},  // a later line that begins the name
      {"QV29F4G08SLA\r\n", "1", true},      // the whole name
      {"QV29F4G08SLA1\r\n", "1", false},    // longer than the name
      {"QV29G\r\n", "0", true},             // no check when switched off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " SUPPORTLISTEN=" + c.enabled);
    folder_->Write(kSupportList, c.list);
    UseSettings({{"SUPPORTLISTEN", c.enabled}});
    StartAgain();
    Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
      ASSERT_TRUE(
          WaitFor([&] { return d.Items(IDC_SCAN_SUMMARY).size() == 2 && dlg.LampIndex(1) == kLampReadyFlagged; }));
      EXPECT_TRUE(Shows(d, 1, c.supported ? kFreshText : unsupported)) << Field(d, 1);
      EXPECT_EQ(dlg.m_ports[1].nErrorCode, c.supported ? 0 : 101);
      EXPECT_EQ(dlg.m_ports[1].strMatchedPartName.str(), kPart);
      EXPECT_EQ(PortPresenceText().substr(0, 2), "Y,");
    });
  }
}

TEST_F(ScanSettingsTest, MixedFlashTakesEachDrivesPartAndFillsItsParameterBlock) {
  UseSettings({{"MIXEDFLASH", "1"}});
  UseFlashList({kEntryA, kEntryMixed, kEntryB});
  Load(json::array({Hub(kHub1, 1,
                        {{1, Drive("S1", "0x31851109")},
                         {2, Drive("S2", "0x34170100", {{"flashPart", kOtherPart}})},
                         {3, Drive("S3", "0x31850801", {{"flashPart", kOtherPart}})}})}));
  // Drive 1 was made with the second name of its flash ids; drives 2 and 3 carry another part of
  // the list than the configuration names.
  StoreFlashPartName(DriveAt(1, 1), kEntryMixed.name);
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    const std::string mixedText = kEntryMixed.name + "\r\n--------------------\r\n512 MB\r\nQELVORA\r\nUSB_DRIVE\r\n";
    ASSERT_TRUE(WaitFor([&] {
      return d.Items(IDC_SCAN_SUMMARY).size() == 4 && Shows(d, 1, mixedText) && Shows(d, 2, kOtherText) &&
             Shows(d, 3, kOtherText);
    })) << Field(d, 1)
        << Field(d, 2) << Field(d, 3);
    ASSERT_TRUE(dlg.PauseScanThread());
    struct Expected {
      int port;
      const ListEntry* entry;
      bool platform3185;
    };
    for (const Expected& e :
         {Expected{1, &kEntryMixed, true}, Expected{2, &kEntryB, false}, Expected{3, &kEntryB, true}}) {
      SCOPED_TRACE(e.port);
      const BYTE* block = dlg.m_ports[e.port].FlashParamBlock;
      EXPECT_EQ(dlg.m_ports[e.port].strMatchedPartName.str(), e.entry->name);
      EXPECT_EQ(dlg.m_ports[e.port].nDetailFileIndex, 0);
      for (int i = 0; i < 32; ++i) {
        const int expected = e.platform3185 && (i == 25 || i == 26) ? 0 : e.entry->Value(5 + i);
        EXPECT_EQ(block[i], expected) << "byte " << i;
      }
      EXPECT_EQ(block[32], 0x41);
      EXPECT_EQ(block[47], 0x50);
      EXPECT_EQ(block[128], 0x02);
      EXPECT_EQ(block[129], 0x05);
      EXPECT_EQ(block[288], 0xA1);
      EXPECT_EQ(block[291], 0xA4);
      for (int i : {130, 143, 292, 303, 336, 400, 508, 511}) EXPECT_EQ(block[i], 0x30) << "byte " << i;
    }
    dlg.ResumeScanThread();
  });
}

TEST_F(ScanSettingsTest, NewConfigurationRedrawsEveryIdleDriveAtTheNextPass) {
  Load(json::array({Hub(kHub1, 1,
                        {{1, Drive("S1", "0x31851109", {{"flashPart", kOtherPart}})},
                         {2, Drive("S2", "0x31851109", {{"flashPart", kOtherPart}})},
                         {3, Drive("S3", "0x31851109")}})}));
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return d.Items(IDC_SCAN_SUMMARY).size() == 4 && Shows(d, 3, kFreshText); }));
    EXPECT_TRUE(Shows(d, 1, kWarning)) << Field(d, 1);
    EXPECT_TRUE(Shows(d, 2, kWarning)) << Field(d, 2);

    // The part changes without a request: drives already drawn keep their text. Port 3 goes in a
    // later pass than the change, after ports 1 and 2.
    ASSERT_TRUE(dlg.PauseScanThread());
    dlg.m_config.FLASH_PART_NUMBER = kOtherPart;
    dlg.ResumeScanThread();
    DriveAt(1, 3)->Pull();
    ASSERT_TRUE(WaitFor([&] { return ShowsTile(d, 3); }));
    EXPECT_TRUE(Shows(d, 1, kWarning)) << Field(d, 1);
    EXPECT_TRUE(Shows(d, 2, kWarning)) << Field(d, 2);

    // A configuration selected: every present drive not busy in a run is drawn again.
    ASSERT_TRUE(dlg.PauseScanThread());
    g_Topology.portMap[0].nBusy = 1;
    dlg.m_configChosen = true;
    dlg.ResumeScanThread();
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 2, kOtherText); })) << Field(d, 2);
    EXPECT_TRUE(Shows(d, 1, kWarning)) << Field(d, 1);
    EXPECT_FALSE(dlg.m_configChosen);

    // The settings dialog's save asks the same once the run is over.
    ASSERT_TRUE(dlg.PauseScanThread());
    g_Topology.portMap[0].nBusy = 0;
    dlg.m_rescanAllRequest = 1;
    dlg.ResumeScanThread();
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kOtherText); })) << Field(d, 1);
    EXPECT_EQ(dlg.m_rescanAllRequest.load(), 0);
    EXPECT_TRUE(ShowsTile(d, 3));
  });
}

}  // namespace
