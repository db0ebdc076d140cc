// Edition 2.0's port result over a port context alone, on an emulated drive: what the dialog is
// given to paint, the codes stamped into a failed drive's parameter block, the LED registers of a
// passed one, the counters, the handler's code text and the route entry.
#include "production/run/port_result.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "production/device/handler_protocol.h"
#include "production/device/serial_link.h"
#include "testing/production/device/emulated_port.h"

namespace {

using emu::test::Cdb;
using Writes = std::vector<std::pair<int, int>>;  // register, value (vendor command C1)

constexpr DWORD kChip1109 = 0x31851109;

class PortResultStepTest : public qvtest::EmulatedPort {
 protected:
  void SetUp() override {
    g_SerialSettings = SERIAL_SETTINGS{};
    ClearHandlerCodeText();
  }
  void TearDown() override {
    EmulatedPort::TearDown();
    ClearHandlerCodeText();
  }

  // Port 1 on a 3185-1109 drive whose parameter block (info sector 16) holds the serial at byte 34.
  void Make(const emu::DriveFaults& faults = {}) {
    EmulatedPort::Make(kChip1109, false);
    std::vector<std::uint8_t> block(512, 0);
    const std::string serial = "000000000000000000012345";
    std::copy(serial.begin(), serial.end(), block.begin() + 34);
    ASSERT_TRUE(harness->Out(Cdb(0xD3, 0, 16), block).ok());
    drive().SetFaults(faults);
    config = PRODUCTION_CONFIG{};
    config.passCount = 0, config.failCount = 0;
    SetFixedText(config.VENDOR_NAME, "ACME");
    SetFixedText(config.PRODUCT_NAME, "Flash Disk");
    for (auto& count : counts) count = 0;
    ctx = STEP_CONTEXT{};
    ctx.config = &config;
    ctx.ports = ports.get();
    ctx.codeCounts = counts;
  }
  std::vector<std::uint8_t> Block() { return harness->In(Cdb(0xD4, 0, 16), 512).data; }
  static bool Contains(const Writes& all, const Writes& part) {
    return std::search(all.begin(), all.end(), part.begin(), part.end()) != all.end();
  }

  PRODUCTION_CONFIG config;
  std::atomic<DWORD> counts[256] = {};
  STEP_CONTEXT ctx;
};

// A failed drive: the fail lamp and box, its codes in bytes 300 and 301 of its block, status 26,
// the LED off and register 0x400B cleared, the fail and code counts, the route entry.
TEST_F(PortResultStepTest, AFailedDriveCarriesItsCodes) {
  Make();
  record().nErrorCode = 25, record().nSecondaryCode = 3;
  SetFixedText(config.FAIL, "41");
  const PORT_RESULT_VIEW view = ShowPortResult(ctx, 1);
  EXPECT_EQ(view.lamp, 3);
  EXPECT_TRUE(view.showBox);
  EXPECT_EQ(view.boxText, "Error: 25 3  ");
  EXPECT_EQ(view.statusText, 26);
  EXPECT_EQ(view.routeEntry, "Dut 1,000000000000000000012345,F,25;");
  EXPECT_EQ(view.failText, "42");
  EXPECT_EQ(view.passText, "");
  EXPECT_EQ(config.failCount, 1);
  EXPECT_EQ(counts[25].load(), 1u);
  const auto block = Block();
  ASSERT_EQ(block.size(), 512u);
  EXPECT_EQ(block[300], 25);
  EXPECT_EQ(block[301], 3);
  EXPECT_TRUE(Contains(RegisterWrites(), {{0x400B, 0}}));
  EXPECT_EQ(HandlerCodeText(), "");
  EXPECT_EQ(record().hDevice, INVALID_HANDLE_VALUE);
}

// A passed drive: the pass lamp and count, the six LED registers of its chip, " 00" for the handler
// and a box with the size, the serial and the names; with "Erase Good Manually" the sector count's
// size only. Under PRE_SCAN_ONLY with PHYSCAN "1" the defect box, whose usable size of 0 MB (no flash
// geometry) gives the fail lamp.
TEST_F(PortResultStepTest, APassedDriveAndItsBox) {
  struct Case {
    const char* name;
    bool eraseGoodManually;
    int preScanOnly;
    int lamp;
    const char* box;
    const char* route;
    const char* handler;
  } cases[] = {
      {"formatted size", false, 0, 2, "Size: unknown \n000000000000000000012345\r\nACME \r\nFlash Disk \r\n",
       "Dut 1,000000000000000000012345,P,0;", " 00"},
      {"erase good manually", true, 0, 2, "Size: 100 MB", "Dut 1,000000000000000000012345,P,0;", " 00"},
      {"pre-scan only", false, 1, 3, "\r\nDefect Blocks\r\n-> 0 %\r\nSize: 0 MB", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make();
    ClearHandlerCodeText();
    record().dwSectorCount = 204800;
    ctx.eraseGoodManually = c.eraseGoodManually;
    config.preScanOnlyValue = c.preScanOnly;
    SetFixedText(config.PHYSCAN, "1");
    const PORT_RESULT_VIEW view = ShowPortResult(ctx, 1);
    EXPECT_EQ(record().nErrorCode, 0);
    EXPECT_EQ(view.lamp, c.lamp);
    EXPECT_TRUE(view.showBox);
    EXPECT_EQ(view.boxText, c.box);
    EXPECT_EQ(view.routeEntry, c.route);
    EXPECT_EQ(view.passText, "1");
    EXPECT_EQ(view.failText, "");
    EXPECT_EQ(config.passCount, 1);
    EXPECT_EQ(HandlerCodeText(), c.handler);
    EXPECT_TRUE(Contains(RegisterWrites(), {{0x186, 24}, {0x187, 4}, {0x188, 100}, {0x189, 50}, {0x18A, 0}, {0x18B, 7}}));
  }
}

// A passed drive whose block cannot be read leaves with 14, still counted as a pass, without a route
// or handler entry.
TEST_F(PortResultStepTest, APassedDriveWithAnUnreadableBlock) {
  emu::DriveFaults faults;
  emu::CommandFault unreadable;
  unreadable.opcode = 0xD4;
  unreadable.count = 0;
  faults.commands.push_back(unreadable);
  Make(faults);
  const PORT_RESULT_VIEW view = ShowPortResult(ctx, 1);
  EXPECT_EQ(record().nErrorCode, 14);
  EXPECT_EQ(config.passCount, 1);
  EXPECT_EQ(view.lamp, 2);
  EXPECT_EQ(view.routeEntry, "");
  EXPECT_EQ(HandlerCodeText(), "");
}

}  // namespace
