// 64 KiB READ(10) and WRITE(10) through the command object in both transport modes, into an
// in-memory drive.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/dev/device_registry.h"
#include "testing/doubles/memory_scsi_device.h"
#include "platform/machine/machine_select.h"
#include "production/device/vendor_cmd.h"

namespace {

constexpr DWORD kBytes = 64 * 1024;
constexpr const char* kPath = "\\\\?\\usb#vid_2c5a&pid_7d3b#bench#{b9e8b13d-0b86-4f61-9f76-8a9cfc34bd70}";

// Shared body of both benchmarks: the flag picks the command, and the benchmark argument picks the
// transport mode.
void Run(benchmark::State& state, bool write) {
  platform::ScopedMachine scope;
  auto registry = std::make_shared<platform::DeviceRegistry>();
  // 4096 sectors leave ample room for the transfer, which covers sectors 64 to 191.
  registry->AddScsiDevice(kPath, std::make_shared<platform::MemoryScsiDevice>(4096));
  // The namespace must be in place before CreateFile, which finds the in-memory drive by its path
  // there.
  scope.machine().SetDeviceNamespace(registry);
  HANDLE h = CreateFile(kPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
  // The command object is given the handle's address, so the variable has to outlive the loop, and
  // the handle is closed after the last command.
  CVendorCmd cmd(&h);
  cmd.SetTransportMode(static_cast<int>(state.range(0)));
  std::vector<BYTE> buffer(kBytes, 0x3C);
  for (auto _ : state) {
    int status = write ? cmd.Write10(64, buffer.data(), kBytes) : cmd.Read10(64, buffer.data(), kBytes);
    // A failed command marks the run as an error, so its throughput is not taken for a result.
    if (status != 0) state.SkipWithError("command failed");
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBytes);
  CloseHandle(h);
}

void BM_VendorRead10_64K(benchmark::State& state) { Run(state, false); }
void BM_VendorWrite10_64K(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_VendorRead10_64K)->ArgName("mode")->Arg(1)->Arg(0);
BENCHMARK(BM_VendorWrite10_64K)->ArgName("mode")->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
