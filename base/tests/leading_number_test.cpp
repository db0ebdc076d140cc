#include "base/leading_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace {

// Each rule's reading of the same texts. The clamped column is what C's strtol gives clamped to
// 32 bits; the wrapped column is the same digits modulo 2^32 (99999999999 - 23 * 2^32 = 1215752191).
// The two digit columns take no blanks and no sign.
struct Case {
  std::string_view text;
  std::int32_t clamped;
  std::uint32_t wrapped;
  int untilPastMiB;  // with a limit of 1048576
  std::uint32_t digitsWrapped;
};

constexpr Case kCases[] = {
    {"12abc", 12, 12u, 12, 12u},
    {" 12", 12, 12u, 0, 0u},
    {"\t12", 12, 12u, 0, 0u},
    {"\n12", 12, 0u, 0, 0u},
    {"-3", -3, 4294967293u, 0, 0u},
    {"+5", 5, 5u, 0, 0u},
    {"", 0, 0u, 0, 0u},
    {"0x10", 0, 0u, 0, 0u},
    {"- 3", 0, 0u, 0, 0u},
    {"4294967296", INT32_MAX, 0u, 4294967, 0u},
    {"99999999999", INT32_MAX, 1215752191u, 9999999, 1215752191u},
    {"-99999999999", INT32_MIN, 3079215105u, 0, 0u},
    {"2147483648", INT32_MAX, 2147483648u, 2147483, 2147483648u},
    {"-2147483648", INT32_MIN, 2147483648u, 0, 0u},
    {"1048576", 1048576, 1048576u, 1048576, 1048576u},
    {"1048577", 1048577, 1048577u, 1048577, 1048577u},
    {"2000000", 2000000, 2000000u, 2000000, 2000000u},
};

TEST(LeadingNumberTest, EachRuleReadsTheSameTextsItsOwnWay) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(c.clamped, qv::LeadingDecimalClamped(c.text));
    EXPECT_EQ(c.wrapped, qv::LeadingDecimalWrapped(c.text));
    EXPECT_EQ(c.untilPastMiB, qv::LeadingDigitsUntilPast(c.text, 1 << 20));
    EXPECT_EQ(c.digitsWrapped, qv::LeadingDigitsWrapped(c.text));
  }
}

}  // namespace
