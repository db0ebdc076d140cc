// The formats write metadata only: zone formats and DOS boot layouts on emulated drives from 64 MB
// to 8 GB whose bus moves 20 MB/s out. Counters: "bytes_ratio", the bytes written against the boot
// areas, FSInfo, both FATs and the root (1.00 = nothing more), and "x_bound", the run's time
// against the bus bound of those bytes (1.00 = the bus never waited for the program).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/byte_order.h"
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

void Run(benchmark::State& state, Job job) {
  const auto drive = static_cast<std::uint32_t>(state.range(0) * 2048);
  platform::ScopedMachine scope;
  nlohmann::json d = {{"id", "bench"},
                      {"chipId", "0x34170100"},
                      {"flashPart", "QV29F4G08SLA"},
                      {"capacity", drive},
                      {"trace", true},
                      {"letter", {{"delayMs", 0}}},
                      {"timing", {{"writeMBps", kWriteMBps}, {"aheadMs", 50}}}};
  nlohmann::json root = {
      {"hubs", nlohmann::json::array({{{"name", "ROOT"}, {"ports", nlohmann::json::array({{{"drive", d}}})}}})}};
  std::string error;
  auto w = emu::World::Load(root, scope.stateDir() + "/world", error);
  if (!w) {
    state.SkipWithError(error.c_str());
    return;
  }
  platform::Machine* m = &scope.machine();
  w->SetClock([m] { return m->clock().NowMs(); });
  std::shared_ptr<emu::World> world(std::move(w));
  scope.emulated()->SetWorld(world);
  emu::Drive* bench = world->hubs()[0].ports[0].drive;
  platform::ui::EnsureApplication();
  RegisterUtilityResources();
  g_driveAccess.Initialize();
  if (!g_driveAccess.FindDrive()) {
    state.SkipWithError("no drive");
    return;
  }
  double seconds = 0;
  std::uint64_t written = 0, commands = 0;
  for (auto _ : state) {
    bench->ClearTrace();
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    if (job == kZone) {
      CZoneFormat format(g_driveAccess);
      ok = format.FormatZone(0, drive, 1) && format.FormatZoneTables(0, "BENCH") != 0;
    } else {
      CDosBootDlg maker;
      const DWORD s = maker.WriteBootMbr(job == kDosFat16);
      ok = s && (job == kDosFat16 ? maker.WriteFat16BootSector(s, 1) : maker.WriteFat32BootSector(s, 1)) &&
           (job == kDosFat16 ? maker.WriteFat16Tables("BENCH") : maker.WriteFat32Tables("BENCH")) != 0;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) state.SkipWithError("format failed");
    for (const auto& e : bench->trace()) {
      ++commands;
      if (!e.cdb.empty() && e.cdb[0] == 0x2A) written += std::uint64_t{qv::Be16(e.cdb.data() + 7)} * 512;
    }
  }
  g_driveAccess.CloseDrive();
  const double metadata = double(MetadataSectors(job, drive)) * 512;
  const double iterations = double(state.iterations());
  state.counters["bytes_ratio"] = double(written) / iterations / metadata;
  state.counters["commands"] = double(commands) / iterations;
  state.counters["x_bound"] = seconds / iterations / (metadata / (kWriteMBps * 1e6));
  state.SetBytesProcessed(static_cast<std::int64_t>(written));
}

void BM_ZoneFormat(benchmark::State& state) { Run(state, kZone); }
void BM_DosBootFat16(benchmark::State& state) { Run(state, kDosFat16); }
void BM_DosBootFat32(benchmark::State& state) { Run(state, kDosFat32); }
BENCHMARK(BM_ZoneFormat)->Arg(64)->Arg(1024)->Arg(8192)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DosBootFat16)->Arg(64)->Arg(1024)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DosBootFat32)->Arg(64)->Arg(1024)->Arg(8192)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
