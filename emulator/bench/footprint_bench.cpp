// Cost of the emulated line: memory and disk of sixteen 4 GiB drives before anything is written,
// and the speed of the LBA store.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "emulator/drive.h"

namespace {

// The second field of statm is the resident size in pages, hence the multiplication by the page
// size.
long ResidentBytes() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

std::string MakeTempDir() {
  // mkdtemp replaces the X's in place, so it needs a writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "qvemu-bench-XXXXXX").string();
  return ::mkdtemp(tmpl.data());
}

// Odd and even numbers get different chips and flash parts, so sixteen drives split eight and
// eight. 8388608 sectors of 512 bytes make 4 GiB.
emu::DriveConfig FourGiBDrive(int i) {
  emu::DriveConfig c;
  c.id = "drive" + std::to_string(i);
  c.chipId = i % 2 ? 0x34170100 : 0x31851109;
  c.part = *emu::FindFlashPart(emu::BuiltInFlashParts(), i % 2 ? "TX58G32G08MLB" : "QV29G32G08MLD");
  emu::FillFlashIds(c);
  c.capacitySectors = 8388608;  // 4 GiB
  return c;
}

void BM_SixteenDrivesFootprint(benchmark::State& state) {
  for (auto _ : state) {
    std::string dir = MakeTempDir();
    // Taken before any drive exists, so the later difference is what creating all sixteen costs.
    long before = ResidentBytes();
    std::vector<std::unique_ptr<emu::Drive>> drives;
    std::string error;
    for (int i = 0; i < 16; ++i) {
      drives.push_back(emu::Drive::Create(FourGiBDrive(i), dir + "/d" + std::to_string(i), error));
      if (!drives.back()) state.SkipWithError(error.c_str());
    }
    long after = ResidentBytes();
    // Sixteen 4 GiB drives add up to 64 GiB logical, the figure to hold the allocated disk space
    // against.
    std::uint64_t disk = 0, logical = 0;
    for (auto& d : drives) {
      disk += d->allocatedBytes();
      logical += d->capacitySectors() * 512;
    }
    state.counters["memory_MiB"] = static_cast<double>(after - before) / (1 << 20);
    state.counters["disk_MiB"] = static_cast<double>(disk) / (1 << 20);
    state.counters["logical_GiB"] = static_cast<double>(logical) / (1 << 30);
    // The drives are destroyed before the folder that holds their files is removed.
    drives.clear();
    std::filesystem::remove_all(dir);
  }
}
// One iteration only: memory the allocator keeps after a first pass would make a second pass look
// cheaper.
BENCHMARK(BM_SixteenDrivesFootprint)->Iterations(1)->Unit(benchmark::kMillisecond);

// Each iteration writes 64 KiB and reads the same sectors back.
void BM_Write10Read10(benchmark::State& state) {
  std::string dir = MakeTempDir();
  std::string error;
  auto drive = emu::Drive::Create(FourGiBDrive(0), dir + "/d", error);
  std::vector<std::uint8_t> data(128 * 512, 0xA5);
  std::uint32_t lba = 0;
  for (auto _ : state) {
    for (std::uint8_t op : {std::uint8_t(0x2A), std::uint8_t(0x28)}) {
      // The LBA goes big-endian into bytes 2-5 and the count into bytes 7-8; 128 sectors match the
      // 65536-byte buffer.
      std::uint8_t cdb[10] = {op, 0, std::uint8_t(lba >> 24), std::uint8_t(lba >> 16), std::uint8_t(lba >> 8),
                              std::uint8_t(lba), 0, 0, 128, 0};
      qv::ScsiRequest q;
      q.cdb = cdb;
      q.direction = op == 0x2A ? qv::ScsiDirection::Out : qv::ScsiDirection::In;
      q.data = data;
      benchmark::DoNotOptimize(drive->Execute(q));
    }
    // Wraps after 8192 iterations, which keeps the accesses within the first 512 MiB of the drive.
    lba = (lba + 128) % (1u << 20);
  }
  // The factor 2 counts both the write and the read, 131072 bytes per iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * 128 * 512);
  drive.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Write10Read10);

}  // namespace

BENCHMARK_MAIN();
