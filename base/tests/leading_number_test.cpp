#include "base/leading_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace {

// Each rule's reading of the same texts. The clamped column is what C's strtol gives clamped to
// 32 bits; the wrapped column is the same digits modulo 2^32 (99999999999 - 23 * 2^32 = 1215752191).
struct Case {
  std::string_view text;
  std::int32_t clamped;
  std::uint32_t wrapped;
  int untilPastMiB;  // with a limit of 1048576
};

constexpr Case kCases[] = {
    {"12abc", 12, 12u, 12},
    {" 12", 12, 12u, 0},
    {"\t12", 12, 12u, 0},
    {"\n12", 12, 0u, 0},
    {"-3", -3, 4294967293u, 0},
    {"+5", 5, 5u, 0},
    {"", 0, 0u, 0},
    {"0x10", 0, 0u, 0},
    {"- 3", 0, 0u, 0},
    {"4294967296", INT32_MAX, 0u, 4294967},
    {"99999999999", INT32_MAX, 1215752191u, 9999999},
    {"-99999999999", INT32_MIN, 3079215105u, 0},
    {"2147483648", INT32_MAX, 2147483648u, 2147483},
    {"-2147483648", INT32_MIN, 2147483648u, 0},
    {"1048576", 1048576, 1048576u, 1048576},
    {"1048577", 1048577, 1048577u, 1048577},
    {"2000000", 2000000, 2000000u, 2000000},
};

TEST(LeadingNumberTest, EachRuleReadsTheSameTextsItsOwnWay) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(c.clamped, qv::LeadingDecimalClamped(c.text));
    EXPECT_EQ(c.wrapped, qv::LeadingDecimalWrapped(c.text));
    EXPECT_EQ(c.untilPastMiB, qv::LeadingDigitsUntilPast(c.text, 1 << 20));
  }
}

}  // namespace
