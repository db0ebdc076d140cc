// Edition 1.3's "Info" text of prepared drives of the four controllers: the controller line, the
// matched part, the flash ids, the production stamp of the first FDM block, the parameter block in
// the layout of its chip, interleave and bus width, current, formatted size and result stamp.
#include <atomic>
#include <cstdint>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "production/edition13/tests/scan13_fixture.h"
#include "testing/drive_fixture/prepared_drive.h"

namespace {

using namespace scantest;
using nlohmann::json;
using platform::ui::TestDriver;
using prepared::Volume;

json PreparedDrive(const std::string& id, const std::string& chip, std::uint32_t chips) {
  return Drive("S-" + id, chip, {{"id", id}, {"flashCount", chips}});
}

// The production stamp the low-level format leaves: configuration name, production time (Thu Dec
// 27 16:05:13 2007 UTC), part name, tool version, code-bank version, two code-swap bytes.
void Stamp(std::vector<std::uint8_t>& image) {
  std::memset(image.data() + 368, 0, 142);
  prepared::PutText(image, 368, "E13_QV4764_SLC");
  qv::PutLe32(&image[400], 1198771513u);
  prepared::PutText(image, 416, "QV29F4G08SLA");
  prepared::PutText(image, 448, "MRX 1.3.0");
  prepared::PutText(image, 480, "C070213A_F070213A");
  image[510] = 0xA5, image[511] = 0x5A;
}

// The lines every prepared drive of one 512 MB chip of the world's part shows up to its stamp:
// 2K pages of single-level cells, its ids in slot 1 as the drive answers them.
std::string Head(const char* controller) {
  std::string text = std::string("Controller Version: ") + controller +
                     "\r\nFlash Part No.: QV29F4G08SLA\r\nTotal Flash Size: 512 MB\r\n2K Page, SLC\r\n"
                     "Flash ID 1: 0xEC 0xDC 0x10 0x95 0x54\r\n";
  for (int slot = 2; slot <= 8; ++slot) text += "Flash ID " + std::to_string(slot) + ": 0x00 0x00 0x00 0x00 0x00\r\n";
  // The stamp's time in the machine's local time, 8 hours ahead of UTC, in the fixed form with its newline.
  return text + "Part name: QV29F4G08SLA\r\nCodeBank: C070213A_F070213A\r\nCodeSwap: A5 5A\r\n"
                "Production date and time: Fri Dec 28 00:05:13 2007\n\r\n"
                "Config Name: E13_QV4764_SLC\r\nMRX Version: MRX 1.3.0\r\nVID: 2C 5A\r\nPID: 7D 3B\r\nVendor Name: ACME\r\n";
}

// One chip without interleave, byte-wide; 250 x 2 mA; FAT16 of 400.49 MB of data; the result stamp.
std::string Tail(int result, int secondary) {
  return "External Interleave: Disable\r\nChannel: Byte Mode\r\nMax Current: 500 mA\r\nReal Density: (400 MB)\r\n"
         "Error Code: " + std::to_string(result) + " " + std::to_string(secondary) + "\r\n";
}

// The text a port-information thread builds, while the UI thread pumps.
std::string InfoText(e13::TestProductionToolDlg& dlg, int port, const std::string& before = {}) {
  CString text(before.c_str());
  std::atomic<bool> done{false};
  std::thread info([&] {
    dlg.BuildDeviceInfoText(port, text);
    done = true;
  });
  while (!done) ::PumpMessages();
  info.join();
  return text.str();
}

TEST_F(Scan13Test, InformationTextsOfTheControllers) {
  struct Chip {
    const char* id;
    std::uint32_t chip;
    std::uint8_t result, secondary;
    const char* serial;  // 24 characters
  } chips[] = {
      {"a0801", 0x31850801, 0, 0, "QV3185A00000000000000001"},
      {"b1109", 0x31851109, 25, 3, "QV3185B00000000000000002"},
      {"c0100", 0x34170100, 0, 0, "QV3417C00000000000000003"},
      {"d0200", 0x34170200, 10, 1, "QV3417D00000000000000004"},
  };
  // FAT16: (820736 - 4 - 2 x 250 - 32) x 512 bytes = 400.49 MB.
  Volume fat16{false, 63, 400 * 2048 + 536 + 1000, 4, 250, 0};
  const std::string stateDir = scoped_.stateDir();
  for (const Chip& c : chips)
    ASSERT_NO_FATAL_FAILURE(
        prepared::PrepareDrive(stateDir, c.id, c.chip, 1, {c.serial, c.result, c.secondary}, fat16, kPart, Stamp));
  scoped_.machine().clock().SetUtcOffsetMinutes(480);
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1,
                        {{1, PreparedDrive("a0801", "0x31850801", 1)},
                         {2, PreparedDrive("b1109", "0x31851109", 1)},
                         {3, PreparedDrive("c0100", "0x34170100", 1)},
                         {4, PreparedDrive("d0200", "0x34170200", 1)}})}));
  e13::g_ToolSettings13.DefaultConfigEn = 0;
  e13::g_ToolSettings13.SUPPORTLISTEN = 0;
  // The sample configuration is no QV4769 one. The parameter blocks: layout A reads the product at
  // 77 (the prepared block has none there), layout B at 14, 30 and 34, layout C at 43, 14 and 18.
  const std::string golden[] = {
      Head("QV4764AA") + "Product Name: \r\nRevision: 1.00\r\nSerial Number: QV3185A00000000000000001\r\n" + Tail(0, 0),
      Head("QV4764AB") + "Product Name: Flash Disk\r\nRevision: 1.00\r\nSerial Number: QV3185B00000000000000002\r\n" +
          Tail(25, 3),
      Head("QV4752AA") + "Product Name: Flash Disk\r\nRevision: 1.00\r\nSerial Number: QV3417C00000000000000003\r\n" +
          Tail(0, 0),
      // Any platform 3417 chip but 0x34170100 is named QV4752BA; its block has the layout of 0x34170100.
      Head("QV4752BA") + "Product Name: Flash Disk\r\nRevision: 1.00\r\nSerial Number: QV3417D00000000000000004\r\n" +
          Tail(10, 1),
  };
  Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] {
      for (int port = 1; port <= 4; ++port)
        if (Field(d, port).find(kPart) == std::string::npos) return false;
      return true;
    }));
    dlg.m_ports[2].nErrorCode = 61;
    // The scan holds the run lock while it works: paused, it cannot keep the texts empty on a busy host.
    ASSERT_TRUE(dlg.PauseScanThread());
    for (int port = 1; port <= 4; ++port) EXPECT_EQ(InfoText(dlg, port), golden[port - 1]) << port;
    dlg.ResumeScanThread();
    // The port keeps the code of its last run.
    EXPECT_EQ(dlg.m_ports[2].nErrorCode, 61);
    // While a run holds the lock the text stays as it was.
    CSingleLock run(&dlg.m_runLock);
    dlg.LockRunLock(run);
    EXPECT_EQ(InfoText(dlg, 2, "before"), "before");
  });
}

}  // namespace
