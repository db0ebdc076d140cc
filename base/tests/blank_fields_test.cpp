// Splitting a list line into its fields at runs of blanks and tabs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/blank_fields.h"

TEST(BlankFields, RunsOfBlanksAndTabsSeparateAndNothingElseDoes) {
  struct Case {
    const char* line;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {" \t  \t", {}},
      {"QV29F4G08SLA 0xEC 0xDC", {"QV29F4G08SLA", "0xEC", "0xDC"}},
      {"\t  AB\t\t \tCD  ", {"AB", "CD"}},
      {"a,b;c\r", {"a,b;c\r"}},  // commas, semicolons and line ends stay in the field
      {"x\ny z", {"x\ny", "z"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (std::string_view f : qv::BlankSeparatedFields(c.line)) got.emplace_back(f);
    EXPECT_EQ(got, c.want) << '"' << c.line << '"';
  }
}
