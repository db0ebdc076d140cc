#include "production/device/port_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "testing/device_fixture/device_fixture.h"

using qvtest::DeviceFixture;

TEST(PortTable, StartUpLeavesEveryPortClosedEmptyAndClean) {
  PORT_TABLE ports;
  for (int p = 0; p < kPortRecordCount; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(ports[p].hDevice, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(ports[p].szDevicePath, "");
    EXPECT_EQ(ports[p].nErrorCode, 0);
    EXPECT_EQ(ports[p].nSecondaryCode, 0);
    EXPECT_EQ(ports[p].dwVolumeStart, 0u);
    EXPECT_TRUE(ports[p].strMatchedPartName.IsEmpty());
    EXPECT_FALSE(ports.OpenPort(p));
    EXPECT_EQ(ports[p].hDevice, INVALID_HANDLE_VALUE);
  }
  // a later start-up reset puts back only what start-up owns
  ports[3].nErrorCode = 45;
  ports[3].nSecondaryCode = 99;
  ports[3].dwVolumeStart = 2048;
  ports[3].nFlashCount = 4;
  std::strcpy(ports[3].szDevicePath, "\\\\?\\usb#x");
  ports.ResetAll();
  EXPECT_EQ(ports[3].nErrorCode, 0);
  EXPECT_EQ(ports[3].nSecondaryCode, 0);
  EXPECT_EQ(ports[3].dwVolumeStart, 0u);
  EXPECT_STREQ(ports[3].szDevicePath, "");
  EXPECT_EQ(ports[3].nFlashCount, 4);
}

TEST(PortTable, OpenKeepsAnOpenHandleAndCloseMarksItClosed) {
  DeviceFixture dev;
  PORT_TABLE ports;
  const std::size_t before = platform::OpenHandleCount();
  std::strcpy(ports[5].szDevicePath, DeviceFixture::kPath);
  ASSERT_TRUE(ports.OpenPort(5));
  HANDLE h = ports[5].hDevice;
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(ports.OpenPort(5));
  EXPECT_EQ(ports[5].hDevice, h);
  EXPECT_EQ(platform::OpenHandleCount(), before + 1);

  ports.ClosePort(5);
  EXPECT_EQ(ports[5].hDevice, INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::OpenHandleCount(), before);
  ports.ClosePort(5);  // nothing to do
  EXPECT_FALSE(ports.OpenPort(17));
  EXPECT_FALSE(ports.OpenPort(-1));

  std::strcpy(ports[6].szDevicePath, "\\\\?\\usb#gone");
  EXPECT_FALSE(ports.OpenPort(6));
  EXPECT_EQ(ports[6].hDevice, INVALID_HANDLE_VALUE);
}

TEST(PortTable, CloseAllPortsClosesTheToolPortsOnly) {
  DeviceFixture dev;
  PORT_TABLE ports;
  const std::size_t before = platform::OpenHandleCount();
  for (int p = 0; p <= kLastToolPort; ++p) {
    std::strcpy(ports[p].szDevicePath, DeviceFixture::kPath);
    ASSERT_TRUE(ports.OpenPort(p));
  }
  ports.CloseAllPorts();
  for (int p = kFirstToolPort; p <= kLastToolPort; ++p) EXPECT_EQ(ports[p].hDevice, INVALID_HANDLE_VALUE);
  EXPECT_NE(ports[0].hDevice, INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::OpenHandleCount(), before + 1);
  ports.ClosePort(0);
}

TEST(LogFileRecord, TeardownFlushesAndClosesTheFile) {
  platform::ScopedMachine machine;
  const std::string path = machine.stateDir() + "/port.log";
  alignas(LOG_FILE_RECORD) unsigned char storage[sizeof(LOG_FILE_RECORD)];
  ConstructLogFileRecord(storage);
  auto* log = std::launder(reinterpret_cast<LOG_FILE_RECORD*>(storage));
  ASSERT_TRUE(log->file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeText));
  log->file.WriteString("port 1 pass\n");
  const std::size_t before = platform::OpenHandleCount();
  TeardownLogFileRecord(log);
  EXPECT_EQ(platform::OpenHandleCount(), before - 1);
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "port 1 pass\r\n");

  // a record whose file was never opened tears down as well
  ConstructLogFileRecord(storage);
  TeardownLogFileRecord(std::launder(reinterpret_cast<LOG_FILE_RECORD*>(storage)));
  alignas(CODESWAP_IMAGE) unsigned char image[sizeof(CODESWAP_IMAGE)];
  ConstructCodeSwapImage(image);
  TeardownCodeSwapImage(std::launder(reinterpret_cast<CODESWAP_IMAGE*>(image)));
}
