// Full production passes of 1, 8 and 16 drives per platform against the line's shortest time: one
// line per pass with the ratio of the pass's time to that bound and the host CPU time per drive.
// Run by tools/bench-pass.sh; machine time runs at the speed of QV_BENCH_SPEED (default 20).
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "production/run/tests/support/pass_line.h"

namespace {

struct Line {
  const char* platform;
  const char* chip;
  const char* controllerType;  // the configuration's controller for that platform
  int ports;
};

class PassBench : public scantest::PassLineTest, public ::testing::WithParamInterface<Line> {};

TEST_P(PassBench, Pass) {
  const Line& line = GetParam();
  if (const char* speed = std::getenv("QV_BENCH_SPEED")) scoped_.machine().clock().SetSpeed(std::atof(speed));
  SetConfigValue("QV4764_SLC_4G.cfg", "TAGNAME_CONTROLLER_TYPE", line.controllerType);
  LoadLine(line.ports, line.chip);
  const scantest::PassFigures f = Pass(line.ports);
  int failed = 0;
  for (int code : f.codes) failed += code != 0;
  const emu::PassBound& b = f.bound;
  std::printf("BENCH %s %2d ports: pass %7.2f s, bound %7.2f s (bus %.2f, port %.2f, restarts %.2f, barrier %.2f, "
              "test %.2f), ratio %.3f, cpu/drive %.3f s, wall %.2f s, failed %d\n",
              line.platform, line.ports, b.passUs / 1e6, b.boundUs / 1e6, b.busUs / 1e6, b.portUs / 1e6,
              b.restartsUs / 1e6, b.barrierUs / 1e6, b.mediaTestUs / 1e6, b.Ratio(), f.cpuSeconds / line.ports,
              f.wallSeconds, failed);
  std::fflush(stdout);
  EXPECT_EQ(failed, 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, PassBench,
                         ::testing::Values(Line{"3185", "0x31851109", "QV4764", 1}, Line{"3185", "0x31851109", "QV4764", 8},
                                           Line{"3185", "0x31851109", "QV4764", 16},
                                           Line{"3417", "0x34170100", "QV4752", 1}, Line{"3417", "0x34170100", "QV4752", 8},
                                           Line{"3417", "0x34170100", "QV4752", 16}),
                         [](const auto& info) { return std::string("p") + info.param.platform + "_" + std::to_string(info.param.ports); });

}  // namespace
