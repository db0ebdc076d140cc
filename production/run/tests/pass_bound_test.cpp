// A real pass never beats the line: the emulator's bound of a two-port pass is a lower bound.
#include <gtest/gtest.h>

#include "production/run/tests/support/pass_line.h"

namespace {

using scantest::PassLineTest;

TEST_F(PassLineTest, ATwoPortPassTakesAtLeastTheLinesShortestTime) {
  // Its figures are machine time and the bound is a floor under the pass at any pace: the pass's
  // pauses need not cost real time.
  Brisk(scantest::kBriskSpeed);
  LoadLine(2, "0x31851109");
  const scantest::PassFigures f = Pass(2);
  ASSERT_EQ(f.codes, (std::vector<int>{0, 0}));
  const emu::PassBound& b = f.bound;
  // Both drives were restarted one after the other and waited at the barrier, so those parts of the
  // bound are in play, and the pass is no shorter than any of them.
  EXPECT_GT(b.restartsUs, 0);
  EXPECT_GT(b.barrierUs, 0);
  EXPECT_GT(b.busUs, 0);
  EXPECT_GE(b.passUs, b.boundUs) << "bus " << b.busUs << " port " << b.portUs << " restarts " << b.restartsUs
                                 << " barrier " << b.barrierUs;
  EXPECT_GE(b.Ratio(), 1.0);
}

}  // namespace
