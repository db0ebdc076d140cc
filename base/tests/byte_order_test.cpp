/*
 * Checks the byte-order readers and writers against byte images spelled out in tables, rather than
 * only reading back what was written, which would miss a pair that swaps bytes the same wrong way.
 * Each case writes into the middle of a buffer filled with a marker byte, compares the outcome
 * with the image, then reads the image itself. The cases share no state and can run in any order.
 */
#include "base/byte_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

// Byte images written out by hand: most significant byte first for big-endian (SCSI), least
// significant first for little-endian (FAT, USB descriptors).
struct Case32 {
  std::uint32_t value;
  std::array<std::uint8_t, 4> be;
  std::array<std::uint8_t, 4> le;
};

// 0x12345678 has four different bytes, so any swap shows; 0x80000001 sets the top bit, where a
// signed shift would go wrong. All zeros and all ones look alike in both orders and test only for
// lost or stray bits.
constexpr Case32 kCases32[] = {
    {0x00000000u, {0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}},
    {0x12345678u, {0x12, 0x34, 0x56, 0x78}, {0x78, 0x56, 0x34, 0x12}},
    {0x000001FFu, {0x00, 0x00, 0x01, 0xFF}, {0xFF, 0x01, 0x00, 0x00}},
    {0x80000001u, {0x80, 0x00, 0x00, 0x01}, {0x01, 0x00, 0x00, 0x80}},
    {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
};

TEST(ByteOrderTest, ThirtyTwoBitFieldsReadAndWriteInBothOrders) {
  for (const auto& c : kCases32) {
    SCOPED_TRACE(c.value);
    // One byte of slack on each side shows that a write stays inside its four bytes.
    std::array<std::uint8_t, 6> buf{};
    buf.fill(0xA5);
    qv::PutBe32(&buf[1], c.value);
    EXPECT_EQ((std::array<std::uint8_t, 6>{0xA5, c.be[0], c.be[1], c.be[2], c.be[3], 0xA5}), buf);
    EXPECT_EQ(c.value, qv::Be32(c.be.data()));

    buf.fill(0xA5);
    qv::PutLe32(&buf[1], c.value);
    EXPECT_EQ((std::array<std::uint8_t, 6>{0xA5, c.le[0], c.le[1], c.le[2], c.le[3], 0xA5}), buf);
    EXPECT_EQ(c.value, qv::Le32(c.le.data()));
  }
}

struct Case16 {
  std::uint16_t value;
  std::array<std::uint8_t, 2> be;
};

constexpr Case16 kCases16[] = {{0x0000, {0x00, 0x00}}, {0x0200, {0x02, 0x00}}, {0x3185, {0x31, 0x85}},
                               {0x80FF, {0x80, 0xFF}}, {0xFFFF, {0xFF, 0xFF}}};

TEST(ByteOrderTest, SixteenBitFieldsReadAndWriteInBothOrders) {
  for (const auto& c : kCases16) {
    SCOPED_TRACE(c.value);
    std::array<std::uint8_t, 4> buf{};
    buf.fill(0x5A);
    qv::PutBe16(&buf[1], c.value);
    EXPECT_EQ((std::array<std::uint8_t, 4>{0x5A, c.be[0], c.be[1], 0x5A}), buf);
    EXPECT_EQ(c.value, qv::Be16(c.be.data()));

    buf.fill(0x5A);
    qv::PutLe16(&buf[1], c.value);
    // The table holds just the big-endian image, so the little-endian one is its two bytes
    // swapped: 0x3185 is expected as 5A 85 31 5A.
    EXPECT_EQ((std::array<std::uint8_t, 4>{0x5A, c.be[1], c.be[0], 0x5A}), buf);
    const std::array<std::uint8_t, 2> le{c.be[1], c.be[0]};
    EXPECT_EQ(c.value, qv::Le16(le.data()));
  }
}

// 64-bit little-endian fields hold IEEE doubles in the mail index: 1.0 is 3F F0 00 .. 00.
TEST(ByteOrderTest, SixtyFourBitLittleEndianFieldsReadAndWrite) {
  // The lower half of the first value, 0x89ABCDEF, has its top bit set, so a sign-extending read
  // would fill the upper half with ones.
  const struct {
    std::uint64_t value;
    std::array<std::uint8_t, 8> le;
  } cases[] = {{0x0123456789ABCDEFull, {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}},
               {0x3FF0000000000000ull, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}},
               {0x80000000000000FFull, {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::array<std::uint8_t, 10> buf{};
    buf.fill(0xA5);
    qv::PutLe64(&buf[1], c.value);
    // The field takes bytes 1 to 8 of the ten, so the markers at 0 and 9 must survive.
    EXPECT_EQ(0xA5, buf[0]);
    EXPECT_EQ(0xA5, buf[9]);
    EXPECT_TRUE(std::equal(c.le.begin(), c.le.end(), buf.begin() + 1));
    EXPECT_EQ(c.value, qv::Le64(c.le.data()));
  }
}

}  // namespace
