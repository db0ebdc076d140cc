// The settings dialog's option rules that need no window.
#include <gtest/gtest.h>

#include <string>

#include "production/settings/advance_mode_dlg.h"

namespace {

// Calls the option checks and lookups directly with literal texts and arrays, so no dialog or
// fixture is involved. The LED and VID checks both judge a text and lower its case in place, which
// is why the tests copy each literal into a std::string before the call. The tests share no state
// with each other.
TEST(OptionRules, LedText) {
  struct Case {
    const char* text;
    bool valid;
    const char* lowered;
  } cases[] = {
      {"FF-04-00-32-07-07-00", true, "ff-04-00-32-07-07-00"},
      {"ff-04-00-32-07-07-0", false, "ff-04-00-32-07-07-0"},
      {"ff 04-00-32-07-07-00", false, "ff 04-00-32-07-07-00"},
      {"ff-04-00-32-07-07-0g", false, "ff-04-00-32-07-07-0g"},
      {"ff-04-00-32-07-07-000", false, "ff-04-00-32-07-07-000"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(IsLedSettingValid(text), c.valid) << c.text;
    // FF-04 comes back as ff-04. The refused texts are lower case already, so they show only that
    // a refusal changes nothing else.
    EXPECT_EQ(text, c.lowered) << c.text;
  }
}

TEST(OptionRules, LedPresetsMatchOnTheirFirst13Characters) {
  EXPECT_EQ(MatchLedPreset("ff-04-00-32-07-07-00"), 0);
  EXPECT_EQ(MatchLedPreset("18-04-04-32-03-03-00"), 2);
  // Shares 18-04 with the text above and differs from the third group on, so comparing two groups
  // could not tell index 2 from 4.
  EXPECT_EQ(MatchLedPreset("18-04-64-32-05-05-00"), 4);
  EXPECT_EQ(MatchLedPreset("14-05-32-32-07-07-00"), -1);
  // The match is case sensitive: the same text in lower case gives 0 above.
  EXPECT_EQ(MatchLedPreset("FF-04-00-32-07-07-00"), -1);
}

TEST(OptionRules, VidAndPidAreFourHexadecimalDigits) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"023A", true}, {"023a", true}, {"ffff", true}, {"23A", false},
               {"023G", false}, {"0x3A", false}, {"023A0", false}, {"", false}};
  for (const Case& c : cases) {
    std::string vid = c.text;
    std::string pid = c.text;
    EXPECT_EQ(IsVidValid(vid), c.valid) << c.text;
    EXPECT_EQ(IsPidValid(pid), c.valid) << c.text;
  }
  std::string vid = "023A";
  IsVidValid(vid);
  EXPECT_EQ(vid, "023a");
}

TEST(OptionRules, HexDigitsAndTexts) {
  const std::pair<char, int> digits[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'f', 15}, {'F', 15}, {'g', -1}, {' ', -1}};
  for (const auto& [c, v] : digits) EXPECT_EQ(HexDigitValue(c), v) << c;
  // An empty text holds no wrong character and passes, so emptiness needs its own check,
  // IsNotEmpty.
  EXPECT_TRUE(IsHexText(""));
  EXPECT_TRUE(IsHexText("0aF9"));
  EXPECT_FALSE(IsHexText("0x1"));
  EXPECT_TRUE(IsNotEmpty("0"));
  EXPECT_FALSE(IsNotEmpty(""));
}

TEST(OptionRules, UserCardSizesAreKeptLargestFirst) {
  int32_t sizes[kDefinedCardSizes] = {64, 0, 128, 256, 0, 0, 0, 32};
  SortCardSizes(sizes);
  const int32_t want[kDefinedCardSizes] = {256, 128, 64, 32, 0, 0, 0, 0};
  for (int i = 0; i < kDefinedCardSizes; ++i) EXPECT_EQ(sizes[i], want[i]) << i;
}

TEST(OptionRules, ConfigurationNamesStayInTheirFolder) {
  for (const char* good : {"QV4764_SLC_4G", "a.b", "NEW PRODUCT"}) EXPECT_TRUE(IsPlainConfigName(good)) << good;
  // Two dots in a row are refused even inside a name, as in x..y, while the single dot of a.b
  // passes.
  for (const char* bad : {"", "..", "..\\x", "a/b", "a\\b", "C:x", "x..y"}) EXPECT_FALSE(IsPlainConfigName(bad)) << bad;
}

}  // namespace
