// Listing two trees for the folder synchronisation against a plain walk of both trees through the
// same file calls (FindFirstFile / FindNextFile, recursively, nothing else). Each tree holds 10,000
// entries (100 folders of 99 files plus the folders), half of the files on both sides. Goal: the
// list dialog ready within 1.5 times the plain walk; the counter "x_walk" is the median over the
// iterations of the list's time over the walk's in that iteration (a busy machine moves single
// iterations a lot), "x_walk_sum" the same over all iterations' sums.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/host_fs.h"
#include "platform/machine/machine_select.h"
#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "platform/win/files.h"
#include "qelpad/res/resources.h"
#include "qelpad/sync_list_dlg.h"

namespace {

constexpr int kFolders = 100, kFilesPerFolder = 99;

void MakeTree(const std::filesystem::path& root, bool host) {
  for (int f = 0; f < kFolders; ++f) {
    const auto folder = root / ("folder" + std::to_string(f));
    std::filesystem::create_directories(folder);
    for (int i = 0; i < kFilesPerFolder; ++i) {
      // Even files on both sides; odd ones on one side only.
      const bool shared = i % 2 == 0;
      std::ofstream(folder / ((shared || host ? "file" : "drive") + std::to_string(i) + ".txt")) << i;
    }
  }
}

long PlainWalk(const std::string& folder) {
  long n = 0;
  WIN32_FIND_DATA found{};
  HANDLE h = FindFirstFile((folder + "\\*.*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return 0;
  do {
    if (found.cFileName[0] == '.') continue;
    ++n;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) n += PlainWalk(folder + "\\" + found.cFileName);
  } while (FindNextFile(h, &found));
  FindClose(h);
  return n;
}

void BM_ListTwoTrees(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  platform::ScopedMachine scope;
  const std::filesystem::path base = std::filesystem::path(scope.stateDir()) / "bench";
  MakeTree(base / "host", true);
  MakeTree(base / "drive", false);
  scope.machine().MountDrive('P', std::make_shared<platform::HostFolderFs>((base / "host").string()));
  scope.machine().MountDrive('Q', std::make_shared<platform::HostFolderFs>((base / "drive").string()));
  platform::ui::EnsureApplication();
  RegisterUtilityResources();
  Clock::duration listing{}, walk{};
  std::vector<double> ratios;
  int rows = 0;
  for (auto _ : state) {
    Clock::time_point start, shown;
    platform::ui::WhenDialogShown(188, [&](CWnd* w) {
      shown = Clock::now();
      rows = static_cast<CListCtrl*>(w->GetDlgItem(1062))->GetItemCount();
      static_cast<CDialog*>(w)->EndDialog(IDCANCEL);
    });
    CSyncListDlg dlg;
    dlg.SetPaths("P:\\", "Q:\\");
    start = Clock::now();
    dlg.DoModal();
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(PlainWalk("P:") + PlainWalk("Q:"));
    const auto walked = Clock::now() - t0;
    walk += walked;
    listing += shown - start;
    ratios.push_back(std::chrono::duration<double>(shown - start).count() / std::chrono::duration<double>(walked).count());
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["rows"] = rows;
  state.counters["x_walk"] = ratios.size() % 2 ? ratios[ratios.size() / 2]
                                                : (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2;
  state.counters["x_walk_sum"] =
      std::chrono::duration<double>(listing).count() / std::chrono::duration<double>(walk).count();
}

BENCHMARK(BM_ListTwoTrees)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

BENCHMARK_MAIN();
