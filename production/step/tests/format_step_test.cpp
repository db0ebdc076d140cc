// The format step over a port context alone, on an in-memory drive: what the window's state and
// hooks in the context make of it, each case judged by the step's result, the port's codes, the
// status texts in their order and the volume that landed on the drive.
#include "production/step/format_step.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "production/device/port_error_codes.h"
#include "testing/production/format/format_fixture.h"

namespace {

struct Case {
  const char* name;
  bool eraseGoodManually;
  int preScanOnly;
  int earlierError;
  std::int64_t failCommand;  // -1 none
  bool statusHook;
  int returned, errorCode, formatResult;
  std::vector<int> statuses;
  bool volume;  // a FAT16 volume from LBA 0
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr int kUntouched = 77;
const Case kCases[] = {
    {"erase_good_manually", true, 0, 0, -1, true, 1, 0, kUntouched, {}, false},
    {"pre_scan_only", false, 1, 0, -1, true, -1, 0, -1, {}, false},
    {"earlier_error", false, 0, 5, -1, true, -2, 5, -2, {}, false},
    {"formats", false, 0, 0, -1, true, 0, 0, 0, {21, 22}, true},
    {"formats_without_a_status_area", false, 0, 0, -1, false, 0, 0, 0, {}, true},
    {"first_write_fails", false, 0, 0, 0, true, 2, FORMAT_LUN0_ERROR, 2, {21, 22}, false},
};

class FormatStepContext : public ::testing::TestWithParam<Case> {};

TEST_P(FormatStepContext, TakesTheWindowsStateAndHooksFromTheContext) {
  const Case& c = GetParam();
  const DWORD sectors = 1000000;
  qvtest::FormatDrive d(sectors);
  PRODUCTION_CONFIG config;
  config.preScanOnlyValue = c.preScanOnly;
  config.mode384MValue = 1;  // a 384 MB drive: FAT16 by its capacity
  config.HIDDEN = "64";
  config.FORMAT_TYPE = "Auto";
  config.LABEL = "ONE";
  PORT_TABLE ports;
  PORT_RECORD& r = ports[3];
  std::snprintf(r.szDevicePath, sizeof r.szDevicePath, "%s", qvtest::DeviceFixture::kPath);
  r.nTransportMode = 1;
  r.dwChipId = 0x12345678;  // one volume
  r.dwSectorCount = sectors;
  r.nErrorCode = c.earlierError;
  r.nFormatResult = kUntouched;
  d.disk->FailCommand(c.failCommand);

  std::vector<int> statuses;
  STEP_CONTEXT ctx;
  ctx.config = &config;
  ctx.ports = &ports;
  ctx.eraseGoodManually = c.eraseGoodManually;
  if (c.statusHook) ctx.showStatus = [&](int text) { statuses.push_back(text); };

  DEVICE_TOOL tool;
  EXPECT_EQ(FormatPortDisk(ctx, 3, tool), c.returned);
  EXPECT_EQ(r.nErrorCode, c.errorCode);
  EXPECT_EQ(r.nFormatResult, c.formatResult);
  EXPECT_EQ(statuses, c.statuses);
  if (c.volume) {
    EXPECT_EQ(r.dwHiddenSectors, 64u);
    const auto v = qvtest::ReadVolumeFields(*d.disk, 0);
    EXPECT_EQ(v.typeText, "FAT16   ");
    EXPECT_LE(v.partitionStart + v.partitionSize, sectors - 64);
  } else if (c.failCommand < 0) {
    EXPECT_EQ(d.disk->counters().writes, 0u);
  }
}
INSTANTIATE_TEST_SUITE_P(FormatStep, FormatStepContext, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
