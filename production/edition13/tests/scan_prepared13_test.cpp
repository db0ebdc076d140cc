// Edition 1.3's tile text of drives that already went through production: the "SN: " line, the
// size and the vendor and product texts of a parameter block whose first two bytes add up to
// 0xFF, the separator and capacity lines otherwise.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "production/edition13/tests/scan13_fixture.h"
#include "testing/drive_fixture/prepared_drive.h"

namespace {

using namespace scantest;
using nlohmann::json;
using platform::ui::TestDriver;
using prepared::ParamFields;
using prepared::Volume;

json PreparedDrive(const std::string& id, const std::string& chip, std::uint32_t chips, json extra = {}) {
  json d = Drive("S-" + id, chip, {{"id", id}, {"flashCount", chips}});
  for (auto& [k, v] : extra.items()) d[k] = v;
  return d;
}

TEST_F(Scan13Test, PreparedDrivesShowTheirParameterBlockLines) {
  const std::string serial1 = "QV3185B00000000000000001", serial2 = "QV3417C00000000000000002";
  const std::string serial3 = "QV3185B00000000000000003";
  // FAT16 with 536 sectors before a data area of 400.48 MB; FAT32 of exactly 1024 MB after its 32
  // reserved sectors, two FATs of 2000 sectors (the 32-bit size: the 16-bit one is 0) and 32 more.
  Volume fat16{false, 63, 400 * 2048 + 536 + 1000, 4, 250, 0};
  Volume fat32{true, 2048, 1024 * 2048 + 32 + 2 * 2000 + 32, 32, 0, 2000};
  const std::string stateDir = scoped_.stateDir();
  ASSERT_NO_FATAL_FAILURE(prepared::PrepareDrive(stateDir, "b1109", 0x31851109, 1, {serial1, 0, 0}, fat16, kPart));
  ASSERT_NO_FATAL_FAILURE(prepared::PrepareDrive(stateDir, "c0100", 0x34170100, 4, {serial2, 25, 3}, fat32, kPart));
  ASSERT_NO_FATAL_FAILURE(prepared::PrepareDrive(stateDir, "checked", 0x31851109, 4, {serial3, 0, 0}, fat16, kPart));
  // Info-sector reads answered with CHECK CONDITION fill nothing: the zeroed block fails the check.
  const json checkedRead = {
      {"faults", {{"commands", json::array({{{"opcode", 0xD4}, {"count", 0}, {"kind", "check"}}})}}}};
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1,
                        {{1, PreparedDrive("b1109", "0x31851109", 1)},
                         {2, PreparedDrive("c0100", "0x34170100", 4)},
                         {3, PreparedDrive("checked", "0x31851109", 4, checkedRead)}})}));
  e13::g_ToolSettings13.DefaultConfigEn = 0;
  e13::g_ToolSettings13.SUPPORTLISTEN = 0;
  const std::string part = std::string(kPart) + "\r\n";
  const std::string expected[4] = {
      "",
      // Layout B: serial at 34, product text at 14.
      part + "SN: " + serial1 + "\r\n400 MB\r\nACME\r\nFlash Disk\r\n",
      // Layout C: the result pair first, serial at 18; the 4-character revision at 14 runs on into
      // the serial behind it.
      part + "Error: 25 3\r\nSN: " + serial2 + "\r\n1.000 GB\r\nACME\r\n1.00" + serial2 + "\r\n",
      // Four chips of 512 MB.
      part + "--------------------\r\n2048 MB\r\nQELVORA\r\nUSB_DRIVE\r\n",
  };
  Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
    const auto all = [&] {
      for (int port = 1; port <= 3; ++port)
        if (!Shows(d, port, expected[port])) return false;
      return true;
    };
    ASSERT_TRUE(WaitFor(all)) << Field(d, 1) << "|" << Field(d, 2) << "|" << Field(d, 3);
    CSingleLock between(&dlg.m_runLock);
    dlg.LockRunLock(between);
    for (int port = 1; port <= 3; ++port) {
      SCOPED_TRACE(port);
      EXPECT_EQ(dlg.LampIndex(port), kLampReady);
      EXPECT_EQ(dlg.m_ports[port].nErrorCode, 0);
    }
  });
}

}  // namespace
