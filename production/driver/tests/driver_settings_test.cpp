// [DRV_INSTALL] settings, the install and uninstall decisions and the INF made from the template.
#include <ostream>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "production/driver/driver_installer.h"
#include "production/driver/tests/support/driver_fixture.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Copies just the first m_idPairCount slots into a vector, so a whole pair list can be compared
// with one EXPECT_EQ and slots past the count play no part.
Pairs PairsOf(const CDriverInstaller& d) {
  Pairs p;
  for (int i = 0; i < d.m_idPairCount; ++i) p.emplace_back(d.m_idPairs[i].vendorId, d.m_idPairs[i].productId);
  return p;
}

// One row gives the ini text and the Windows flavour as input. The other fields hold what
// LoadSettings must leave behind: onTheFly is compared with CanInstall(), and skippedKeys with the
// notes by position, so their order matters.
struct SettingsCase {
  const char* name;
  bool windows2000;
  const char* section;  // [DRV_INSTALL] body; nullptr: no default.ini at all
  int onTheFly;
  int warn;
  Pairs pairs;
  std::vector<std::string> skippedKeys;
  int canUninstall;
};
// Prints as its name: the CTest name stays the same between builds.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

// The rows pin down how pairs are filtered. In the first, three keys go in and two pairs come out:
// 2C5A,7D3B is dropped without a note, and the blanks before 12 are removed. A gap in the
// numbering ends the reading, so key 03 is lost when 02 is missing. A malformed pair does not end
// it: keys 00 to 06 each leave a note and 07 is still read.
const SettingsCase kSettings[] = {
    {"Windows2000ReadsPairsSkipsBlanksAfterTheCommaAndTheMakerPair", true,
     "W2KOnTheFly=1\nWXPOnTheFly=0\nWarnOnChange=1\nxVIDPID_00=12A,3B4\nxVIDPID_01=2C5A,7D3B\nxVIDPID_02=abcd,   12\n",
     1, 1, {{"12A", "3B4"}, {"abcd", "12"}}, {}, 1},
    {"Key03AfterAMissingKey02IsIgnored", true,
     "W2KOnTheFly=1\nxVIDPID_00=1111,2222\nxVIDPID_01=3333,4444\nxVIDPID_03=5555,6666\n", 1, 0,
     {{"1111", "2222"}, {"3333", "4444"}}, {}, 1},
    {"IdsThatAreNotOneToFourHexDigitsAreSkippedWithANote", true,
     "W2KOnTheFly=1\nxVIDPID_00=12G,3B4\nxVIDPID_01=12 A,3B4\nxVIDPID_02=12345,1\nxVIDPID_03=1234\n"
     "xVIDPID_04=,3B4\nxVIDPID_05=1,2,3\nxVIDPID_06=1234567890123456,7890\nxVIDPID_07=0BDA,0151\n",
     1, 0, {{"0BDA", "0151"}},
     {"xVIDPID_00", "xVIDPID_01", "xVIDPID_02", "xVIDPID_03", "xVIDPID_04", "xVIDPID_05", "xVIDPID_06"}, 1},
    {"Windows2000OffReadsNoPairs", true, "W2KOnTheFly=0\nWXPOnTheFly=1\nxVIDPID_00=12A,3B4\n", 0, 0, {}, {}, 0},
    {"WindowsXpReadsItsOwnKeyAndNoPairs", false, "W2KOnTheFly=0\nWXPOnTheFly=1\nWarnOnChange=1\nxVIDPID_00=12A,3B4\n",
     1, 1, {}, {}, 0},
    {"NoDefaultIniGivesZeros", true, nullptr, 0, 0, {}, {}, 0},
};

class DriverSettings : public testing::TestWithParam<SettingsCase> {};

