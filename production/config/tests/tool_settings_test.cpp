/*
 * Checks how the two settings files in the current directory become the values of g_ToolSettings,
 * and how the language offset is derived and switched. The fixture makes a temporary folder the
 * machine's current directory, a test writes its files there, and ReadToolSettings finds them
 * through that directory. Results are read back from process-wide structures, so the fixture
 * resets g_ToolSettings before each of its tests and puts the machine's directory and facts back
 * afterwards. The English-UI test works on g_ToolSettings alone and needs neither folder nor
 * files.
 */
#include "production/config/tool_settings.h"

#include <memory>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/machine/machine.h"
#include "production/device/topology.h"
#include "testing/temp_folder/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// A working folder on the host, made the machine's current directory for one test.
class ToolSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<qvtest::TempFolder>("qv_tool_settings");
    dir_ = folder_->host();
    fs::create_directories(dir_);
    auto& machine = platform::Machine::Current();
    savedDir_ = machine.CurrentDirectory();
    savedFacts_ = machine.facts();
    std::string win = "C:" + dir_.string();
    for (char& c : win)
      if (c == '/') c = '\\';
    windowsDir_ = win;
    machine.SetCurrentDirectoryPath(win);
    // The structure outlives a test, so values left by an earlier one are replaced with the
    // declared defaults.
    g_ToolSettings = TOOL_SETTINGS{};
  }
  // The current directory is moved back before the folder object is released, so the machine is
  // not left pointing at a folder whose owner is gone.
  void TearDown() override {
    auto& machine = platform::Machine::Current();
    machine.SetCurrentDirectoryPath(savedDir_);
    machine.SetFacts(savedFacts_);
    folder_.reset();
  }
  // Binary mode keeps the \r\n pairs as written. The unnamed stream closes at the end of the
  // statement, so the text is in the file before ReadToolSettings opens it, and a second call with
  // the same name replaces the former contents.
  void Write(const char* name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  void SetLanguage(LANGID id) {
    auto facts = platform::Machine::Current().facts();
    facts.systemLanguage = id;
    platform::Machine::Current().SetFacts(facts);
  }

  std::unique_ptr<qvtest::TempFolder> folder_;

  fs::path dir_;
  std::string windowsDir_;
  std::string savedDir_;
  platform::SystemFacts savedFacts_;
};

// No file is written here, so each value read comes from the default passed with its key. Language
// 1033 has low byte 9, not 4, which keeps languageOffset at 0 although MULTILANGUAGE defaults to
// 1.
TEST_F(ToolSettingsTest, MissingFilesGiveEveryDefault) {
  SetLanguage(1033);
  ReadToolSettings();
  const TOOL_SETTINGS& s = g_ToolSettings;
  EXPECT_STREQ(s.toolVersion, "QV47XX_MRX");
  EXPECT_EQ(s.UseIni, 1);
  EXPECT_EQ(s.ProductLine, 899);
  EXPECT_EQ(s.BYPASSDRIVER, 1);
  EXPECT_EQ(s.CHECKODBTEN, 1);
  EXPECT_EQ(s.MULTILANGUAGE, 1);
  EXPECT_EQ(s.LLFTimeOut, 20);
  EXPECT_EQ(s.EnumInterval, 500u);
  EXPECT_EQ(s.FindDrvLetterDelay, 2500u);
  EXPECT_EQ(s.EnumHubDelay, 2500u);
  EXPECT_EQ(s.MaxWaitTimeAfterHubPwrEn, 40);
  EXPECT_EQ(s.HubDevEqlMRXDevTimes, 4);
  EXPECT_EQ(s.CURRENTLIMIT, 60);
  EXPECT_EQ(s.LLF_MAXTIME, 2000u);
  EXPECT_STREQ(s.CB_INI_VER, "2.1.0.0");
  EXPECT_STREQ(s.CONFIGPATH, windowsDir_.c_str());
  EXPECT_STREQ(s.workingDirectory, windowsDir_.c_str());
  EXPECT_STREQ(s.ROOTHUBCALIBRATION, "");
  for (BYTE v : {s.OUTPUTLOG, s.KTXSpecial, s.RS232Enable, s.AutoHubPower, s.MeasureVoltage, s.MeasureCurrent, s.WL,
                 s.ScanDefault, s.MIXEDFLASH, s.QUICKMODE, s.DATEAPPSN, s.SUPPORTLISTEN, s.OPALIX_SERIES,
                 s.DefaultConfigEn, s.AutoHandlerEnable, s.PCNAMEAPPSN, s.SEPPWREN})
    EXPECT_EQ(v, 0);
  EXPECT_EQ(s.DUT, 0);
  EXPECT_EQ(s.DelayTime, 0u);
  EXPECT_EQ(s.TIMEOUT, 0u);
  EXPECT_EQ(s.languageOffset, 0u);
}

