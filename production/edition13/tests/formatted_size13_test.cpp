// The formatted size of a drive's first partition: edition 2.0 counts only the 16-bit FAT size of
// the boot sector, edition 1.3 the 32-bit one when the 16-bit field is 0. Sectors written by hand
// onto an emulated drive; sizes worked out from the formula.
#include <cstring>
#include <string>

#include "platform/win/files.h"
#include "testing/production/device/usb_line.h"
#include "production/device/topology.h"
#include "production/run/scan_display_device.h"

namespace qvtest {
namespace {

constexpr const char* kHub = "USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&1";

void PutLe(BYTE* at, DWORD value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<BYTE>(value >> (8 * i));
}

class FormattedSize13Test : public UsbLine {};

TEST_F(FormattedSize13Test, SixteenAndThirtyTwoBitFatSizes) {
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)), HubJson(kHub, 0, 1, Ports(4, {{1, DriveJson("QVFS1")}}))}));
  HANDLE hub = CreateFile((std::string("\\\\.\\") + kHub).c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(hub, INVALID_HANDLE_VALUE);
  PORT_TABLE ports;
  int mode = -1;
  DEVICE_TOOL tool;
  ASSERT_EQ(tool.CheckPortDevice(hub, 1, ports[1].szDevicePath, nullptr, &mode, nullptr, kCheckPolicy13),
            kCheckUsable);
  CloseHandle(hub);
  ports[1].nTransportMode = mode;
  ports[1].dwVolumeStart = 0;
  ASSERT_TRUE(ports.OpenPort(1));
  CVendorCmd cmd(&ports[1].hDevice);
  cmd.SetTransportMode(mode);

  // First partition at 63, 1000000 sectors; 32 reserved sectors and 2 FATs in its boot sector.
  BYTE mbr[512] = {};
  PutLe(mbr + 454, 63, 4);
  PutLe(mbr + 458, 1000000, 4);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  ASSERT_EQ(cmd.Write10(0, mbr, 512), CVendorCmd::kStatusOk);
  struct Case {
    int fat16, fat32;
    int mb20, mb13;
  } cases[] = {
      // (1000000 - (32 + 2 x 0 + 32)) x 512 / 2^20 = 488.25; with 2 x 7800: 984336 sectors, 480.6.
      {0, 7800, 488, 480},
      // A FAT16 size counts for both: (1000000 - (32 + 490 + 32)) x 512 / 2^20 = 488.01.
      {245, 9999, 488, 488},
      // 2 x 100000 sectors of FAT: 799936 sectors, 390.59.
      {0, 100000, 488, 390},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fat16) + " " + std::to_string(c.fat32));
    BYTE boot[512] = {};
    PutLe(boot + 14, 32, 2);
    boot[16] = 2;
    PutLe(boot + 22, static_cast<DWORD>(c.fat16), 2);
    PutLe(boot + 36, static_cast<DWORD>(c.fat32), 4);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    ASSERT_EQ(cmd.Write10(63, boot, 512), CVendorCmd::kStatusOk);
    int mb = -1;
    ASSERT_TRUE(GetFormattedSizeMb(ports, 1, mb));
    EXPECT_EQ(mb, c.mb20);
    mb = -1;
    ASSERT_TRUE(GetFormattedSizeMb(ports, 1, mb, true));
    EXPECT_EQ(mb, c.mb13);
  }
  // Without the boot signature there is no size, and mb stays.
  BYTE blank[512] = {};
  ASSERT_EQ(cmd.Write10(63, blank, 512), CVendorCmd::kStatusOk);
  int mb = -7;
  EXPECT_FALSE(GetFormattedSizeMb(ports, 1, mb, true));
  EXPECT_EQ(mb, -7);
  ports.ClosePort(1);
}

}  // namespace
}  // namespace qvtest
