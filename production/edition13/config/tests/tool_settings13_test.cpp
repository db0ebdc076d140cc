/*
 * Runs ReadToolSettings on small INI files in a temporary folder and checks both structures it
 * fills, the settings and the load options drawn from them. The first test is a table of
 * default.ini texts, each with its own check function. The second freezes the clock, lets the
 * reader create information.ini, has python parse the result, and then shows that an existing file
 * is read but left alone.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "production/edition13/config/tool_settings13.h"
#include "testing/config_files/config_test_support.h"

namespace {

using cfgtest::TempDir;
using cfgtest::WriteHostFile;

// default.ini lines -> settings: the 1.3 keys, widths, flags, CONFIGPATH trim and CTRL_TYPE rule.
TEST(E13ToolSettings, DefaultIniToSettings) {
  // The check also receives the folder, because the default CONFIGPATH is the folder that was read
  // and differs on each run.
  struct Case {
    const char* what;
    const char* ini;
    std::function<void(const e13::TOOL_SETTINGS&, const e13::CONFIG_LOAD_OPTIONS&, const std::string& dir)> check;
  } cases[] = {
      {"defaults", "",
       [](const e13::TOOL_SETTINGS& s, const e13::CONFIG_LOAD_OPTIONS& o, const std::string& dir) {
         // The folder holds no MRXVer.txt, so this is the value the structure starts with.
         EXPECT_STREQ(s.VERSION, "QV47XX_MRX");
         EXPECT_EQ(s.MaxWaitTimeAfterHubPwrEn, 40);
         EXPECT_EQ(s.EnumInterval, 500u);
         EXPECT_EQ(s.BYPASSDRIVER, 1);
         EXPECT_EQ(std::string(s.CONFIGPATH), dir);
         EXPECT_STREQ(s.CTRL_TYPE, "QV4752");
         EXPECT_STREQ(s.CBVer, "");
         EXPECT_EQ(s.UseIni, 1);
         EXPECT_EQ(s.ProductLine, 0);
         EXPECT_TRUE(o.useIni);
         EXPECT_FALSE(o.driveSeries);
       }},
      {"flags: any nonzero low byte is 1, 256 is 0",
       "[OTHERS]\r\nSUPPORTLISTEN=5\r\nWRITE_LOG=256\r\nOPALIX_SERIES=2\r\nBARCODEEN=1\r\nEN_PRE_RW=3\r\n"
       "[AES]\r\nUseExtKey=7\r\n",
       [](const e13::TOOL_SETTINGS& s, const e13::CONFIG_LOAD_OPTIONS& o, const std::string&) {
         // Only the low byte counts: 5 is nonzero and becomes 1, while 256 is 0x100 with a low
         // byte of 0.
         EXPECT_EQ(s.SUPPORTLISTEN, 1);
         EXPECT_EQ(s.WRITE_LOG, 0);
         EXPECT_EQ(s.OPALIX_SERIES, 1);
         EXPECT_EQ(s.BARCODEEN, 1);
         EXPECT_EQ(s.EN_PRE_RW, 3);  // not made a flag
         EXPECT_EQ(s.UseExtKey, 1);
         EXPECT_TRUE(o.driveSeries);
       }},
      {"widths: 16-bit values cut to their low bits",
       "[RS232]\r\nDUT=65537\r\n[ProductLine]\r\nUseIni=0\r\nProductLine=70000\r\n[OTHERS]\r\nDATEAPPSN =1\r\n",
       [](const e13::TOOL_SETTINGS& s, const e13::CONFIG_LOAD_OPTIONS& o, const std::string&) {
         // 65537 is 65536 + 1, so 16 bits keep 1. In the same way 70000 leaves 4464.
         EXPECT_EQ(s.DUT, 1);
         EXPECT_EQ(s.ProductLine, 70000 - 65536);
         EXPECT_FALSE(o.useIni);
         EXPECT_EQ(o.productLine, 70000u - 65536u);
         // The line has a space before the equals sign, and the reader asks for the key with that
         // space in its name.
         EXPECT_TRUE(o.dateAppSn);
       }},
      {"CONFIGPATH loses its trailing backslashes; CTRL_TYPE QV4739 kept",
       "[OTHERS]\r\nCONFIGPATH=C:\\cfg\\\\\r\nCTRL_TYPE=QV4739\r\nCBVer=1.3.0.0\r\n",
       [](const e13::TOOL_SETTINGS& s, const e13::CONFIG_LOAD_OPTIONS&, const std::string&) {
         // The file's value ends in two backslashes, and both are removed.
         EXPECT_STREQ(s.CONFIGPATH, "C:\\cfg");
         EXPECT_STREQ(s.CTRL_TYPE, "QV4739");
         EXPECT_STREQ(s.CBVer, "1.3.0.0");
       }},
      {"CTRL_TYPE other than QV4752/QV4739 becomes QV4752", "[OTHERS]\r\nCTRL_TYPE=qv4739\r\n",
       [](const e13::TOOL_SETTINGS& s, const e13::CONFIG_LOAD_OPTIONS&, const std::string&) {
         // The comparison is case-sensitive, so the lower-case qv4739 counts as unknown.
         EXPECT_STREQ(s.CTRL_TYPE, "QV4752");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, since the reader leaves an information.ini behind.
    TempDir dir;
    WriteHostFile(dir / "default.ini", c.ini);
    e13::TOOL_SETTINGS s;
    e13::CONFIG_LOAD_OPTIONS o;
    e13::ReadToolSettings(dir.path(), s, o);
    c.check(s, o, dir.path());
  }
}

// A missing information.ini is created with today's serial start and zero counts, and python's
// configparser reads it; an existing one is kept.
TEST(E13ToolSettings, CounterFileCreated) {
  // Must come before the read, which builds the serial from the date: 20260307 followed by
  // 0000000000000001, 24 characters in all.
  cfgtest::FreezeClock(2026, 3, 7);
  TempDir dir;
  e13::TOOL_SETTINGS s;
  e13::CONFIG_LOAD_OPTIONS o;
  e13::ReadToolSettings(dir.path(), s, o);
  EXPECT_STREQ(s.SNStart, "202603070000000000000001");
  EXPECT_EQ(o.snStart, "202603070000000000000001");
  // Setting optionxform to str keeps the keys' letter case, so the lookups succeed only if the
  // file spells them exactly so.
  const std::string script = dir / "read.py";
  WriteHostFile(script,
                "import configparser,sys\nc=configparser.ConfigParser()\nc.optionxform=str\n"
                "c.read(sys.argv[1])\nprint(c['Serial NO']['SNStart'], c['Test Result']['Pass Num'],"
                " c['Test Result']['Fail Num'])\n");
  const std::string cmd = "python3 " + script + " " + (dir / "information.ini") + " > " + (dir / "out.txt");
  if (std::system("python3 -c 1 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(cfgtest::ReadHostFile(dir / "out.txt"), "202603070000000000000001 0 0\n");

  // This file has no Fail Num. The byte-for-byte comparison below shows that the reader neither
  // adds the missing key nor puts today's serial over ABC.
  WriteHostFile(dir / "information.ini", "[Serial NO]\r\nSNStart=ABC\r\n[Test Result]\r\nPass Num=5\r\n");
  e13::ReadToolSettings(dir.path(), s, o);
  EXPECT_STREQ(s.SNStart, "ABC");
  EXPECT_EQ(cfgtest::ReadHostFile(dir / "information.ini"), "[Serial NO]\r\nSNStart=ABC\r\n[Test Result]\r\nPass Num=5\r\n");
}

}  // namespace