// The values differ from the defaults, so a key looked up in the wrong section or under a wrong
// name shows up as a default. MIXEDFLASH is the exception: it stays 0 so that ScanDefault=1 can
// come only from its own key.
TEST_F(ToolSettingsTest, ReadsEveryKeyOfAFullFile) {
  Write("MRXVer.txt", "[MRX]\r\nVERSION=QV47XX_MRX_V2.07.01\r\n");
  Write("default.ini",
        "[DEBUG]\r\nOUTPUTLOG=1\r\n"
        "[KTX]\r\nKTXSpecial=1\r\n"
        "[RS232]\r\nRS232Enable=1\r\nDelayTime=300\r\nDUT=65535\r\nMaxWaitTimeAfterHubPwrEn=30\r\n"
        "HubDevEqlMRXDevTimes=6\r\nAutoHubPower=1\r\nMeasureVoltage=1\r\nMeasureCurrent=1\r\nCURRENTLIMIT=75\r\n"
        "[OTHERS]\r\nLLFTimeOut=45\r\nEnumHubDelay=1000\r\nEnumInterval=250\r\nFindDrvLetterDelay=4000\r\nWL=1\r\n"
        "TIMEOUT=9\r\nScanDefault=1\r\nMIXEDFLASH=0\r\nROOTHUBCALIBRATION=USB#ROOT_HUB20#4&1\r\n"
        "CB_INI_VER=2.2.0.1\r\nBYPASSDRIVER=0\r\nCONFIGPATH=D:\\Configs\r\nCHECKODBTEN=0\r\nQUICKMODE=6\r\n"
        "DATEAPPSN=1\r\nSUPPORTLISTEN=1\r\nOPALIX_SERIES=1\r\nDefaultConfigEn=1\r\n"
        "[ProductLine]\r\nUseIni=0\r\nProductLine=123\r\n"
        "[AutoHandler]\r\nAutoHandlerEnable=1\r\nLLF_MAXTIME=5000\r\nPCNAMEAPPSN=1\r\nSEPPWREN=1\r\n"
        "[MultiLanguage]\r\nMULTILANGUAGE=0\r\n");
  // With MULTILANGUAGE at 1 this language would give offset 3000, so the 0 expected below shows
  // that the key was honoured.
  SetLanguage(1028);
  ReadToolSettings();
  const TOOL_SETTINGS& s = g_ToolSettings;
  EXPECT_STREQ(s.toolVersion, "QV47XX_MRX_V2.07.01");
  EXPECT_EQ(s.OUTPUTLOG, 1);
  EXPECT_EQ(s.KTXSpecial, 1);
  EXPECT_EQ(s.RS232Enable, 1);
  EXPECT_EQ(s.DelayTime, 300u);
  EXPECT_EQ(s.DUT, 0xFFFF);
  EXPECT_EQ(s.MaxWaitTimeAfterHubPwrEn, 30);
  EXPECT_EQ(s.HubDevEqlMRXDevTimes, 6);
  EXPECT_EQ(s.AutoHubPower, 1);
  EXPECT_EQ(s.MeasureVoltage, 1);
  EXPECT_EQ(s.MeasureCurrent, 1);
  EXPECT_EQ(s.CURRENTLIMIT, 75) << "the key is asked with its trailing blank";
  EXPECT_EQ(s.LLFTimeOut, 45);
  EXPECT_EQ(s.EnumHubDelay, 1000u);
  EXPECT_EQ(s.EnumInterval, 250u);
  EXPECT_EQ(s.FindDrvLetterDelay, 4000u);
  EXPECT_EQ(s.WL, 1);
  EXPECT_EQ(s.TIMEOUT, 9u);
  EXPECT_EQ(s.ScanDefault, 1);
  EXPECT_STREQ(s.ROOTHUBCALIBRATION, "USB#ROOT_HUB20#4&1");
  EXPECT_STREQ(s.CB_INI_VER, "2.2.0.1");
  EXPECT_EQ(s.BYPASSDRIVER, 0);
  EXPECT_STREQ(s.CONFIGPATH, "D:\\Configs");
  EXPECT_EQ(s.CHECKODBTEN, 0);
  EXPECT_EQ(s.QUICKMODE, 6);
  EXPECT_EQ(s.DATEAPPSN, 1);
  EXPECT_EQ(s.SUPPORTLISTEN, 1);
  EXPECT_EQ(s.OPALIX_SERIES, 1);
  EXPECT_EQ(s.DefaultConfigEn, 1);
  EXPECT_EQ(s.UseIni, 0);
  EXPECT_EQ(s.ProductLine, 123);
  EXPECT_EQ(s.AutoHandlerEnable, 1);
  EXPECT_EQ(s.LLF_MAXTIME, 5000u);
  EXPECT_EQ(s.PCNAMEAPPSN, 1);
  EXPECT_EQ(s.SEPPWREN, 1);
  EXPECT_EQ(s.MULTILANGUAGE, 0);
  EXPECT_EQ(s.languageId, 1028);
  EXPECT_EQ(s.languageOffset, 0u) << "MULTILANGUAGE 0 keeps English";
  // The device layer's copy.
  EXPECT_STREQ(g_DeviceSettings.szRootHubCalibration, "USB#ROOT_HUB20#4&1");
  EXPECT_EQ(g_DeviceSettings.nRs232Enable, 1);
  EXPECT_EQ(g_DeviceSettings.nBypassDriver, 0);
  EXPECT_EQ(g_DeviceSettings.nLlfTimeOut, 45);
  EXPECT_EQ(g_DeviceSettings.dwFindDrvLetterDelay, 4000u);
}

