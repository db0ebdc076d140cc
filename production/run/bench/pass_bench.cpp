// Full production passes of 1, 8 and 16 drives per platform against the line's shortest time: one
// line per pass with the ratio of the pass's time to that bound and the host CPU time per drive.
// Run by tools/bench-pass.sh; machine time runs at the speed of QV_BENCH_SPEED (default 20).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "production/run/tests/support/pass_line.h"

namespace {

// One benchmark case, handed to PassBench as its parameter: chip and part go to LoadLine as text,
// config names the .cfg file without its extension, and ports is also the number of drives that
// the CPU time is divided by.
struct Line {
  const char* platform;
  const char* chip;
  const char* config;  // the sample configuration of that platform, and its flash part
  const char* part;
  int ports;
};

// Where each drive's pass went, in machine seconds from the pass's first command.
void PrintTimelines(const scantest::PassFigures& f) {
  // The earliest command start over all drives is the common zero, so the times of different
  // drives can be compared with each other.
  std::int64_t t0 = INT64_MAX;
  for (const auto& p : f.timelines)
    for (const auto& c : p.commands) t0 = std::min(t0, c.startUs);
  // Turns a machine time in microseconds into seconds since t0: with t0 at 2000000, the time
  // 3500000 prints as 1.50.
  auto s = [t0](std::int64_t us) { return (us - t0) / 1e6; };
  for (const auto& p : f.timelines) {
    std::printf("  %s: first %.2f last %.2f", p.id.c_str(), s(p.commands.front().startUs), s(p.commands.back().endUs));
    for (const auto& j : p.jobs) std::printf(" job %.2f-%.2f", s(j.fromUs), s(j.toUs));
    for (const auto& r : p.restarts) std::printf(" off %.2f-%.2f", s(r.fromUs), s(r.toUs));
    // -1 means not met yet, so media and boot keep the first command that fits and later ones do
    // not move them.
    std::int64_t media = -1, boot = -1, busy = 0;
    for (const auto& c : p.commands) {
      // Media time counts from the end of the last restart; commands with these opcodes before it
      // are passed over, and a drive without a restart gets no media time.
      if (!p.restarts.empty() && c.startUs > p.restarts.back().toUs && media < 0 && (c.opcode == 0x28 || c.opcode == 0x2A))
        media = c.startUs;
      if (c.bootSignature && boot < 0) boot = c.startUs;
      busy += c.OwnUs();
    }
    // With this variable set, idle stretches longer than 0.3 s between two commands are listed
    // too, each with the opcodes after and before the gap. The loop starts at 1 because each
    // command is compared with the one before it.
    if (std::getenv("QV_BENCH_FIRST"))
      for (std::size_t i = 1; i < p.commands.size(); ++i)
        if (p.commands[i].startUs - p.commands[i - 1].endUs > 300000)
          std::printf(" [%02X %.3f gap %.3f after %02X]", p.commands[i].opcode, s(p.commands[i].startUs),
                      (p.commands[i].startUs - p.commands[i - 1].endUs) / 1e6, p.commands[i - 1].opcode);
    std::printf(" media %.2f boot %.2f busy %.2f commands %zu\n", s(media), s(boot), busy / 1e6, p.commands.size());
  }
}

class PassBench : public scantest::PassLineTest, public ::testing::WithParamInterface<Line> {};

TEST_P(PassBench, Pass) {
  const Line& line = GetParam();
  // The clock speed is set before the line is loaded, so loading and the pass run at the same
  // speed.
  if (const char* speed = std::getenv("QV_BENCH_SPEED")) scoped_.machine().clock().SetSpeed(std::atof(speed));
  folder_->Write("current_config.txt", std::string(line.config) + "\r\n");
  SetConfigValue(std::string(line.config) + ".cfg", "TAGNAME_CARD_SIZE_MODE", "1");
  LoadLine(line.ports, line.chip, line.part);
  const scantest::PassFigures f = Pass(line.ports);
  int failed = 0;
  // The comparison adds 1 for each nonzero code: codes 0, 5, 0, 7 give 2 failed ports.
  for (int code : f.codes) failed += code != 0;
  const emu::PassBound& b = f.bound;
  // The figures are printed before the expectations below, so a pass with failed ports still
  // leaves its BENCH line.
  std::printf("BENCH %s %2d ports: pass %7.2f s, bound %7.2f s (bus %.2f, port %.2f, restarts %.2f, barrier %.2f, "
              "test %.2f, shared bus %.2f), ratio %.3f, cpu/drive %.3f s, wall %.2f s, failed %d\n",
              line.platform, line.ports, b.passUs / 1e6, b.boundUs / 1e6, b.busUs / 1e6, b.portUs / 1e6,
              b.restartsUs / 1e6, b.barrierUs / 1e6, b.mediaTestUs / 1e6, b.sharedBusUs / 1e6, b.Ratio(),
              f.cpuSeconds / line.ports, f.wallSeconds, failed);
  if (std::getenv("QV_BENCH_TIMELINE")) PrintTimelines(f);
  std::fflush(stdout);
  // EXPECT_EQ does not stop the test, so each failing port is reported on its own, numbered from
  // 1.
  for (std::size_t i = 0; i < f.codes.size(); ++i) EXPECT_EQ(f.codes[i], 0) << "port " << i + 1;
}

constexpr const char* k3185 = "QV4764_SLC_4G";
constexpr const char* k3417 = "QV4752_MLC_16G";
// The last argument builds the test name from platform and port count, for example p3185_8. Names
// within a suite must differ, so a second case with the same platform and port count needs another
// part in its name.
INSTANTIATE_TEST_SUITE_P(Lines, PassBench,
                         ::testing::Values(Line{"3185", "0x31851109", k3185, "QV29F4G08SLA", 1},
                                           Line{"3185", "0x31851109", k3185, "QV29F4G08SLA", 8},
                                           Line{"3185", "0x31851109", k3185, "QV29F4G08SLA", 16},
                                           Line{"3417", "0x34170100", k3417, "HX27G16G8T2A", 1},
                                           Line{"3417", "0x34170100", k3417, "HX27G16G8T2A", 8},
                                           Line{"3417", "0x34170100", k3417, "HX27G16G8T2A", 16}),
                         [](const auto& info) { return std::string("p") + info.param.platform + "_" + std::to_string(info.param.ports); });

}  // namespace
