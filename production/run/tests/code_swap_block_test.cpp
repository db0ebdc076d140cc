// The code-swap block's production fields, byte by byte, stamped over an image of known bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "production/step/llf_step.h"

namespace {

TEST(CodeSwapBlock, StampWritesTheFieldsAtTheirOffsetsAndLeavesTheImageBytes) {
  CODESWAP_BLOCK block;
  auto* b = reinterpret_cast<BYTE*>(&block);
  for (int i = 0; i < 2048; ++i) b[i] = static_cast<BYTE>(0xA0 + i % 7);
  const std::string config(40, 'C');  // longer than its 32 bytes: cut, not terminated
  StampCodeSwapBlock(block, config, 0x5F3E2D1C, "QV29F4G08SLA", "2.0.1", "CB-VERSION-0123456789");

  std::string want(reinterpret_cast<const char*>(b), 2048);
  auto put = [&](int at, const std::string& text) { want.replace(at, text.size(), text); };
  want.replace(368, 130, 130, '\0');
  put(368, std::string(32, 'C'));
  put(400, std::string("\x1C\x2D\x3E\x5F", 4));
  put(416, "QV29F4G08SLA");
  put(448, "2.0.1");
  put(480, "CB-VERSION-012345");  // 17 characters and the terminator in the 18-byte field
  for (int i = 0; i < 2048; ++i) {
    if (i >= 368 && i < 498) continue;
    want[i] = static_cast<char>(0xA0 + i % 7);
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b), 2048), want);
  EXPECT_EQ(b[497], 0);
  EXPECT_EQ(b[506], 0xA0 + 506 % 7);
}

}  // namespace
