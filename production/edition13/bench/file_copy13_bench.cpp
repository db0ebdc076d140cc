// Edition 1.3's file-copy test on one emulated drive with the installation's bus timing, its 64 MB
// FAT16 volume made by mkfs.fat: the test's time (first drive command sent to last answered,
// machine time) beside the bus bound of its own bytes (the bus time of every command it sent), the
// ratio, and the host CPU it took. Not a test: run it by hand.
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "emulator/timing_trace.h"
#include "emulator/world.h"
#include "platform/machine/world.h"
#include "production/edition13/bench/installed_timing13.h"
#include "testing/fat_judges/fat_tools.h"
#include "platform/machine/emulated_devices.h"
#include "platform/machine/machine_select.h"
#include "production/edition13/finish/rw_test13.h"

namespace {

using nlohmann::json;

constexpr std::uint32_t kVolumeSectors = 131072;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST(FileCopy13Bench, OneDriveBesideItsBusBound) {
  const json timing = InstalledTiming13();
  if (timing.is_null()) GTEST_SKIP() << "line16_e13.json has no drive timing";
  platform::ScopedMachine scope;
  const std::string folder = scope.stateDir() + "/world/copy";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/state.json") << json{{"capacitySectors", kVolumeSectors}}.dump();
  fattest::ImageLayout shape;
  shape.fatBits = 16;
  shape.sectors = kVolumeSectors;
  shape.sectorsPerCluster = 4;
  fattest::MakeImage(folder + "/media.img", shape);
  json drive = {{"id", "copy"}, {"serial", "QVCOPY1"}, {"flashPart", "QV29F4G08SLA"}, {"timing", timing}};
  json root = {{"hubs", json::array({{{"name", "ROOT"}, {"ports", json::array({{{"drive", drive}}})}}})}};
  std::string error;
  auto loaded = emu::World::Load(root, scope.stateDir() + "/world", error);
  ASSERT_TRUE(loaded) << error;
  platform::KeepMachineTime(*loaded, scope.machine());
  auto world = std::shared_ptr<emu::World>(std::move(loaded));
  scope.emulated()->SetWorld(world);
  // Machine time stepped until the drive has booted and its volume holds a letter.
  emu::Drive* d = world->hubs()[0].ports[0].drive;
  auto letter = scope.emulated()->devices()->LetterOf(d);
  for (int step = 0; !letter && step < 600; ++step) {
    scope.machine().clock().Advance(100);
    letter = scope.emulated()->devices()->LetterOf(d);
  }
  ASSERT_TRUE(letter);
  scope.machine().clock().SetSpeed(BenchSpeed13());

  PORT_TABLE ports;
  ports.ResetAll();
  std::snprintf(ports[1].szDevicePath, sizeof ports[1].szDevicePath, "\\\\.\\%c:", *letter);
  ports[1].nTransportMode = 1;
  ::PRODUCTION_CONFIG cfg{};
  cfg.RW_TEST_TYPE = "File Copy";
  std::vector<BYTE> pattern(4096 * 512);
  std::mt19937 g(7);
  for (auto& b : pattern) b = static_cast<BYTE>(g());
  STEP_CONTEXT ctx;
  ctx.config = &cfg;
  ctx.ports = &ports;
  ctx.testPattern = pattern.data();

  emu::TimingTrace& trace = world->timingTrace();
  trace.Clear();
  trace.SetEnabled(true);
  const double cpu0 = CpuSeconds();
  const int result = e13::RunFileCopyTest(ctx, 1);
  const double cpu = CpuSeconds() - cpu0;
  trace.SetEnabled(false);
  ports.CloseAllPorts();
  ASSERT_EQ(result, 0);
  ASSERT_EQ(ports[1].nErrorCode, 0);

  const auto timelines = trace.Timelines();
  ASSERT_EQ(timelines.size(), 1u);
  // Where the time goes: inside the commands (sent to answered) or between them (the host's).
  std::int64_t first = INT64_MAX, last = INT64_MIN, bus = 0, flash = 0, inside = 0, between = 0;
  std::size_t commands = 0;
  for (const emu::TimedCommand& c : timelines[0].commands) {
    if (commands > 0) between += std::max<std::int64_t>(0, c.startUs - last);
    first = std::min(first, c.startUs);
    last = std::max(last, c.endUs);
    bus += c.OwnUs();
    flash += c.flashUs;
    inside += c.endUs - c.startUs;
    ++commands;
  }
  ASSERT_GT(commands, 0u);
  const double testS = (last - first) / 1e6, busS = bus / 1e6;
  std::printf("BENCH copy13 %u-sector volume, clock %gx: test %.2f s, bus bound %.2f s (%zu commands, flash work %.2f s), "
              "ratio %.3f, cpu %.3f s; inside commands %.2f s, between them %.2f s\n",
              kVolumeSectors, BenchSpeed13(), testS, busS, commands, flash / 1e6, testS / busS, cpu, inside / 1e6, between / 1e6);
  std::fflush(stdout);
}

}  // namespace
