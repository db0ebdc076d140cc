// The script text as hand editors leave it: the format check, the parser's fields (commas looked
// for at most 8 characters on) and the page's number fields.
#include <gtest/gtest.h>

#include "flashprobe/script_entry.h"

namespace {

using flashprobe::CheckScriptFormat;
using flashprobe::ParseNumberField;
using flashprobe::ParseScript;

TEST(ScriptParse, NumberFields) {
  struct Case {
    const char* text;
    long value;
  } cases[] = {
      {"", -1},          {"0", 0},          {"1024", 1024},    {"0x10", 16},      {"0XfF", 255},
      {"0x", -1},        {"0xG1", -1},      {"12a", -1},       {"-5", -1},        {" 5", -1},
      {"123456789", 123456789}, {"1234567890", 123456789},  // at most 9 characters are read
      {"0x1234567", 0x1234567}, {"0x12345678", 0x1234567},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseNumberField(c.text), c.value) << '"' << c.text << '"';
}

TEST(ScriptParse, TheWorkedLineGivesItsFields) {
  const std::string text = "(Read,5AA5,Logical,0,0,0,0,Sectros,1,BP__NO,ECCCHK__NO,)\r\n"
                           "(RW2Test,FILE,Physical,0,40,3,2,Percent,50,BP_YES,ECCCHK_YES,)\r\r\n"
                           "(GetDef,SEQN,Physical,0,0,0,0,All,,BP__NO,ECCCHK__NO,)\r\n";
  ASSERT_EQ(CheckScriptFormat(text), 3);
  SCRIPT_ENTRY e[20];
  ASSERT_EQ(ParseScript(text, e, 20), 3);
  EXPECT_EQ(e[0].function, 2);
  EXPECT_EQ(e[0].pattern, 1);
  EXPECT_EQ(e[0].addressMode, 1);
  EXPECT_EQ(e[0].rangeKind, 2);
  EXPECT_EQ(e[0].rangeValue, 1);
  EXPECT_EQ(e[0].bypass, 0);
  EXPECT_EQ(e[0].eccCheck, 0);
  EXPECT_EQ(e[1].function, 8);
  EXPECT_EQ(e[1].pattern, 8);
  EXPECT_EQ(e[1].addressMode, 0);
  EXPECT_EQ(e[1].block, 40);
  EXPECT_EQ(e[1].page, 3);
  EXPECT_EQ(e[1].partition, 2);
  EXPECT_EQ(e[1].rangeKind, 3);
  EXPECT_EQ(e[1].rangeValue, 50);
  EXPECT_EQ(e[1].bypass, 1);
  EXPECT_EQ(e[1].eccCheck, 1);
  EXPECT_EQ(e[2].function, 6);
  EXPECT_EQ(e[2].rangeKind, 1);
  EXPECT_EQ(e[2].rangeValue, 0);
  // Entries past the script's lines are cleared.
  EXPECT_EQ(e[3].function, 0);
  EXPECT_EQ(e[3].block, 0);
}

TEST(ScriptParse, FormatCheckCountsParenthesesCommasAndKeywords) {
  const std::string line = "(Write,SEQN,Logical,0,0,0,0,Sectros,128,BP_YES,ECCCHK__NO,)\r\n";
  struct Case {
    const char* what;
    std::string text;
    int lines;
  } cases[] = {
      {"empty", "", 0},
      {"one line", line, 1},
      {"a missing comma", "(Write,SEQN,Logical,0,0,0,0,Sectros,128,BP_YES,ECCCHK__NO)\r\n", -1},
      {"a missing parenthesis", line.substr(1), -1},
      {"an unknown function", "(Wipe,SEQN,Logical,0,0,0,0,Sectros,128,BP_YES,ECCCHK__NO,)\r\n", -1},
      {"a blank after the parenthesis", "( Write,SEQN,Logical,0,0,0,0,Sectros,128,BP_YES,ECCCHK__NO,)\r\n", 1},
      {"21 lines", [&] { std::string s; for (int i = 0; i < 21; ++i) s += line; return s; }(), 21},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckScriptFormat(c.text), c.lines) << c.what;
  SCRIPT_ENTRY e[20];
  ASSERT_EQ(ParseScript(cases[5].text, e, 20), 1);
  EXPECT_EQ(e[0].function, 0);  // names no function: the run stops at it
}

TEST(ScriptParse, ANineDigitLbaShiftsTheFollowingFields) {
  // The comma after 123456789 lies 10 characters on: the 9th character ('9') is taken as the comma.
  const std::string text = "(Read,5AA5,Logical,123456789,7,8,6,Sectros,1,BP__NO,ECCCHK__NO,)\r\n";
  ASSERT_EQ(CheckScriptFormat(text), 1);
  SCRIPT_ENTRY e[20];
  ASSERT_EQ(ParseScript(text, e, 20), 1);
  EXPECT_EQ(e[0].lba, 123456789);
  EXPECT_EQ(e[0].block, 0);  // the text after the taken comma is ",7": no digits
  EXPECT_EQ(e[0].page, 7);
  EXPECT_EQ(e[0].partition, 8);
  EXPECT_EQ(e[0].rangeKind, 0);  // "6,S" is no range name
}

TEST(ScriptParse, TextsThatEndEarlyStayInside) {
  SCRIPT_ENTRY e[2];
  for (const char* text : {"(", "(Read", "(Read,,,,,,,,,,,", "(((((((((((((((((((((((((", "(Scan,FILE,Logi"})
    EXPECT_GE(ParseScript(text, e, 2), 0) << text;
  EXPECT_EQ(ParseScript("((((((((((((((((((((((((((((((", e, 2), 22);
}

}  // namespace
