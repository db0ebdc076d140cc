// Drive information of one port: the double click on a status tile, the lines read from an emulated
// drive, the empty port and the run that keeps the drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "emulator/drive.h"
#include "emulator/nand.h"
#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/window_directory.h"
#include "platform/win/sync.h"
#include "singlechip/mp_tool_dlg.h"
#include "singlechip/res/resources.h"
#include "singlechip/tests/support/sc_dialog.h"
#include "singlechip/tests/support/sc_line.h"

namespace sctest {
namespace {

using platform::ui::TestDriver;

constexpr std::uint32_t kCodeSwapSector = 8;  // block 0, page 2 of the fixture part

// The flash ID lines of the fixture drives, one EC F1 00 95 40 chip; the first lines of the QV4736AB
// drive whose chip the list knows, 1024 blocks of 64 pages of 2048 bytes (128 MB).
const char kIds[] =
    "Flash ID 1: 0xEC 0xF1 0x00 0x95 0x40\r\n"
    "Flash ID 2: 0x00 0x00 0x00 0x00 0x00\r\n"
    "Flash ID 3: 0x00 0x00 0x00 0x00 0x00\r\n"
    "Flash ID 4: 0x00 0x00 0x00 0x00 0x00\r\n"
    "Flash ID 5: 0x00 0x00 0x00 0x00 0x00\r\n"
    "Flash ID 6: 0x00 0x00 0x00 0x00 0x00\r\n"
    "Flash ID 7: 0x00 0x00 0x00 0x00 0x00\r\n"
    "Flash ID 8: 0x00 0x00 0x00 0x00 0x00\r\n";
const std::string kHead =
    std::string("Controller Version: QV4736AB\r\nFlash Part No.: TEST-1G-SLC\r\nTotal Flash Size: 128 MB\r\n") + kIds;

class DriveInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterMpToolV1Resources();
    ASSERT_NE(line.LetterOf(1), 0);
    ASSERT_NE(line.LetterOf(3), 0);
    platform::Machine::Current().clock().SetUtcOffsetMinutes(60);
  }

  // The main dialog with its auto scan ended and the flash list of the fixture part.
  void Run(const std::function<void(CMpToolV1Dlg&, TestDriver&)>& body) {
    CMpToolV1Dlg dlg;
    platform::ui::WhenDialogShown(102, [&](CWnd* shown) {
      TestDriver d(shown);
      StopAutoScan(dlg, d);
      FLASH_TABLE_V1& table = dlg.flashTables[1];
      table.opened = 1;
      table.entryCount = 1;
      std::strcpy(table.names[0], "TEST-1G-SLC");
      // ID bytes, planes, blocks 0x0400, log2 blocks, pages per block, -, -, -, -, -, kind 1, banks.
      const DWORD values[17] = {0xEC, 0xF1, 0, 0x95, 0x40, 1, 4, 0, 10, 64, 0, 0, 0, 0, 0, 1, 1};
      std::copy(std::begin(values), std::end(values), table.values[0]);
      // The tool numbers its ports by the walk; find each drive's.
      EXPECT_EQ(WaitForSingleObject(dlg.runLock, 3000), WAIT_OBJECT_0);
      dlg.ScanPorts();
      ReleaseSemaphore(dlg.runLock, 1, nullptr);
      portA = PortOf(dlg, line.LetterOf(1));
      portC = PortOf(dlg, line.LetterOf(3));
      EXPECT_NE(portA, 0);
      EXPECT_NE(portC, 0);
      body(dlg, d);
      dlg.EndDialog(IDABORT);
    });
    dlg.DoModal();
  }

  static int PortOf(const CMpToolV1Dlg& dlg, char letter) {
    const std::string path = std::string("\\\\.\\") + letter + ":";
    for (int port = 1; port <= kPortCount; ++port)
      if (path == dlg.ports[port].devicePath) return port;
    return 0;
  }

  // Double-clicks the port's status tile and returns the text of the window that opens.
  std::string InfoOf(CMpToolV1Dlg& dlg, TestDriver& d, int port) {
    std::atomic<bool> shown{false};
    std::string text;
    platform::ui::WhenDialogShown(153, [&](CWnd* info) {
      TestDriver i(info);
      text = i.Text(1115);
      EXPECT_TRUE(i.Visible(1115));
      EXPECT_FALSE(i.Visible(IDOK));
      EXPECT_FALSE(i.Visible(IDCANCEL));
      static_cast<CDialog*>(info)->EndDialog(IDCANCEL);
      shown = true;
    });
    EXPECT_TRUE(d.DoubleClick(kStatusTileIds[port]));
    EXPECT_TRUE(TestDriver::PumpUntil([&] { return shown.load() && dlg.infoThreadsBusy == 0; }, 60000));
    return text;
  }