struct RuleCase {
  const char* ini;
  std::function<void(const TOOL_SETTINGS&)> check;
  const char* what;
};

// Each case puts only its own keys in default.ini. Narrowing drops the high bits: 70000 - 65536 =
// 4464 for the 16-bit DUT and 260 - 256 = 4 for the 8-bit QUICKMODE. OPALIX_SERIES is narrowed
// before it is reduced to 0 or 1, so 256 becomes 0 while 5 becomes 1.
TEST_F(ToolSettingsTest, ValueRulesAndWidths) {
  const RuleCase cases[] = {
      {"[OTHERS]\r\nMIXEDFLASH=1\r\nScanDefault=0\r\n",
       [](const TOOL_SETTINGS& s) {
         EXPECT_EQ(s.MIXEDFLASH, 1);
         EXPECT_EQ(s.ScanDefault, 1);
       },
       "MIXEDFLASH sets ScanDefault"},
      {"[OTHERS]\r\nOPALIX_SERIES=5\r\n", [](const TOOL_SETTINGS& s) { EXPECT_EQ(s.OPALIX_SERIES, 1); },
       "nonzero series mode is held as 1"},
      {"[OTHERS]\r\nOPALIX_SERIES=256\r\n", [](const TOOL_SETTINGS& s) { EXPECT_EQ(s.OPALIX_SERIES, 0); },
       "series mode keeps its low eight bits first"},
      {"[RS232]\r\nDUT=70000\r\n", [](const TOOL_SETTINGS& s) { EXPECT_EQ(s.DUT, 70000 & 0xFFFF); },
       "16-bit key keeps the low bits"},
      {"[OTHERS]\r\nQUICKMODE=260\r\n", [](const TOOL_SETTINGS& s) { EXPECT_EQ(s.QUICKMODE, 4); },
       "8-bit key keeps the low bits"},
      {"[OTHERS]\r\nEnumInterval=abc\r\n", [](const TOOL_SETTINGS& s) { EXPECT_EQ(s.EnumInterval, 0u); },
       "text without digits reads as 0"},
      {"[others]\r\ndateappsn = 1\r\nsupportlisten=1\r\n[autohandler]\r\nPCNAMEAPPSN =1\r\n",
       [](const TOOL_SETTINGS& s) {
         // Section and key names match regardless of case, and blanks around the key do not count.
         EXPECT_EQ(s.DATEAPPSN, 1);
         EXPECT_EQ(s.SUPPORTLISTEN, 1);
         EXPECT_EQ(s.PCNAMEAPPSN, 1);
       },
       "keys ending in a blank are found as the profile functions find them"},
      {"[OTHERS]\r\nCB_INI_VER=12345678901234\r\n",
       [](const TOOL_SETTINGS& s) { EXPECT_STREQ(s.CB_INI_VER, "123456789"); }, "text cut to its buffer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_ToolSettings = TOOL_SETTINGS{};
    Write("default.ini", c.ini);
    ReadToolSettings();
    c.check(g_ToolSettings);
  }
}

// The 36 characters given exceed the 30-byte buffer: 26 letters and the digits 0, 1 and 2 make 29,
// and the last byte holds the terminator.
TEST_F(ToolSettingsTest, ToolVersionIsCutTo29Characters) {
  Write("MRXVer.txt", "[MRX]\r\nVERSION=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\r\n");
  ReadToolSettings();
  EXPECT_STREQ(g_ToolSettings.toolVersion, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012");
}

struct LanguageCase {
  LANGID id;
  int multiLanguage;
  DWORD offset;
};

// 3076 is 0xC04, so its low byte is 4 as for 1028 (0x404) and 2052 (0x804), but it has no offset
// of its own and gives 0.
TEST_F(ToolSettingsTest, LanguageOffsetFollowsTheSystemLanguage) {
  const LanguageCase cases[] = {
      {1028, 1, 3000}, {2052, 1, 6000}, {3076, 1, 0}, {1033, 1, 0}, {1041, 1, 0},
      {1028, 0, 0},    {2052, 0, 0},    {3076, 0, 0}, {1033, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " MULTILANGUAGE=" + std::to_string(c.multiLanguage));
    // The rule is checked directly first and then through the file, so a failure in only the
    // second part points to the reading, not to the rule.
    EXPECT_EQ(LanguageOffsetFor(c.id, static_cast<BYTE>(c.multiLanguage)), c.offset);
    SetLanguage(c.id);
    Write("default.ini", "[MultiLanguage]\r\nMULTILANGUAGE=" + std::to_string(c.multiLanguage) + "\r\n");
    g_ToolSettings = TOOL_SETTINGS{};
    ReadToolSettings();
    EXPECT_EQ(g_ToolSettings.languageOffset, c.offset);
    EXPECT_EQ(g_ToolSettings.languageId, c.id);
  }
}

struct SwitchCase {
  LANGID id;
  DWORD before;
  bool english;
  DWORD after;
};

// The before field is the offset in force when the switch is called. 3076 with 3000 keeps 3000,
// because switching English off has no value for it, while 1033 is set to 0.
TEST(ToolSettingsEnglishUi, SwitchSetsTheOffsetAgain) {
  const SwitchCase cases[] = {
      {2052, 6000, true, 0},  {2052, 0, false, 6000}, {1028, 0, false, 3000},
      {1033, 0, false, 0},    {3076, 0, false, 0},    {3076, 3000, false, 3000},
      {1028, 3000, true, 0},
  };
  for (const auto& c : cases) {
    g_ToolSettings = TOOL_SETTINGS{};
    g_ToolSettings.languageId = c.id;
    g_ToolSettings.languageOffset = c.before;
    ApplyEnglishUiSwitch(c.english);
    EXPECT_EQ(g_ToolSettings.languageOffset, c.after) << c.id << " english=" << c.english;
  }
}

}  // namespace
