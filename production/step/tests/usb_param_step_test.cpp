// Edition 2.0's parameter-block step over a port context alone, on an emulated drive: the serial the
// drive presents afterwards for each way the serial is chosen, the serial state it leaves for the
// next drive, when the step does nothing, and the serial modes of both editions.
#include "production/step/usb_param_step.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "production/device/port_error_codes.h"
#include "production/step/serial_numbers.h"
#include "testing/production/device/emulated_port.h"

namespace {

using emu::test::Cdb;

class UsbParamBlockStepTest : public qvtest::EmulatedPort {
 protected:
  // Port 1 on a drive of layout A (chip 3185-0801), S/N mode "2", serial text "12345".
  void Make() {
    EmulatedPort::Make(0x31850801, false);
    config = PRODUCTION_CONFIG{};
    SetFixedText(config.SN_MODE, "2");
    SetFixedText(config.SN, "12345");
    SetFixedText(config.VENDOR_NAME, "ACME");
    SetFixedText(config.PRODUCT_NAME, "Flash Disk");
    config.DISK_TYPE = "Removable";
    ctx = STEP_CONTEXT{};
    ctx.config = &config;
    ctx.ports = ports.get();
    ctx.serialLock = &serialLock;
    ctx.lastSerial = &lastSerial;
    ctx.serialRandom = &random;
    ctx.useIni = false;
    lotSerials.clear();
    ctx.lotSerialEnd = [this](const std::string& s) { lotSerials.push_back(s); };
  }
  // The serial field of the drive's block (info sector 16, bytes 18-41), read past the program.
  std::string SerialOnDrive() {
    auto reply = harness->In(Cdb(0xD4, 0, 16), 512);
    EXPECT_TRUE(reply.ok());
    if (reply.data.size() < 42) return {};
    return std::string(reply.data.begin() + 18, reply.data.begin() + 42);
  }