  void WriteCodeSwapBlock(const std::vector<std::uint8_t>& block) {
    emu::Nand& nand = line.Drive(1)->nand();
    ASSERT_EQ(nand.Erase(0), emu::Nand::Status::Ok);
    ASSERT_EQ(nand.Program(kCodeSwapSector, 1, block.data()), emu::Nand::Status::Ok);
  }

  void WriteParameterBlock(const std::vector<std::uint8_t>& block) {
    const auto folder = std::filesystem::path(line.Drive(1)->stateFolder()) / "info";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "001.bin", std::ios::binary).write(reinterpret_cast<const char*>(block.data()), 512);
  }

  int portA = 0, portC = 0;
  ScLine line{{ScDrive("A", {{"ccValue", kCodeSwapSector}}), nullptr, ScDrive("C", {{"ccValue", 0}, {"chipId", "0x0210"}})}};
};

std::vector<std::uint8_t> Block(std::initializer_list<std::pair<int, std::vector<std::uint8_t>>> at, int fill = 0) {
  std::vector<std::uint8_t> b(512, static_cast<std::uint8_t>(fill));
  for (const auto& [offset, bytes] : at) std::copy(bytes.begin(), bytes.end(), b.begin() + offset);
  return b;
}

std::vector<std::uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

TEST_F(DriveInfo, ADoubleClickShowsTheDrivesLines) {
  // The USB parameter block: VID 0x1234 stored 34 12, PID 0x5678, an 8-character vendor name run
  // into the revision, 3932160 sectors (00 3C 00 00), 50 units of 2 mA.
  const auto parameters = Block({{2, {0x34, 0x12, 0x78, 0x56}},
                                 {6, Text("QVENDOR1")},
                                 {14, Text("1.00")},
                                 {18, Text("SN0000000042")},
                                 {60, {0x00, 0x3C, 0x00, 0x00}},
                                 {77, Text("FLASH DISK")},
                                 {122, {50}}});
  const std::string usbLines =
      "VID: 12 34\r\n"
      "PID: 56 78\r\n"
      "Vendor Name: QVENDOR1\r\n"
      "Product Name: FLASH DISK\r\n"
      "Revision: 1.00\r\n"
      "Serial Number: SN0000000042\r\n"
      "Max Current: 100 mA\r\n"
      "Real Density: 2013265920 Bytes (1920 MB)\r\n";
  // Fields that fill their whole width with more text behind them, a revision cut by a zero byte,
  // and the largest sector count.
  const auto fullFields = Block({{2, {0x00, 0x80, 0x01, 0x00}},
                                 {6, Text("ABC")},
                                 {14, {'2', '.', '0', 0}},
                                 {18, Text("ABCDEFGHIJKLMNOPQRSTUVWXY")},
                                 {60, {0xFF, 0xFF, 0xFF, 0xFF}},
                                 {77, Text("PRODUCT-16-CHARSZ")},
                                 {122, {250}}});
  const std::string fullLines =
      "VID: 80 00\r\n"
      "PID: 00 01\r\n"
      "Vendor Name: ABC\r\n"
      "Product Name: PRODUCT-16-CHARS\r\n"
      "Revision: 2.0\r\n"
      "Serial Number: ABCDEFGHIJKLMNOPQRSTUVWX\r\n"
      "Max Current: 500 mA\r\n"
      "Real Density: 2199023255040 Bytes (2097151 MB)\r\n";
  struct Case {
    const char* name;
    std::vector<std::uint8_t> codeSwap;
    std::vector<std::uint8_t> parameters;
    std::string expected;
  };
  // 1198487103 s is Mon Dec 24 09:05:03 2007 UTC; the machine's local time is an hour later.
  const std::vector<std::uint8_t> stamp = {0x3F, 0x76, 0x6F, 0x47};
  const Case cases[] = {
      {"stamped with a name", Block({{480, Text("LINE_A")}, {496, stamp}, {510, {0xA5, 0x3C}}}), parameters,
       kHead + "CodeSwap: A5 3C\r\nProduction date and time: Mon Dec 24 10:05:03 2007\n\r\n" +
           "Config Name: LINE_A\r\n" + usbLines},
      {"a 16-character name without its zero", Block({{480, Text("ABCDEFGHIJKLMNOP")}, {496, {0, 0, 0, 0}}, {510, {0x01, 0x02}}}),
       parameters, kHead + "CodeSwap: 01 02\r\nProduction date and time: Thu Jan  1 01:00:00 1970\n\r\n" +
           "Config Name: ABCDEFGHIJKLMNOP\r\n" + usbLines},
      {"never stamped, erased name", Block({{510, {0x00, 0xFF}}}, 0xFF), parameters,
       kHead + "CodeSwap: 00 FF\r\n" + usbLines},
      {"name beginning with a zero", Block({{481, Text("LINE_A")}, {496, {0xFF, 0xFF, 0xFF, 0xFF}}}), fullFields,
       kHead + "CodeSwap: 00 00\r\n" + fullLines},
  };
  Run([&](CMpToolV1Dlg& dlg, TestDriver& d) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      WriteCodeSwapBlock(c.codeSwap);
      WriteParameterBlock(c.parameters);
      EXPECT_EQ(InfoOf(dlg, d, portA), c.expected);
    }
    SCOPED_TRACE("a QV4736AA drive its list does not know, code-swap address 0");
    EXPECT_EQ(InfoOf(dlg, d, portC),
              "Controller Version: QV4736AA\r\nFlash Part No.: No matched Flash Part No.\r\n" + std::string(kIds));
    EXPECT_EQ(WaitForSingleObject(dlg.runLock, 0), WAIT_OBJECT_0) << "the lock is given back";
    ReleaseSemaphore(dlg.runLock, 1, nullptr);
  });
}

