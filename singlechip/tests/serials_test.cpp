// Serial numbers of a run and the result texts of a port's tile.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "singlechip/serials.h"

namespace {

// A carry leaves only a '9': in "A99" both nines turn to '0' and the carry makes 'A' a 'B'. Any
// other last character just moves to the next character code, so 'Z' becomes '['. A carry out of
// the front adds a leading '1' while the result still fits in 24 characters; at 24 nines there is
// no room and the text wraps to zeros.
TEST(IncrementSerial, CountsUpWithCarryAndGrowsOrWrapsOnOverflow) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"0099", "0100"}, {"A9", "B0"},  {"999", "1000"}, {std::string(24, '9'), std::string(24, '0')},
      {"AZ", "A["},     {"9", "10"},   {"a", "b"},      {"0000", "0001"},
      {"19", "20"},     {"A99", "B00"}, {std::string(23, '9'), "1" + std::string(23, '0')},
  };
  for (const Case& c : cases) EXPECT_EQ(IncrementSerial(c.in), c.out) << c.in;
}

// Three ports, deliberately not adjacent, have a device path; the rest stay zeroed and count as
// having no drive.
class AssignSerials : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 2 gets F:, 5 gets I: and 9 gets M:. The path takes 6 characters and the NUL, so it fits
    // the limit of 8.
    for (int port : {2, 5, 9}) std::snprintf(ports[port].devicePath, 8, "\\\\.\\%c:", 'D' + port);
    // A known old text in each record shows afterwards which records were written.
    for (auto& r : ports) std::strcpy(r.serialNumber, "old");
  }
  PRODUCTION_CONFIG_V1 config;
  PORT_RECORD_V1 ports[kPortRecordCount] = {};
};

TEST_F(AssignSerials, ModeTwoHandsOutConsecutiveNumbersAndKeepsTheNextInTheConfiguration) {
  std::strcpy(config.snModeText, "2");
  // 23 zeros and a 9 fill all 24 digits, so the second drive already needs a carry.
  std::strcpy(config.snText, (std::string(23, '0') + "9").c_str());
  AssignSerialNumbers(config, ports, 1);
  EXPECT_EQ(std::string(ports[2].serialNumber), std::string(22, '0') + "09");
  EXPECT_EQ(std::string(ports[5].serialNumber), std::string(22, '0') + "10");
  EXPECT_EQ(std::string(ports[9].serialNumber), std::string(22, '0') + "11");
  // The first drive gets the configured text itself, so three drives use 09 to 11 and 12 is left
  // for the next run.
  EXPECT_EQ(std::string(config.snText), std::string(22, '0') + "12");
  EXPECT_STREQ(ports[1].serialNumber, "old") << "a port without a drive keeps its record";
}

TEST_F(AssignSerials, ModesZeroAndThreeCopyTheTextAndOtherModesChangeNothing) {
  for (const char* mode : {"0", "3", "7", ""}) {
    SCOPED_TRACE(mode);
    // Puts "old" back, or the copy made under mode "0" would still be there when the later modes
    // are checked.
    SetUp();
    std::strcpy(config.snModeText, mode);
    std::strcpy(config.snText, "LOT42");
    AssignSerialNumbers(config, ports, 1);
    // For the empty mode, mode[0] is the NUL, so it falls among the modes that change nothing.
    const bool copies = mode[0] == '0' || mode[0] == '3';
    for (int port : {2, 5, 9}) EXPECT_STREQ(ports[port].serialNumber, copies ? "LOT42" : "old");
    EXPECT_STREQ(config.snText, "LOT42");
  }
}

TEST_F(AssignSerials, ModeOneGivesTwentyFourDigitsAndRunsWithinOneSecondDiffer) {
  std::strcpy(config.snModeText, "1");
  std::set<std::string> seen;
  // Two runs 1 microsecond apart, as two presses in the same second.
  for (std::uint64_t seed : {1'700'000'000'000'001ull, 1'700'000'000'000'002ull}) {
    AssignSerialNumbers(config, ports, seed);
    for (int port : {2, 5, 9}) {
      const std::string s = ports[port].serialNumber;
      ASSERT_EQ(s.size(), 24u);
      EXPECT_EQ(s.find_first_not_of("0123456789"), std::string::npos) << s;
      seen.insert(s);
    }
    EXPECT_STREQ(config.snText, ports[9].serialNumber) << "the configuration ends with the last drive's number";
  }
  // Two runs of three drives give six texts; a repeat within a run or between the runs would
  // shrink the set.
  EXPECT_EQ(seen.size(), 6u);
}

TEST(ResultText, DefectCodesShowTheShareAndTheSizeLeft) {
  // Codes 63 and 60 add the defect block, 59 and 70 show the code alone. The share is defects over
  // blocks: 20 of 1000 is 2 %, 3 of 1024 is 0.292969 %.
  EXPECT_EQ(FailOverlayText(63, 20, 1000, 512),
            "Error Code: 63\r\n\r\nToo Many\r\nDefect Blocks!\r\n-> 2 %\r\nSize: 496 MB");
  EXPECT_EQ(FailOverlayText(70, 20, 1000, 512), "Error Code: 70");
  EXPECT_EQ(FailOverlayText(59, 20, 1000, 512), "Error Code: 59");
  EXPECT_EQ(FailOverlayText(60, 3, 1024, 256), "Error Code: 60\r\n\r\nToo Many\r\nDefect Blocks!\r\n-> 0.292969 %\r\nSize: 252 MB");
  EXPECT_EQ(DefectOverlayText(0, 0, 100), "\r\n-> 0 %\r\nSize: 99 MB") << "no geometry: no division by zero";
}

}  // namespace
