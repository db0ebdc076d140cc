// Flash-ID matching over a full set of list tables (16 files of 256 entries): a repeated match of
// the same flash costs a table scan and no reload of the detail tables; a changed flash reloads
// the detail tables of the files that hold it.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win/files.h"
#include "production/config/flash_tables.h"

namespace {

// From its 11th character on this text reads "070213A", as does the part before "_" without its
// "C"; ListFolder gives its version folder the same name.
constexpr const char* kVersion = "C070213A_F070213A";

// Builds a temporary list tree and makes its root the current directory, since the benchmarks hand
// the tables no path. It must therefore be constructed before the tables load.
struct ListFolder {
  ListFolder() {
    char pattern[] = "/tmp/qvbenchXXXXXX";
    root = mkdtemp(pattern);
    std::filesystem::path folder = root + "/FlashList/3185/4764/070213A";
    std::filesystem::create_directories(folder);
    for (int f = 0; f < 16; ++f) {
      std::ofstream out(folder / ("L" + std::to_string(f) + ".txt"));
      out << "[FLASH_LIST]\n";
      for (int e = 0; e < 256; ++e) {
        out << "PART_" << f << "_" << e;
        for (int v = 0; v < 60; ++v) {
          char hex[8];
          // The first two bytes identify the file and the entry, the rest are their own position.
          // Entry 200 of file 15 reads "PART_15_200 1F C8 02 03 04" and so on up to 3B.
          std::snprintf(hex, sizeof hex, " %02X", v == 0 ? 0x10 + f : v == 1 ? e : v);
          out << hex;
        }
        out << "\n";
      }
      out << "[SD_CID]\n01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10\n";
    }
    char previous[MAX_PATH] = {};
    GetCurrentDirectory(sizeof previous, previous);
    old = previous;
    SetCurrentDirectory(root.c_str());
  }
  ~ListFolder() {
    // Leaves the tree before deleting it, because a directory in use as the current one may not be
    // removable.
    SetCurrentDirectory(old.c_str());
    std::filesystem::remove_all(root);
  }
  std::string root, old;
};

void BM_LoadFlashListIndex(benchmark::State& state) {
  ListFolder folder;
  FlashListTables tables;
  for (auto _ : state) {
    tables.LoadFlashListIndex(kVersion, "QV4764");
    benchmark::DoNotOptimize(tables.listFileCount);
  }
}
BENCHMARK(BM_LoadFlashListIndex)->Unit(benchmark::kMillisecond);

void BM_MatchSameFlash(benchmark::State& state) {
  ListFolder folder;
  FlashListTables tables;
  tables.LoadFlashListIndex(kVersion, "QV4764");
  PORT_TABLE ports;
  // This untimed match takes the first load of the detail tables out of the measurement. Its ID 1F
  // C8 02 03 04 is entry 200 of L15.txt, the last file written.
  tables.MatchFlashId(0x1F, 200, 2, 3, 4, ports[1], "PART_15_200", kVersion, "QV4764");
  for (auto _ : state) {
    bool found = tables.MatchFlashId(0x1F, 200, 2, 3, 4, ports[1], "PART_15_200", kVersion, "QV4764");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_MatchSameFlash)->Unit(benchmark::kMicrosecond);

void BM_MatchChangingFlash(benchmark::State& state) {
  ListFolder folder;
  FlashListTables tables;
  tables.LoadFlashListIndex(kVersion, "QV4764");
  PORT_TABLE ports;
  int n = 0;
  for (auto _ : state) {
    // Steps through entries 0 to 255 of file 15 and wraps, so two successive iterations never ask
    // for the same ID. The part name stays fixed; only the second ID byte changes.
    const uint8_t entry = static_cast<uint8_t>(n++ % 256);
    bool found = tables.MatchFlashId(0x1F, entry, 2, 3, 4, ports[1], "PART_15_0", kVersion, "QV4764");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_MatchChangingFlash)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
