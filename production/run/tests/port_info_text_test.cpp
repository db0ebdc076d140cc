// The "Info" text of a port without the main window: the lines from the port record and the flash
// lists alone when the port does not open, and the whole text of emulated drives that went
// through production, read over their port.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/afx.h"
#include "production/run/port_info_text.h"
#include "production/run/res/resources.h"
#include "testing/production/run/info_text_fixture.h"

namespace {

using infotext::IdLines;
using infotext::kPart;
using infotext::kPort;

class DeviceInfoTextTest : public infotext::InfoTextTest {
 protected:
  void SetUp() override {
    platform::ui::EnsureApplication();
    RegisterProductionToolResources();
    ctx_.ports = &ports_;
    ctx_.config = &config_;
    ctx_.flashDetails = {details_.get(), 2};
  }

  DEVICE_INFO_CONTEXT ctx_;
};

// Without a drive on the port the text ends after the flash ids: the controller model by chip id
// and configured controller type, the matched part with its size, page size and cell type.
TEST_F(DeviceInfoTextTest, ControllerPartAndIdsOfAPortThatDoesNotOpen) {
  const struct {
    DWORD chip;
    const char* controllerType;
    int mode384M;
    int list, entry;
    std::string head;
  } cases[] = {
      {0x31850801, "QV4764", 0, 1, 3,
       "Controller Version: QV4764AA\r\nFlash Part No,: QV29F4G08SLA\r\nTotal Flash Size: 1024 MB\r\n2K SLC\r\n"},
      {0x31850801, "QV4769_MLC", 0, 1, 4,
       "Controller Version: QV4769\r\nFlash Part No,: QV29F16G08MLA\r\nTotal Flash Size: 1024 MB\r\n4K MLC\r\n"},
      {0x31851109, "QV4764", 1, 1, 3,
       "Controller Version: QV4764AB\r\nFlash Part No,: QV29F4G08SLA\r\nTotal Flash Size: 384 MB\r\n2K SLC\r\n"},
      {0x31851109, "QV4769", 0, 1, -1, "Controller Version: QV4769\r\nFlash Part No,: No matched Flash Part No.\r\n"},
      // Only the 0x3185 controllers are named after the configured type; a list index past the
      // loaded lists matches nothing.
      {0x34170100, "QV4769", 0, 2, 3, "Controller Version: QV4752\r\nFlash Part No,: No matched Flash Part No.\r\n"},
      {0x31851109, "QV476", 0, -1, 3, "Controller Version: QV4764AB\r\nFlash Part No,: No matched Flash Part No.\r\n"},
      // Any other chip has no controller line.
      {0x34170200, "QV4764", 0, 1, 4, "Flash Part No,: QV29F16G08MLA\r\nTotal Flash Size: 1024 MB\r\n4K MLC\r\n"},
      {0x12345678, "QV4769", 0, 0, 3, "Flash Part No,: \r\nTotal Flash Size: 1024 MB\r\n4K MLC\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    config_.CONTROLLER_TYPE = c.controllerType;
    config_.mode384MValue = c.mode384M;
    const PORT_RECORD& r = Record(c.chip, c.list, c.entry, false);
    EXPECT_EQ(DeviceInfoText(ctx_, kPort), c.head + IdLines(r.FlashIds));
  }
}

// The labels come from the string table of the current language.
TEST_F(DeviceInfoTextTest, LabelsOfTheCurrentLanguage) {
  config_.CONTROLLER_TYPE = "QV4764";
  Record(0x31851109, 1, 3, false);
  ctx_.languageOffset = 3000;
  const std::string text = DeviceInfoText(ctx_, kPort);
  for (UINT id : {2101u, 2102u, 2103u, 2104u, 2111u}) {
    const std::string label = LoadStringRes(3000 + id).str();
    ASSERT_FALSE(label.empty()) << id;
    ASSERT_NE(label, LoadStringRes(id).str()) << id;
    EXPECT_NE(text.find(label + ": "), std::string::npos) << id << " " << text;
  }
}

// No production time, a configuration name of 0xFF bytes and no tool version.
void BareStamp(std::vector<std::uint8_t>& image) {
  std::memset(image.data() + 368, 0, 142);
  std::memset(image.data() + 368, 0xFF, 16);
  qv::PutLe32(&image[400], 0xFFFFFFFFu);
  prepared::PutText(image, 416, kPart);
  prepared::PutText(image, 480, "C070213A_F070213A");
  image[510] = 0x01, image[511] = 0x02;
}

// Platform 0x3185 drives, whose flash parameter page carries the maker tag where the record search
// looks for it, at byte 239.
TEST_F(DeviceInfoTextTest, RecordPageAndParameterBlockOfThe3185Controllers) {
  // FAT16 with 4 reserved sectors and two FATs of 250: 400 MB of data area; FAT32 whose 16-bit FAT
  // size is 0: 1024 MB, on a drive of four 512 MB chips. The block's layout: A reads the product at
  // 77 (the prepared block, laid out as C, has none there) and the revision and serial at 14 and 18,
  // B at 14, 30 and 34.
  const prepared::Volume fat16{false, 63, 400 * 2048 + 536 + 1000, 4, 250, 0};
  const prepared::Volume fat32{true, 2048, 1024 * 2048 + 64, 32, 0, 2000};
  const std::string record = "Part name: QV29F4G08SLA\r\nCodeBank: C070213A_F070213A\r\n";
  const std::string stamped = record +
                              "CodeSwap: A5 5A\r\nProduction date and time: Fri Dec 28 00:05:13 2007\n\r\n"
                              "Config Name: QV4764_SLC_4G\r\nMRX Version: MRX 2.0.1\r\n";
  const std::string bare = record + "CodeSwap: 01 02\r\n";
  const std::string ids = "VID: 2C 5A\r\nPID: 7D 3B\r\nVendor Name: ACME\r\n";
  const struct {
    const char* id;
    std::uint32_t chip;
    const char* serial;
    std::uint8_t result, secondary;
    bool full;
    std::uint32_t chips;
    const prepared::Volume* volume;
    std::string controller, tail;
  } drives[] = {
      {"b1109", 0x31851109, "QV3185B00000000000000007", 25, 3, true, 1, &fat16, "QV4764AB",
       stamped + ids +
           "Product Name: Flash Disk\r\nRevision: 1.00\r\nSerial Number: QV3185B00000000000000007\r\n"
           "Max Current: 500 mA\r\nReal Density: (400 MB)\r\nError Code: 25 3\r\n"},
      {"a0801", 0x31850801, "QV3185A00000000000000001", 0, 0, false, 4, &fat32, "QV4764AA",
       bare + ids +
           "Product Name: \r\nRevision: 1.00\r\nSerial Number: QV3185A00000000000000001\r\n"
           "Max Current: 500 mA\r\nReal Density: (1.000 GB)\r\nError Code: 0 0\r\n"},
  };
  config_.CONTROLLER_TYPE = "QV4764";
  for (const auto& d : drives) {
    SCOPED_TRACE(d.id);
    const auto stamp = d.full ? infotext::ProductionStamp("QV4764_SLC_4G", "MRX 2.0.1") : BareStamp;
    ASSERT_NO_FATAL_FAILURE(Open(d.id, d.chip, d.chips, {d.serial, d.result, d.secondary}, *d.volume, stamp));
    PORT_RECORD& r = Record(d.chip, 1, 3, true);
    EXPECT_EQ(DeviceInfoText(ctx_, kPort),
              "Controller Version: " + d.controller +
                  "\r\nFlash Part No,: QV29F4G08SLA\r\nTotal Flash Size: 1024 MB\r\n2K SLC\r\n" +
                  IdLines(r.FlashIds) + d.tail);
    // The port's handle stays open.
    EXPECT_NE(r.hDevice, INVALID_HANDLE_VALUE);
    Close();
  }
}

// A chip of neither platform has no production record to look for: the open drive adds nothing.
TEST_F(DeviceInfoTextTest, NoRecordForAChipOfAnotherPlatform) {
  const prepared::Volume fat16{false, 63, 400 * 2048 + 536 + 1000, 4, 250, 0};
  const auto stamp = infotext::ProductionStamp("QV4764_SLC_4G", "MRX 2.0.1");
  ASSERT_NO_FATAL_FAILURE(Open("b1109", 0x31851109, 1, {"QV3185B00000000000000007", 0, 0}, fat16, stamp));
  config_.CONTROLLER_TYPE = "QV4764";
  PORT_RECORD& r = Record(0x31860000, 1, -1, true);
  EXPECT_EQ(DeviceInfoText(ctx_, kPort), "Flash Part No,: No matched Flash Part No.\r\n" + IdLines(r.FlashIds));
  EXPECT_NE(r.hDevice, INVALID_HANDLE_VALUE);
}

}  // namespace
