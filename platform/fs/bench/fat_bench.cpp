// A 64 MiB file written and read through the FAT layer on an in-memory drive, against raw sector
// writes and reads of the same bytes on the same drive.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/fs/fat_volume.h"
#include "platform/win/files.h"

namespace {

// One pass over the file is 64 chunks of 1 MiB.
constexpr std::size_t kFileSize = 64u << 20;
constexpr std::uint32_t kChunk = 1u << 20;

// Device and volume work on the same bytes; dataStart is the absolute sector where the volume's
// data area begins.
struct Drive {
  std::shared_ptr<platform::MemoryBlockDevice> dev;
  std::shared_ptr<platform::FatVolume> vol;
  std::uint64_t dataStart = 0;
};

// A 256 MiB FAT32 volume (2 KiB clusters) made by mkfs.fat, held in memory.
Drive& TheDrive() {
  // The static initializer runs once, at the first call, so the benchmarks share one drive and
  // what one leaves there the next one finds. The drive is never deleted.
  static Drive* drive = [] {
    char path[] = "/tmp/qvfatbenchXXXXXX";
    int fd = mkstemp(path);
    // Extending the empty file gives mkfs.fat a 256 MiB image to format without writing the zeros
    // out.
    if (fd < 0 || ftruncate(fd, 256ll << 20) != 0) std::abort();
    close(fd);
    // Four sectors of 512 bytes make the 2 KiB cluster. The sbin directories are added because
    // mkfs.fat often lies outside a user's PATH.
    std::string cmd = "PATH=$PATH:/usr/sbin:/sbin mkfs.fat -F 32 -s 4 -S 512 " + std::string(path) + " >/dev/null";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "mkfs.fat failed (is dosfstools installed?)\n");
      std::abort();
    }
    std::ifstream f(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(f), {});
    // The image is in memory by now, so the temporary file can go.
    unlink(path);
    auto* d = new Drive;
    d->dev = std::make_shared<platform::MemoryBlockDevice>(std::move(bytes));
    d->vol = platform::FatVolume::Create(d->dev);
    platform::fat::Layout l;
    DWORD err;
    if (!d->vol->Layout(l, err)) std::abort();
    // The layout counts the data area from the start of the volume, while the raw benchmarks
    // address the device, hence the sum.
    d->dataStart = l.volumeStart + l.firstDataSector;
    return d;
  }();
  return *drive;
}

// Builds the pattern once, so that filling it costs the timed loops nothing after the first call.
// The bytes run 7, 138, 13 and so on, modulo 256.
const std::vector<std::uint8_t>& Chunk() {
  static std::vector<std::uint8_t> c = [] {
    std::vector<std::uint8_t> v(kChunk);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return v;
  }();
  return c;
}

// The baseline for the FAT write: 64 calls of 2048 sectors each, straight to the device.
void BM_RawSectorWrite(benchmark::State& state) {
  Drive& d = TheDrive();
  DWORD err;
  for (auto _ : state) {
    for (std::size_t pos = 0; pos < kFileSize; pos += kChunk)
      if (!d.dev->WriteSectors(d.dataStart + pos / 512, kChunk / 512, Chunk().data(), err)) state.SkipWithError("write");
  }
  // With the bytes of all iterations set, the report shows a throughput that can be compared
  // across the four benchmarks.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_RawSectorRead(benchmark::State& state) {
  Drive& d = TheDrive();
  std::vector<std::uint8_t> buf(kChunk);
  DWORD err;
  for (auto _ : state) {
    for (std::size_t pos = 0; pos < kFileSize; pos += kChunk)
      if (!d.dev->ReadSectors(d.dataStart + pos / 512, kChunk / 512, buf.data(), err)) state.SkipWithError("read");
    // Keeps the compiler from treating the buffer as unused.
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

// Times creating, filling and closing the file.
void BM_FatFileWrite(benchmark::State& state) {
  Drive& d = TheDrive();
  DWORD err;
  for (auto _ : state) {
    // Removal stays outside the timing, so each iteration allocates its clusters anew. In the
    // first one there may be no file to remove, and the result is ignored.
    state.PauseTiming();
    d.vol->RemoveFile("big.bin", err);
    state.ResumeTiming();
    bool created;
    auto f = d.vol->Open("big.bin", true, CREATE_ALWAYS, 0, created, err);
    if (!f) state.SkipWithError("open");
    std::uint32_t done;
    for (std::size_t pos = 0; pos < kFileSize; pos += kChunk)
      if (!f->WriteAt(pos, Chunk().data(), kChunk, done, err)) state.SkipWithError("write");
    // Released inside the timed part, so the cost of the closing writes is counted.
    f.reset();  // closing writes the FAT and the entry
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_FatFileRead(benchmark::State& state) {
  Drive& d = TheDrive();
  DWORD err;
  bool created;
  {
    // The file is prepared before the timed loop, and the enclosing block closes it before the
    // first read opens it again.
    auto f = d.vol->Open("read.bin", true, CREATE_ALWAYS, 0, created, err);
    std::uint32_t done;
    for (std::size_t pos = 0; pos < kFileSize; pos += kChunk) f->WriteAt(pos, Chunk().data(), kChunk, done, err);
  }
  std::vector<std::uint8_t> buf(kChunk);
  for (auto _ : state) {
    auto f = d.vol->Open("read.bin", false, OPEN_EXISTING, 0, created, err);
    if (!f) state.SkipWithError("open");
    std::uint32_t done;
    for (std::size_t pos = 0; pos < kFileSize; pos += kChunk)
      if (!f->ReadAt(pos, buf.data(), kChunk, done, err) || done != kChunk) state.SkipWithError("read");
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

// Each raw benchmark is registered just before its FAT counterpart, so the two results stand
// together in the report.
BENCHMARK(BM_RawSectorWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FatFileWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSectorRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FatFileRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
