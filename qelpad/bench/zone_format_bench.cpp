// The formats write metadata only: zone formats and DOS boot layouts on emulated drives from 64 MB
// to 8 GB whose bus moves 20 MB/s out. Counters: "bytes_ratio", the bytes written against the boot
// areas, FSInfo, both FATs and the root (1.00 = nothing more), and "x_bound", the job's time (its
// wall time and the bus work still owed at its end) against the bus bound the emulator works out
// from its record of the job (1.00 = the bus never waited for the program). QV_BENCH_TIMELINE=1
// prints each command's time on the bus and the gap before it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/byte_order.h"
#include "emulator/bus_bound.h"
#include "emulator/drive.h"
#include "emulator/world.h"
#include "platform/machine/emulated_devices.h"
#include "platform/machine/machine_select.h"
#include "platform/ui/afx.h"
#include "qelpad/boot_sectors.h"
#include "qelpad/dos_boot_dlg.h"
#include "qelpad/drive_access.h"
#include "qelpad/res/resources.h"
#include "qelpad/zone_format.h"
#include "testing/emulated_world/world_on_machine.h"

namespace {

constexpr int kWriteMBps = 20;
enum Job { kZone = 0, kDosFat16 = 1, kDosFat32 = 2 };

// The metadata a layout needs, in sectors, from the Parts' tables.
std::uint64_t MetadataSectors(Job job, std::uint32_t drive) {
  if (job == kZone) {
    const BYTE spc = Fat16SectorsPerCluster(drive);
    const DWORD fat = Fat16FatSectors(drive, spc);
    const DWORD clusters = (drive - 6 - 2 * fat - 32) / spc;
    if (clusters > 65524) {
      const Fat32Shape s = Fat32ShapeFor(drive);
      return 36 + 2ull * s.fatSectors + 2ull * s.sectorsPerCluster;
    }
    return 6 + 2ull * fat + 32;
  }
  const DWORD s = drive - 63;
  if (job == kDosFat16) return 1 + 6 + 2ull * Fat16FatSectors(s, Fat16SectorsPerCluster(s)) + 32;
  const Fat32Shape shape = Fat32ShapeFor(s);
  return 1 + 36 + 2ull * shape.fatSectors + 2ull * shape.sectorsPerCluster;
}

void PrintTimeline(const std::vector<emu::PortTimeline>& drives) {
  for (const auto& d : drives) {
    std::int64_t previous = d.commands.empty() ? 0 : d.commands.front().startUs;
    for (const auto& c : d.commands) {
      std::printf("%02X sent +%lld us, bus %lld us, answered after %lld us\n", c.opcode,
                  static_cast<long long>(c.startUs - previous), static_cast<long long>(c.busUs),
                  static_cast<long long>(c.endUs - c.startUs));
      previous = c.endUs;
    }
  }
}

void Run(benchmark::State& state, Job job) {
  const auto drive = static_cast<std::uint32_t>(state.range(0) * 2048);
  platform::ScopedMachine scope;
  nlohmann::json d = {{"id", "bench"},
                      {"chipId", "0x34170100"},
                      {"flashPart", "QV29F4G08SLA"},
                      {"capacity", drive},
                      {"traceFile", false},
                      {"letter", {{"delayMs", 0}}},
                      {"timing", {{"writeMBps", kWriteMBps}, {"aheadMs", 50}}}};
  nlohmann::json root = {
      {"hubs", nlohmann::json::array({{{"name", "ROOT"}, {"ports", nlohmann::json::array({{{"drive", d}}})}}})}};
  std::string error;
  std::shared_ptr<emu::World> world = qvtest::InstallWorld(scope, root, error);
  if (!world) {
    state.SkipWithError(error.c_str());
    return;
  }
  emu::Drive* bench = world->hubs()[0].ports[0].drive;
  platform::ui::EnsureApplication();
  RegisterUtilityResources();
  g_driveAccess.Initialize();
  if (!g_driveAccess.FindDrive()) {
    state.SkipWithError("no drive");
    return;
  }
  emu::TimingTrace& timing = world->timingTrace();
  // One job, its time (in the program, then the data still owed on the bus) and its bound. The
  // next job starts on an idle bus, not behind the data this one left on it.
  auto format = [&](double& seconds, std::int64_t& boundUs) {
    // The job is the format: the DOS boot dialog is open (its skin region made) when OK starts it.
    std::optional<CDosBootDlg> maker;
    if (job != kZone) maker.emplace();
    bench->ClearTrace();
    timing.Clear();
    timing.SetEnabled(true);
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    if (job == kZone) {
      CZoneFormat zone(g_driveAccess);
      ok = zone.FormatZone(0, drive, 1) && zone.FormatZoneTables(0, "BENCH") != 0;
    } else {
      const DWORD s = maker->WriteBootMbr(job == kDosFat16);
      ok = s && (job == kDosFat16 ? maker->WriteFat16BootSector(s, 1) : maker->WriteFat32BootSector(s, 1)) &&
           (job == kDosFat16 ? maker->WriteFat16Tables("BENCH") : maker->WriteFat32Tables("BENCH")) != 0;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::int64_t nowUs = scope.machine().clock().NowMs() * 1000;
    timing.SetEnabled(false);
    const auto timelines = timing.Timelines();
    const emu::BusBound b = emu::ComputeBusBound(timelines);
    const std::int64_t owedUs = std::max<std::int64_t>(0, b.lastUs - nowUs);
    if (owedUs > 0) scope.machine().clock().SleepMs(owedUs / 1000 + 1);
    seconds = wall + double(owedUs) / 1e6;
    boundUs = b.busUs;
    if (std::getenv("QV_BENCH_TIMELINE")) {
      PrintTimeline(timelines);
      std::printf("job: %.0f us in the program, %lld us still owed on the bus, bound %lld us\n", wall * 1e6,
                  static_cast<long long>(owedUs), static_cast<long long>(b.busUs));
    }
    return ok;
  };
  // An untimed first job, traced: the bytes and commands of a job, counted from the drive's record
  // (the timed jobs are the same; recording copies every written byte). It also takes the process's
  // and the fresh image's first touches, which are no part of a format.
  double seconds = 0, boundSeconds = 0, jobSeconds = 0;
  std::int64_t boundUs = 0;
  bench->SetTracing(true);
  const bool counted = format(jobSeconds, boundUs);
  bench->SetTracing(false);
  if (!counted) {
    state.SkipWithError("format failed");
    return;
  }
  std::uint64_t written = 0, commands = 0;
  for (const auto& e : bench->trace()) {
    ++commands;
    if (!e.cdb.empty() && e.cdb[0] == 0x2A) written += std::uint64_t{qv::Be16(e.cdb.data() + 7)} * 512;
  }
  bench->ClearTrace();
  for (auto _ : state) {
    if (!format(jobSeconds, boundUs)) state.SkipWithError("format failed");
    seconds += jobSeconds;
    boundSeconds += double(boundUs) / 1e6;
  }
  g_driveAccess.CloseDrive();
  const double metadata = double(MetadataSectors(job, drive)) * 512;
  const double iterations = double(state.iterations());
  state.counters["bytes_ratio"] = double(written) / metadata;
  state.counters["commands"] = double(commands);
  state.counters["x_bound"] = boundSeconds > 0 ? seconds / boundSeconds : 0.0;
  state.counters["bound_ms"] = boundSeconds * 1000 / iterations;
  state.SetBytesProcessed(static_cast<std::int64_t>(written * state.iterations()));
}

void BM_ZoneFormat(benchmark::State& state) { Run(state, kZone); }
void BM_DosBootFat16(benchmark::State& state) { Run(state, kDosFat16); }
void BM_DosBootFat32(benchmark::State& state) { Run(state, kDosFat32); }
BENCHMARK(BM_ZoneFormat)->Arg(64)->Arg(1024)->Arg(8192)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DosBootFat16)->Arg(64)->Arg(1024)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DosBootFat32)->Arg(64)->Arg(1024)->Arg(8192)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
