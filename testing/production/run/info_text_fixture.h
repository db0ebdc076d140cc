// The "Info" text's tests without the main window, for both editions: port 2 of a port table, two
// flash list files of details and an emulated drive that went through production served on the
// port's device path.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "production/config/flash_list.h"
#include "production/config/production_config.h"
#include "production/device/port_record.h"
#include "testing/device_fixture/device_fixture.h"
#include "testing/drive_fixture/prepared_drive.h"

namespace infotext {

inline constexpr const char* kPart = "QV29F4G08SLA";
inline constexpr int kPort = 2;

// "Flash ID 1" to "Flash ID 8" with the five bytes of each id.
inline std::string IdLines(const BYTE (&ids)[40]) {
  std::string text;
  for (int slot = 0; slot < 8; ++slot) {
    char line[64];
    const BYTE* id = ids + slot * 5;
    std::snprintf(line, sizeof line, "Flash ID %d: 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X\r\n", slot + 1, id[0], id[1],
                  id[2], id[3], id[4]);
    text += line;
  }
  return text;
}

// The production stamp the low-level format leaves at the start of the firmware: configuration name,
// production time (Thu Dec 27 16:05:13 2007 UTC), part name, tool version, code-bank version and two
// bytes of the code-swap image.
inline std::function<void(std::vector<std::uint8_t>&)> ProductionStamp(const std::string& configName,
                                                                       const std::string& toolVersion) {
  return [configName, toolVersion](std::vector<std::uint8_t>& image) {
    std::memset(image.data() + 368, 0, 142);
    prepared::PutText(image, 368, configName);
    qv::PutLe32(&image[400], 1198771513u);
    prepared::PutText(image, 416, kPart);
    prepared::PutText(image, 448, toolVersion);
    prepared::PutText(image, 480, "C070213A_F070213A");
    image[510] = 0xA5, image[511] = 0x5A;
  };
}

class InfoTextTest : public ::testing::Test {
 protected:
  // File 1 entry 3 is the world's part: 2K pages (value 7 is 2) of single-level cells (value 9 is
  // 6); entry 4 has neither.
  InfoTextTest() : details_(std::make_unique<FLASH_LIST_DETAIL[]>(2)) {
    std::snprintf(details_[1].partNames[3], kFlashPartNameSize, "%s", kPart);
    details_[1].values[3][7] = 2, details_[1].values[3][9] = 6;
    std::snprintf(details_[1].partNames[4], kFlashPartNameSize, "%s", "QV29F16G08MLA");
    details_[1].values[4][7] = 3, details_[1].values[4][9] = 5;
  }
  void TearDown() override { Close(); }

  // A drive of `chips` chips of the part after production: its state folder prepared with the
  // emulator's harness, then served on the fixture's device path. The machine's local time is 8
  // hours ahead of UTC.
  void Open(const std::string& id, std::uint32_t chip, std::uint32_t chips, const prepared::ParamFields& fields,
            const prepared::Volume& volume, const std::function<void(std::vector<std::uint8_t>&)>& stamp) {
    ASSERT_NO_FATAL_FAILURE(prepared::PrepareDrive(dir_.path(), id, chip, chips, fields, volume, kPart, stamp));
    auto cfg = emu::test::DriveHarness::DefaultConfig(chip, kPart);
    cfg.flashCount = chips;
    emu::FillFlashIds(cfg);
    harness_ = std::make_unique<emu::test::DriveHarness>(cfg, dir_.path() + "/world/" + id);
    std::shared_ptr<qv::ScsiTransport> borrowed(&harness_->drive(), [](qv::ScsiTransport*) {});
    device_ = std::make_unique<qvtest::DeviceFixture>(borrowed);
    device_->scope.machine().clock().SetUtcOffsetMinutes(480);
  }
  void Close() {
    ports_.CloseAllPorts();
    device_.reset();
    harness_.reset();
  }

  // The port's record as the scan leaves it: 2 chips of 4096 blocks of 64 pages of 2048 bytes (1024
  // MB), the matched entry of a list file (-1: none), ids of its own in every slot; on the device
  // path of the fixture or on none.
  PORT_RECORD& Record(DWORD chip, int list, int entry, bool onDevice) {
    PORT_RECORD& r = ports_[kPort];
    ResetPortRecord(r);
    r.dwChipId = chip;
    r.nDetailFileIndex = list, r.nMatchedEntryIndex = entry;
    r.nBlocksPerChip = 4096, r.nPagesPerBlock = 64, r.nBytesPerPage = 2048, r.nFlashCount = 2;
    for (int i = 0; i < 40; ++i) r.FlashIds[i] = static_cast<BYTE>(0x10 * (i / 5 + 1) + i % 5);
    if (onDevice) std::snprintf(r.szDevicePath, sizeof r.szDevicePath, "%s", qvtest::DeviceFixture::kPath);
    r.nTransportMode = 1;
    return r;
  }

  emu::test::TempDir dir_;
  std::unique_ptr<emu::test::DriveHarness> harness_;
  std::unique_ptr<qvtest::DeviceFixture> device_;
  PORT_TABLE ports_;
  ::PRODUCTION_CONFIG config_;
  std::unique_ptr<FLASH_LIST_DETAIL[]> details_;
};

}  // namespace infotext
