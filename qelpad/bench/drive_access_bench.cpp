// 64 MB through CDriveAccess::ReadSectors and WriteSectors on an emulated drive whose bus moves
// 40 MB/s in and 20 MB/s out: the run's time against the bus bound (bytes / rate), as the
// counter "x_bound" (1.00 = the bus never waited for the program).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulator/world.h"
#include "platform/machine/emulated_devices.h"
#include "platform/machine/machine_select.h"
#include "qelpad/drive_access.h"
#include "testing/emulated_world/world_on_machine.h"

namespace {

// 131,072 sectors of 512 bytes, which is 67,108,864 bytes.
constexpr DWORD kSectors = 64 * 2048;  // 64 MB
// Decimal megabytes: the bound below multiplies these by 1e6, while the transfer size is counted
// in binary megabytes.
constexpr int kReadMBps = 40, kWriteMBps = 20;

// Builds a one-drive world, opens the drive through CDriveAccess and times whole 64 MB transfers
// in one direction.
void Run(benchmark::State& state, bool write) {
  // Declared first so that it is destroyed last, after the access object and the world installed
  // on it.
  platform::ScopedMachine scope;
  // The capacity is 133,120 sectors, 2048 more than one transfer covers, so a run from sector 0
  // stays inside the drive.
  nlohmann::json drive = {{"id", "bench"},
                          {"chipId", "0x34170100"},
                          {"flashPart", "QV29F4G08SLA"},
                          {"capacity", kSectors + 2048},
                          {"letter", {{"delayMs", 0}}},
                          {"timing", {{"readMBps", kReadMBps}, {"writeMBps", kWriteMBps}, {"aheadMs", 50}}}};
  nlohmann::json root = {
      {"hubs", nlohmann::json::array({{{"name", "ROOT"}, {"ports", nlohmann::json::array({{{"drive", drive}}})}}})}};
  std::string error;
  std::shared_ptr<emu::World> world = qvtest::InstallWorld(scope, root, error);
  if (!world) {
    state.SkipWithError(error.c_str());
    return;
  }
  CDriveAccess access;
  access.Initialize();
  if (!access.FindDrive()) {
    state.SkipWithError("no drive");
    return;
  }
  // Allocated and filled before the loop, so neither cost enters the measured time.
  std::vector<BYTE> buffer(std::size_t(kSectors) * 512, 0x5A);
  double seconds = 0;
  for (auto _ : state) {
    // The clock is read right around the transfer, which keeps the result check and the loop's own
    // work out of the ratio.
    const auto start = std::chrono::steady_clock::now();
    const int ok = write ? access.WriteSectors(buffer.data(), 0, kSectors) : access.ReadSectors(buffer.data(), 0, kSectors);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) state.SkipWithError("transfer failed");
    benchmark::DoNotOptimize(buffer.data());
  }
  access.CloseDrive();
  // For reads 67,108,864 / 40e6 is about 1.68 s; for writes, at half the rate, about 3.36 s.
  const double bound = double(kSectors) * 512 / ((write ? kWriteMBps : kReadMBps) * 1e6);
  // Mean time of one transfer over the bound: a read averaging 1.85 s would show about 1.10.
  state.counters["x_bound"] = seconds / double(state.iterations()) / bound;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSectors * 512);
}

void BM_ReadSectors64MB(benchmark::State& state) { Run(state, false); }
void BM_WriteSectors64MB(benchmark::State& state) { Run(state, true); }
// Wall time is reported because CPU time would leave out waiting on the bus; the fixed count of
// two keeps the long transfers from being repeated further.
BENCHMARK(BM_ReadSectors64MB)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteSectors64MB)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
