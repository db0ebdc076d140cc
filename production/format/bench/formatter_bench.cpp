// One FormatLogicalDisk per iteration for volumes from 16 MB to 32 GB, each on an in-memory drive
// large enough for the system area (the formatter never goes past it). Counters: the bytes and
// commands sent to the drive per format and their ratio to the metadata (MBR and the gap up to the
// partition, reserved area with the boot sectors and FSInfo, both FATs and the root directory).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "platform/dev/device_registry.h"
#include "platform/machine/machine_select.h"
#include "production/format/formatter.h"
#include "testing/doubles/memory_scsi_device.h"

namespace {

constexpr const char* kPath = "\\\\?\\usb#vid_2c5a&pid_7d3b#fmtbench#{b9e8b13d-0b86-4f61-9f76-8a9cfc34bd70}";

class CountingDevice : public qv::ScsiTransport {
 public:
  explicit CountingDevice(std::uint32_t sectors) : inner_(sectors) {}
  qv::ScsiResult Execute(const qv::ScsiRequest& request) override {
    ++commands;
    if (request.direction == qv::ScsiDirection::Out) bytesSent += request.data.size();
    return inner_.Execute(request);
  }
  std::atomic<std::uint64_t> commands{0}, bytesSent{0};

 private:
  platform::MemoryScsiDevice inner_;
};

void BM_FormatLogicalDisk(benchmark::State& state) {
  const auto mb = static_cast<std::uint32_t>(state.range(0));
  const std::uint32_t sectors = mb * 2048;
  const int type = sectors < 0x400000 ? kFormatFat16 : kFormatFat32;
  platform::ScopedMachine scope;
  auto registry = std::make_shared<platform::DeviceRegistry>();
  auto device = std::make_shared<CountingDevice>(std::min<std::uint32_t>(sectors, 65536));
  registry->AddScsiDevice(kPath, device);
  scope.machine().SetDeviceNamespace(registry);
  DEVICE_TOOL tool;
  std::uint64_t formats = 0;
  for (auto _ : state) {
    int refusal = 0;
    if (!FormatLogicalDisk(tool, kPath, "BENCH", type, 0, sectors, 1, 0, &refusal)) state.SkipWithError("format failed");
    ++formats;
  }
  if (formats == 0) return;
  const bool fat32 = tool.m_bFatType == 32;
  const double metadata =
      512.0 * (tool.m_wPartitionStart + tool.m_bReservedSectors + 2.0 * tool.m_dwFatSize +
               (fat32 ? tool.m_bSectorsPerCluster : 32));
  const double sent = static_cast<double>(device->bytesSent.load()) / static_cast<double>(formats);
  state.counters["fat"] = tool.m_bFatType;
  state.counters["metadata_bytes"] = metadata;
  state.counters["bytes_sent"] = sent;
  state.counters["commands"] = static_cast<double>(device->commands.load()) / static_cast<double>(formats);
  state.counters["sent_per_metadata"] = sent / metadata;
}

BENCHMARK(BM_FormatLogicalDisk)
    ->ArgName("MB")
    ->Arg(16)->Arg(64)->Arg(256)->Arg(512)->Arg(1000)->Arg(2047)->Arg(2048)->Arg(4096)->Arg(8000)->Arg(16384)
    ->Arg(32768)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