  PRODUCTION_CONFIG config;
  STEP_CONTEXT ctx;
  CSemaphore serialLock{1, 1};
  CString lastSerial;
  std::mt19937 random{7};
  std::vector<std::string> lotSerials;
};

// S/N mode "2": the drive gets the serial text right-aligned in 24 "0"s, the text moves on by one.
// The next drive on the port gets that next serial.
TEST_F(UsbParamBlockStepTest, SuccessiveDrivesGetConsecutiveSerials) {
  Make();
  ASSERT_EQ(WriteUsbParameterBlock(ctx, 1), TRUE);
  EXPECT_EQ((*ports)[1].nErrorCode, 0);
  EXPECT_EQ(SerialOnDrive(), "000000000000000000012345");
  EXPECT_EQ(drive().usbSerial(), "000000000000000000012345");
  EXPECT_STREQ((*ports)[1].szSerialNumber, "12345");
  EXPECT_STREQ(config.SN, "000000000000000000012346");
  EXPECT_STREQ(lastSerial.GetString(), "12345");
  ASSERT_EQ(WriteUsbParameterBlock(ctx, 1), TRUE);
  EXPECT_EQ(SerialOnDrive(), "000000000000000000012346");
  EXPECT_STREQ(config.SN, "000000000000000000012347");
  EXPECT_EQ(lotSerials, (std::vector<std::string>{"12345", "000000000000000000012346"}));
}

// Where the serial comes from: the station in station mode (the configured text stays), and
// with UseIni the production line's first three characters over the serial's (the line number of
// default.ini when the configuration names none).
TEST_F(UsbParamBlockStepTest, StationAndProductionLineSerials) {
  struct Case {
    const char* name;
    bool station, useIni;
    const char* line;
    const char* onDrive;
    const char* nextText;
  } cases[] = {
      {"station", true, false, "", "ST0000000000000000000042", "12345"},
      {"line of the configuration", false, true, "A72B", "0000000000000000000A7245", "0000000000000000000A7246"},
      {"line of default.ini", false, true, "", "000000000000000000089945", "000000000000000000089946"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make();
    ctx.stationMode = c.station;
    ctx.stationSerial = [](char* buffer) {
      std::snprintf(buffer, 32, "%s", "ST0000000000000000000042");
      return 1;
    };
    ctx.useIni = c.useIni;
    ctx.productLine = 899;
    SetFixedText(config.LINE, c.line);
    ASSERT_EQ(WriteUsbParameterBlock(ctx, 1), TRUE) << (*ports)[1].nErrorCode;
    EXPECT_EQ(SerialOnDrive(), c.onDrive);
    EXPECT_STREQ(config.SN, c.nextText);
    EXPECT_EQ(lotSerials.empty(), c.station);
  }
}

// Erase Good Manually, an idle line and PRE_SCAN_ONLY leave the drive and the serial alone; so
// does an earlier failure, which the step reports.
TEST_F(UsbParamBlockStepTest, WhenTheStepDoesNothing) {
  struct Case {
    const char* name;
    void (*set)(STEP_CONTEXT&, PORT_RECORD&);
    int result, code;
  } cases[] = {
      {"erase good manually", [](STEP_CONTEXT& s, PORT_RECORD&) { s.eraseGoodManually = true; }, TRUE, 0},
      {"idle", [](STEP_CONTEXT& s, PORT_RECORD&) { s.idle = true; }, TRUE, 0},
      {"pre-scan only", [](STEP_CONTEXT& s, PORT_RECORD&) { s.config->preScanOnlyValue = 1; }, TRUE, 0},
      {"earlier error", [](STEP_CONTEXT&, PORT_RECORD& r) { r.nErrorCode = 25; }, FALSE, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make();
    const std::string before = SerialOnDrive();
    c.set(ctx, (*ports)[1]);
    EXPECT_EQ(WriteUsbParameterBlock(ctx, 1), c.result);
    EXPECT_EQ((*ports)[1].nErrorCode, c.code);
    EXPECT_EQ(SerialOnDrive(), before);
    EXPECT_STREQ(config.SN, "12345");
    EXPECT_TRUE(lotSerials.empty());
  }
}

// The serial modes over three occupied ports (1, 3, 4) of both editions. Edition 1.3 has no mode
// "3" and keeps 24 characters of a port's serial text.
TEST_F(UsbParamBlockStepTest, SerialModesOfBothEditions) {
  struct Case {
    const char* name;
    SERIAL_RULES rules;
    const char* mode;
    const char* serial;
    std::vector<std::string> portTexts;  // ports 1, 3, 4
    const char* next;
  } cases[] = {
      {"2.0 fixed", kSerialRules20, "0", "ABCDE123456789012345678901234",
       {"ABCDE123456789012345678901234", "ABCDE123456789012345678901234", "ABCDE123456789012345678901234"},
       "ABCDE123456789012345678901234"},
      {"1.3 fixed", kSerialRules13, "0", "ABCDE123456789012345678901234",
       {"ABCDE1234567890123456789", "ABCDE1234567890123456789", "ABCDE1234567890123456789"},
       "ABCDE123456789012345678901234"},
      {"2.0 increase", kSerialRules20, "2", "12349",
       {"12349", "00000000000000000001234A", "00000000000000000001234A"}, "00000000000000000001234A"},
      {"1.3 increase", kSerialRules13, "2", "FFFF",
       {"FFFF", "000000000000000000010000", "000000000000000000010000"}, "000000000000000000010000"},
      {"2.0 one per port", kSerialRules20, "3", "9",
       {"9", "00000000000000000000000A", "00000000000000000000000B"}, "00000000000000000000000C"},
      {"1.3 one per port", kSerialRules13, "3", "9", {"old", "old", "old"}, "9"},
      {"2.0 other mode", kSerialRules20, "7", "9", {"old", "old", "old"}, "9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make();
    for (int port : {3, 4}) std::snprintf((*ports)[port].szDevicePath, sizeof (*ports)[port].szDevicePath, "X%d", port);
    for (int port : {1, 3, 4}) std::snprintf((*ports)[port].szSerialNumber, 8, "old");
    SetFixedText(config.SN_MODE, c.mode);
    SetFixedText(config.SN, c.serial);
    NextSerialNumber(ctx, c.rules);
    const int occupied[] = {1, 3, 4};
    for (int i = 0; i < 3; ++i) EXPECT_EQ((*ports)[occupied[i]].szSerialNumber, c.portTexts[i]) << occupied[i];
    EXPECT_STREQ((*ports)[2].szSerialNumber, "");
    EXPECT_STREQ(config.SN, c.next);
  }
}

// Mode "1": 24 random serial digits per occupied port, the configured text the last port's.
TEST_F(UsbParamBlockStepTest, RandomSerials) {
  Make();
  std::snprintf((*ports)[5].szDevicePath, sizeof (*ports)[5].szDevicePath, "X5");
  SetFixedText(config.SN_MODE, "1");
  NextSerialNumber(ctx);
  const std::string one = (*ports)[1].szSerialNumber, five = (*ports)[5].szSerialNumber;
  for (const std::string& s : {one, five}) {
    EXPECT_EQ(s.size(), 24u);
    EXPECT_EQ(s.find_first_not_of("0123456789ABCDEF"), std::string::npos) << s;
  }
  EXPECT_NE(one, five);
  EXPECT_EQ(std::string(config.SN), five);
}

}  // namespace