TEST_P(DriverSettings, ReadsTheSectionAsTheRulesSay) {
  const SettingsCase& c = GetParam();
  drvtest::DriverMachine m;
  // The [OTHERS] section comes first so that the reader has to find [DRV_INSTALL] by name. With a
  // null section no file is written, and the work folder of the new machine stays without a
  // default.ini.
  if (c.section) m.WriteWorkFile("default.ini", std::string("[OTHERS]\nWL=0\n[DRV_INSTALL]\n") + c.section);
  CDriverInstaller d;
  d.LoadSettings(c.windows2000 ? 1 : 0, nullptr);
  EXPECT_EQ(d.CanInstall(), c.onTheFly);
  EXPECT_EQ(d.m_warnOnChange, c.warn);
  EXPECT_EQ(d.CanUninstall(), c.canUninstall);
  EXPECT_EQ(PairsOf(d), c.pairs);
  // This has to be an ASSERT, because the loop below indexes both lists with the same i and would
  // run past the end of the shorter one.
  ASSERT_EQ(d.SkippedIdNotes().size(), c.skippedKeys.size());
  for (std::size_t i = 0; i < c.skippedKeys.size(); ++i)
    EXPECT_NE(d.SkippedIdNotes()[i].find(c.skippedKeys[i]), std::string::npos) << d.SkippedIdNotes()[i];
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverSettings, testing::ValuesIn(kSettings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DriverInf, PairsReplaceTheMarkerLineAsTheGoldenFileShows) {
  drvtest::DriverMachine m;
  m.WriteWorkFile("default.ini", "[DRV_INSTALL]\nW2KOnTheFly=1\nxVIDPID_00=12A,3B4\nxVIDPID_01=ABCD, 12\n");
  m.WriteWorkFile("inf/zivaze_org.fni", m.ReadHost(drvtest::SourcePath("production/driver/tests/data/template.fni")));
  // The leftover INF makes the comparison fail if PrepareInfFile keeps or appends to an existing
  // target instead of replacing it.
  m.WriteWorkFile("inf/zivaze.inf", "an earlier INF");
  CDriverInstaller d;
  d.LoadSettings(1, nullptr);
  ASSERT_EQ(d.PrepareInfFile(), 1);
  EXPECT_EQ(m.ReadHost(m.work / "inf/zivaze.inf"),
            m.ReadHost(drvtest::SourcePath("production/driver/tests/data/golden_12A_3B4.inf")));
}

// The ini does contain a pair, but loading with 0 as the first argument ignores it, so the
// template must come through byte for byte, marker line included.
TEST(DriverInf, WithoutPairsTheTemplateIsCopiedUnchanged) {
  drvtest::DriverMachine m;
  m.WriteWorkFile("default.ini", "[DRV_INSTALL]\nWXPOnTheFly=1\nxVIDPID_00=12A,3B4\n");
  const std::string tmpl = m.ReadHost(drvtest::SourcePath("production/driver/tests/data/template.fni"));
  m.WriteWorkFile("inf/zivaze_org.fni", tmpl);
  CDriverInstaller d;
  d.LoadSettings(0, nullptr);
  ASSERT_EQ(d.PrepareInfFile(), 1);
  EXPECT_EQ(m.ReadHost(m.work / "inf/zivaze.inf"), tmpl);
}

TEST(DriverInf, AMissingTemplateFailsAndLeavesNoTarget) {
  // One ini yields a pair and the other none, so both the edited and the plain copy are tried
  // without a template. In either case the earlier INF must be gone afterwards, and Install must
  // refuse as well.
  for (const char* ini : {"[DRV_INSTALL]\nW2KOnTheFly=1\nxVIDPID_00=12A,3B4\n", "[DRV_INSTALL]\nW2KOnTheFly=1\n"}) {
    drvtest::DriverMachine m;
    m.WriteWorkFile("default.ini", ini);
    m.WriteWorkFile("inf/zivaze.inf", "an earlier INF");
    CDriverInstaller d;
    d.LoadSettings(1, nullptr);
    EXPECT_EQ(d.PrepareInfFile(), 0) << ini;
    EXPECT_FALSE(std::filesystem::exists(m.work / "inf/zivaze.inf")) << ini;
    EXPECT_EQ(d.Install(), 0) << ini;
  }
}

TEST(DriverInf, TheSampleTemplateHasTheMarkerAndTheMakerName) {
  drvtest::DriverMachine m;
  const std::string tmpl = m.ReadHost(drvtest::SourcePath("install/inf/zivaze_org.fni"));
  // The newline in the search text makes sure that the marker stands at the start of a line.
  EXPECT_NE(tmpl.find("\n;NEW_VID_PID_START"), std::string::npos);
  EXPECT_NE(tmpl.find("MfgName=\"Qelvora\""), std::string::npos);
  EXPECT_NE(tmpl.find("=ZIVAZE.Dev, USB\\VID_2C5A&PID_7D3B"), std::string::npos);
}

}  // namespace
