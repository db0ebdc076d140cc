// The scan on drives that already went through production: low-level formatted with firmware,
// carrying their USB parameter block and a formatted volume. Their tiles show the result left on
// the drive, the serial number, the formatted size and the block's texts.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/byte_order.h"
#include "testing/drive_fixture/drive_fixture.h"
#include "testing/drive_fixture/llf_steps.h"
#include "testing/drive_fixture/prepared_drive.h"
#include "testing/production/run/scan_fixture.h"

namespace {

using namespace scantest;
using prepared::ParamFields;
using prepared::Volume;
using nlohmann::json;
using platform::ui::TestDriver;

class ScanPreparedTest : public ScanTest {
 protected:
  // Takes the drive's state folder through the low-level format, the firmware write and a restart,
  // then writes its USB parameter block and a formatted volume's MBR and boot sector.
  void Prepare(const std::string& id, std::uint32_t chipId, std::uint32_t chips, const ParamFields& fields,
               const Volume& volume) {
    prepared::PrepareDrive(scoped_.stateDir(), id, chipId, chips, fields, volume, kPart);
  }

  static json PreparedDrive(const std::string& id, const std::string& chip, std::uint32_t chips, json extra = {}) {
    json d = Drive("S-" + id, chip, {{"id", id}, {"flashCount", chips}});
    for (auto& [k, v] : extra.items()) d[k] = v;
    return d;
  }
};

TEST_F(ScanPreparedTest, ShowsResultSerialSizeAndTextsOfPreparedDrivesOnBothPlatforms) {
  const std::string serial1 = "QV3185B00000000000000001", serial2 = "QV3417C00000000000000002";
  const std::string serial3 = "QV3185B00000000000000003";
  // FAT16: 4 reserved sectors and two FATs of 250: 536 sectors before the data area, which has
  // 400.48 MB here.
  Volume fat16{false, 63, 400 * 2048 + 536 + 1000, 4, 250, 0};
  // FAT32: only the 16-bit FAT size counts, which is 0, so 32 reserved and 32 sectors: 1024 MB.
  Volume fat32{true, 2048, 1024 * 2048 + 64, 32, 0, 2000};
  // Just below 1024 MB.
  Volume fat16Large{false, 63, 1024 * 2048 + 536 - 1, 4, 250, 0};
  ASSERT_NO_FATAL_FAILURE(Prepare("b1109", 0x31851109, 1, {serial1, 0, 0}, fat16));
  ASSERT_NO_FATAL_FAILURE(Prepare("c0100", 0x34170100, 4, {serial2, 25, 3}, fat32));
  ASSERT_NO_FATAL_FAILURE(Prepare("noinfo", 0x31851109, 4, {serial3, 0, 0}, fat16Large));
  ASSERT_NO_FATAL_FAILURE(Prepare("checked", 0x31851109, 4, {serial3, 0, 0}, fat16Large));
  // Formatted, but without its parameter block the controller's LUN status does not report it.
  ASSERT_NO_FATAL_FAILURE(Prepare("c0100-bare", 0x34170100, 1, {}, fat16));
  // The third drive's info-sector reads never complete.
  const json failingRead = {
      {"faults", {{"commands", json::array({{{"opcode", 0xD4}, {"count", 0}, {"kind", "transport"}}})}}}};
  // The fifth drive answers them with CHECK CONDITION: a refused read, as failed as the third's.
  const json checkedRead = {
      {"faults", {{"commands", json::array({{{"opcode", 0xD4}, {"count", 0}, {"kind", "check"}}})}}}};
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1,
                        {{1, PreparedDrive("b1109", "0x31851109", 1)},
                         {2, PreparedDrive("c0100", "0x34170100", 4)},
                         {3, PreparedDrive("noinfo", "0x31851109", 4, failingRead)},
                         {4, PreparedDrive("c0100-bare", "0x34170100", 1)},
                         {5, PreparedDrive("checked", "0x31851109", 4, checkedRead)}})}));

  const std::string part = std::string(kPart) + "\r\n";
  const std::string expected[6] = {
      "",
      // Layout B: serial at 34, product text at 14.
      part + serial1 + "\r\n400 MB\r\nACME\r\nFlash Disk\r\n",
      // Layout C: the result line first, serial at 18; the 4-character revision at 14 runs on into
      // the serial behind it.
      part + "Error: 25 3\r\n" + serial2 + "\r\n1.000 GB\r\nACME\r\n1.00" + serial2 + "\r\n",
      // No parameter block: the size line alone.
      part + "1023 MB\r\n",
      kFreshText,
      // Refused: the size line alone, as for a read that never completed.
      part + "1023 MB\r\n",
  };
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    const auto all = [&] {
      for (int port = 1; port <= 5; ++port)
        if (!Shows(d, port, expected[port])) return false;
      return true;
    };
    ASSERT_TRUE(WaitFor(all)) << Field(d, 1) << "|" << Field(d, 2) << "|" << Field(d, 3) << "|" << Field(d, 4) << "|"
                              << Field(d, 5);
    const std::string summary = "Found USB Device:DUT 1 DUT 2 DUT 3 DUT 4 DUT 5 ";
    // The scan thread writes the summary under the run lock.
    std::string shown;
    EXPECT_TRUE(WaitFor([&] {
      CSingleLock run(&dlg.m_runLock);
      dlg.LockRunLock(run);
      shown = dlg.m_ports[0].szDevicePath;
      return shown == summary;
    })) << shown;
    for (int port = 1; port <= 5; ++port) {
      SCOPED_TRACE(port);
      EXPECT_EQ(dlg.LampIndex(port), kLampReady);
      EXPECT_EQ(dlg.m_ports[port].nErrorCode, 0);
    }
  });
}

TEST_F(ScanPreparedTest, FormattedSizeIsReadFromTheVolumeStartAndLeftAloneOnFailure) {
  // The partition table sits at LBA 2048, where LUN 0's volume starts; LBA 0 holds none.
  Volume fat16{false, 63, 300 * 2048 + 536, 4, 250, 0, 2048};
  ASSERT_NO_FATAL_FAILURE(Prepare("lun0", 0x31851109, 1, {"QV3185B00000000000000004", 0, 0}, fat16));
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {{1, PreparedDrive("lun0", "0x31851109", 1)}})}));
  std::string path;
  int mode = 0;
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return d.Visible(kPortTileIds[1].field); }));
    path = dlg.m_ports[1].szDevicePath;
    mode = dlg.m_ports[1].nTransportMode;
  });
  ASSERT_FALSE(path.empty());

  struct Case {
    DWORD volumeStart;
    bool found;
    int mb;
  } cases[] = {{2048, true, 300}, {0, false, -7}, {0xFFFFFF00, false, -7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volumeStart);
    PORT_TABLE ports;
    ports.ResetAll();
    std::strncpy(ports[1].szDevicePath, path.c_str(), sizeof ports[1].szDevicePath - 1);
    ports[1].nTransportMode = mode;
    ports[1].dwVolumeStart = c.volumeStart;
    int mb = -7;
    EXPECT_EQ(GetFormattedSizeMb(ports, 1, mb), c.found);
    EXPECT_EQ(mb, c.mb);
    ports.CloseAllPorts();
  }
}

}  // namespace