TEST_F(DriveInfo, AnEmptyPortsDoubleClickDoesNothing) {
  Run([&](CMpToolV1Dlg& dlg, TestDriver& d) {
    const int empty = portA == 2 || portC == 2 ? 3 : 2;
    ASSERT_STREQ(dlg.ports[empty].devicePath, "");
    const std::size_t commands = line.Drive(1)->trace().size() + line.Drive(3)->trace().size();
    EXPECT_TRUE(d.DoubleClick(kStatusTileIds[empty]));
    EXPECT_TRUE(TestDriver::PumpUntil([&] { return dlg.infoThreadsBusy == 0; }, 20000));
    EXPECT_EQ(FindWindow(nullptr, "Info"), nullptr);
    EXPECT_EQ(line.Drive(1)->trace().size() + line.Drive(3)->trace().size(), commands) << "no scan, no command";
  });
}

TEST_F(DriveInfo, DuringARunTheWindowOpensEmptyAfterThreeSeconds) {
  Run([&](CMpToolV1Dlg& dlg, TestDriver& d) {
    auto& clock = platform::Machine::Current().clock();
    ASSERT_EQ(WaitForSingleObject(dlg.runLock, 3000), WAIT_OBJECT_0);  // as a run holds it
    clock.SetSpeed(0.001);  // machine time moves only as the test steps it
    const std::int64_t clicked = clock.NowMs();
    std::atomic<std::int64_t> shownAt{-1};
    std::string text = "unset";
    platform::ui::WhenDialogShown(153, [&](CWnd* info) {
      shownAt = clock.NowMs();
      text = TestDriver(info).Text(1115);
      static_cast<CDialog*>(info)->EndDialog(IDCANCEL);
    });
    EXPECT_TRUE(d.DoubleClick(kStatusTileIds[portA]));
    EXPECT_TRUE(TestDriver::PumpUntil(
        [&] {
          if (shownAt >= 0) return dlg.infoThreadsBusy == 0;
          clock.Advance(20);
          return false;
        },
        60000));
    clock.SetSpeed(50);
    ReleaseSemaphore(dlg.runLock, 1, nullptr);
    EXPECT_GE(shownAt - clicked, 3000);
    EXPECT_EQ(text, "");
  });
}

TEST_F(DriveInfo, ClosingTheToolClosesItsInformationWindows) {
  std::atomic<bool> shown{false};
  Run([&](CMpToolV1Dlg& dlg, TestDriver& d) {
    platform::ui::WhenDialogShown(153, [&](CWnd*) { shown = true; });
    EXPECT_TRUE(d.DoubleClick(kStatusTileIds[portA]));
    EXPECT_TRUE(TestDriver::PumpUntil([&] { return shown.load(); }, 60000));
    EXPECT_NE(FindWindow(nullptr, "Info"), nullptr);
    EXPECT_EQ(dlg.infoThreadsBusy, 1) << "its thread waits for the window";
  });
  EXPECT_EQ(FindWindow(nullptr, "Info"), nullptr);
}

}  // namespace
}  // namespace sctest
