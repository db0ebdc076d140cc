// Edition 1.3's "Info" text of a port without the main window, on emulated drives that went through
// production: the controller named by the chip id the drive answers, the fixed English labels, the
// page and cell line, the parameter block in the layout of the chip, interleave and bus width.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "production/edition13/run/device_info13.h"
#include "testing/production/run/info_text_fixture.h"

namespace {

using infotext::IdLines;
using infotext::kPart;
using infotext::kPort;

class DeviceInfoText13Test : public infotext::InfoTextTest {
 protected:
  void SetUp() override {
    ctx_.ports = &ports_;
    ctx_.config = &config_;
    ctx_.flashDetails = {details_.get(), 2};
  }

  // A prepared drive of one chip with a FAT16 volume of 400 MB of data area (4 reserved sectors,
  // two FATs of 250), its block stamped with the result codes.
  void Open(const std::string& id, std::uint32_t chip, const prepared::ParamFields& fields) {
    const prepared::Volume fat16{false, 63, 400 * 2048 + 536 + 1000, 4, 250, 0};
    InfoTextTest::Open(id, chip, 1, fields, fat16, infotext::ProductionStamp("E13_QV4764_SLC", "MRX 1.3.0"));
  }
  // The record's chip id is one the drive does not have, as the text reads it again.
  PORT_RECORD& Record(int list, int entry, bool onDevice) {
    return InfoTextTest::Record(0x31860000, list, entry, onDevice);
  }

  std::string Text(const std::string& before = "before\r\n") {
    CString text(before.c_str());
    e13::DeviceInfoText13(ctx_, kPort, text);
    return text.str();
  }

  e13::DEVICE_INFO_CONTEXT13 ctx_;
};

// A port that does not open leaves the text as it was, also its controller and flash lines.
TEST_F(DeviceInfoText13Test, APortThatDoesNotOpenLeavesTheText) {
  config_.CONTROLLER_TYPE = "QV4764";
  for (DWORD chip : {0x31850801u, 0x34170100u}) {
    Record(1, 3, false).dwChipId = chip;
    EXPECT_EQ(Text(), "before\r\n") << chip;
  }
}

TEST_F(DeviceInfoText13Test, TextsOfTheControllers) {
  const std::string stamp =
      "Part name: QV29F4G08SLA\r\nCodeBank: C070213A_F070213A\r\nCodeSwap: A5 5A\r\n"
      "Production date and time: Fri Dec 28 00:05:13 2007\n\r\n"
      "Config Name: E13_QV4764_SLC\r\nMRX Version: MRX 1.3.0\r\nVID: 2C 5A\r\nPID: 7D 3B\r\nVendor Name: ACME\r\n";
  // One chip without interleave, byte-wide; 250 x 2 mA; FAT16 of 400.49 MB of data.
  const std::string tail =
      "External Interleave: Disable\r\nChannel: Byte Mode\r\nMax Current: 500 mA\r\nReal Density: (400 MB)\r\n";
  const struct {
    const char* id;
    std::uint32_t chip;
    const char* controllerType;
    int mode384M;
    int entry;
    const char* serial;
    std::uint8_t result, secondary;
    std::string head, block;
  } drives[] = {
      // The text is set from the controller line on; layout A reads the product at 77 (the prepared
      // block, laid out as C, has none there), revision and serial at 14 and 18.
      {"a0801", 0x31850801, "QV4764", 0, 3, "QV3185A00000000000000001", 0, 0,
       "Controller Version: QV4764AA\r\nFlash Part No.: QV29F4G08SLA\r\nTotal Flash Size: 1024 MB\r\n2K Page, SLC\r\n",
       "Product Name: \r\nRevision: 1.00\r\nSerial Number: QV3185A00000000000000001\r\n"},
      {"b1109", 0x31851109, "QV4769_MLC", 1, 4, "QV3185B00000000000000002", 25, 3,
       "Controller Version: QV4769\r\nFlash Part No.: QV29F16G08MLA\r\nTotal Flash Size: 384 MB\r\n4K Page, MLC\r\n",
       "Product Name: Flash Disk\r\nRevision: 1.00\r\nSerial Number: QV3185B00000000000000002\r\n"},
      // Platform 0x3417 is never named after the configured type; no matched part: no size line.
      {"c0100", 0x34170100, "QV4769", 0, -1, "QV3417C00000000000000003", 0, 0,
       "Controller Version: QV4752AA\r\nFlash Part No.: No matched Flash Part No.\r\n",
       "Product Name: Flash Disk\r\nRevision: 1.00\r\nSerial Number: QV3417C00000000000000003\r\n"},
      {"d0200", 0x34170200, "QV4764", 0, 3, "QV3417D00000000000000004", 10, 1,
       "Controller Version: QV4752BA\r\nFlash Part No.: QV29F4G08SLA\r\nTotal Flash Size: 1024 MB\r\n2K Page, SLC\r\n",
       "Product Name: Flash Disk\r\nRevision: 1.00\r\nSerial Number: QV3417D00000000000000004\r\n"},
  };
  for (const auto& d : drives) {
    SCOPED_TRACE(d.id);
    ASSERT_NO_FATAL_FAILURE(Open(d.id, d.chip, {d.serial, d.result, d.secondary}));
    config_.CONTROLLER_TYPE = d.controllerType;
    config_.mode384MValue = d.mode384M;
    PORT_RECORD& r = Record(1, d.entry, true);
    EXPECT_EQ(Text(), d.head + IdLines(r.FlashIds) + stamp + d.block + tail + "Error Code: " +
                          std::to_string(d.result) + " " + std::to_string(d.secondary) + "\r\n");
    // The chip id the drive answered is kept, and the port's handle stays open.
    EXPECT_EQ(r.dwChipId, d.chip);
    EXPECT_NE(r.hDevice, INVALID_HANDLE_VALUE);
    Close();
  }
}

// Layout B's product name is the 16 bytes before the revision: a name that fills them stops there.
TEST_F(DeviceInfoText13Test, ProductNameIsSixteenBytesAtMost) {
  ASSERT_NO_FATAL_FAILURE(Open("b1109", 0x31851109, {"QV3185B00000000000000002", 0, 0}));
  auto block = prepared::UsbParamBlock(0x31851109, {"QV3185B00000000000000002", 0, 0}, 0);
  prepared::PutText(block, 14, "ABCDEFGHIJKLMNOP");
  ASSERT_TRUE(harness_->Out(emu::test::Cdb(0xD3, 0, 16), block).ok());
  config_.CONTROLLER_TYPE = "QV4764";
  Record(1, 3, true);
  const std::string text = Text();
  EXPECT_NE(text.find("\r\nProduct Name: ABCDEFGHIJKLMNOP\r\nRevision: 1.00\r\n"), std::string::npos) << text;
}

// Bit 4 of register 0x9065 marks the QV4739 variant of a platform 0x3417 controller, whatever its chip id.
TEST_F(DeviceInfoText13Test, RegisterBitFourNamesTheQV4739) {
  ASSERT_NO_FATAL_FAILURE(Open("c0100", 0x34170100, {"QV3417C00000000000000003", 0, 0}));
  ASSERT_TRUE(harness_->Reg(0x9065, 0x10));
  ASSERT_EQ(harness_->Mem(0x9000)[101] & 0x10, 0x10);
  config_.CONTROLLER_TYPE = "QV4764";
  Record(1, 3, true);
  EXPECT_EQ(Text().rfind("Controller Version: QV4739\r\nFlash Part No.: QV29F4G08SLA\r\n", 0), 0u);
}

}  // namespace
