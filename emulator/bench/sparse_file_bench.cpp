// Cost of a 64 KiB read of a media image: a hole whose pages the system holds no longer (as after
// a punch or under memory pressure), a hole read before, and written data; each through
// SparseFile::Read, through ReadExtents (which asks the file system about every chunk, marks
// ignored) and through a plain pread of the same file, which is what reading it through the
// system costs. CPU time includes the system's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/full_io.h"
#include "emulator/sparse_file.h"

namespace {

constexpr std::uint64_t kRead = 64 * 1024;
constexpr std::uint64_t kFile = 256ull << 20;
constexpr std::uint64_t kData = 8ull << 20;  // written at the start; the rest is one hole

enum What { kColdHole, kWarmHole, kData_ };
enum How { kPlainPread, kSparseRead, kExtentsOnly };

void BM_Read64KiB(benchmark::State& state) {
  const auto what = static_cast<What>(state.range(0));
  const auto how = static_cast<How>(state.range(1));
  std::string dir = (std::filesystem::temp_directory_path() / "qvemu-bench-XXXXXX").string();
  if (!::mkdtemp(dir.data())) return state.SkipWithError("no temporary folder");
  const std::string path = dir + "/media.img";
  emu::SparseFile f;
  std::string error;
  if (!f.Open(path, kFile, error)) return state.SkipWithError(error.c_str());
  std::vector<std::uint8_t> buffer(kRead, 0xA5);
  for (std::uint64_t at = 0; at < kData; at += kRead) f.Write(at, buffer.data(), buffer.size());
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::uint64_t at = what == kData_ ? 0 : kData;
  for (auto _ : state) {
    if (what == kColdHole) {
      state.PauseTiming();
      ::posix_fadvise(fd, static_cast<off_t>(at), kRead, POSIX_FADV_DONTNEED);
      state.ResumeTiming();
    }
    bool ok = true;
    if (how == kSparseRead) {
      ok = f.Read(at, buffer.data(), buffer.size());
    } else if (how == kExtentsOnly) {
      ok = f.ReadExtents(at, buffer.data(), buffer.size());
    } else {
      std::memset(buffer.data(), 0, buffer.size());
      std::size_t done = 0;
      ok = qv::ReadFullAt(fd, buffer.data(), buffer.size(), at, done);
    }
    if (!ok) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(buffer.data());
    // The warm cases read one 64 KiB again and again; the cold hole walks through the hole.
    if (what == kColdHole) at = at + kRead < kFile ? at + kRead : kData;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRead));
  ::close(fd);
  f.Close();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Read64KiB)
    ->ArgNames({"what", "how"})  // what: 0 cold hole, 1 warm hole, 2 data; how: 0 pread, 1 Read, 2 ReadExtents
    ->ArgsProduct({{kColdHole, kWarmHole, kData_}, {kPlainPread, kSparseRead, kExtentsOnly}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
