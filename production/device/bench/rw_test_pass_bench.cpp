// The read/write test pass over 64 MiB of an in-memory drive: pattern fill, the command path to the
// device and the compare, all on the host's one core. Kinds 1 (write) and 0 (read and compare).
#include <benchmark/benchmark.h>

#include <atomic>

#include "platform/dev/device_registry.h"
#include "platform/machine/machine_select.h"
#include "production/device/rw_test_pass.h"
#include "testing/doubles/memory_scsi_device.h"

namespace {

constexpr DWORD kSectors = 64 * 1024 * 1024 / 512;
constexpr const char* kPath = "\\\\?\\usb#vid_2c5a&pid_7d3b#passbench#{b9e8b13d-0b86-4f61-9f76-8a9cfc34bd70}";

void BM_RwTestPass64MiB(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const int pattern = static_cast<int>(state.range(1));
  platform::ScopedMachine scope;
  auto registry = std::make_shared<platform::DeviceRegistry>();
  registry->AddScsiDevice(kPath, std::make_shared<platform::MemoryScsiDevice>(kSectors));
  scope.machine().SetDeviceNamespace(registry);
  HANDLE h = CreateFile(kPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
  CVendorCmd cmd(&h);
  cmd.SetTransportMode(1);
  PORT_TABLE ports;
  CSemaphore lock{1, 1};
  std::atomic<int> stop{0};
  RW_TEST_PASS_CONTEXT context;
  context.port = &ports[1];
  context.pattern.patternLock = &lock;
  context.stopRequest = &stop;
  // The read pass compares against what the write pass left.
  if (RunRwTestPass(0, kSectors - 1, kPassWrite, pattern, &cmd, nullptr, context) != kPassOk)
    state.SkipWithError("write pass failed");
  for (auto _ : state) {
    if (RunRwTestPass(0, kSectors - 1, kind, pattern, &cmd, nullptr, context) != kPassOk)
      state.SkipWithError("pass failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSectors * 512);
  CloseHandle(h);
}
BENCHMARK(BM_RwTestPass64MiB)
    ->ArgNames({"kind", "pattern"})
    ->Args({kPassWrite, 0})
    ->Args({kPassReadCompare, 0})
    ->Args({kPassCompareAll, 0})
    ->Args({kPassWrite, 1})
    ->Args({kPassReadCompare, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
