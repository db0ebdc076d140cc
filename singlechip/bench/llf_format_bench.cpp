// One drive formatted per engine type against an emulated single-chip drive without a timing
// model: the commands and bytes the engine sent, beside what its algorithm needs for that geometry
// (worked out below from the layout: scan reads, table pages, tags), and the host CPU per format.
// The goal is at most 1.05 times the need.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulator/drive.h"
#include "emulator/world.h"
#include "platform/machine/emulated_devices.h"
#include "platform/machine/machine_select.h"
#include "platform/win/files.h"
#include "singlechip/llf/llf_type0.h"
#include "singlechip/llf/llf_type1.h"
#include "singlechip/llf/llf_type2.h"

namespace {

struct Engine {
  int type;
  const char* part;
  int chips;
  std::vector<BYTE> head;
  // What the algorithm needs after identification (D2 onwards), for a drive without defects.
  std::uint64_t commands, bytes;
};

// Type 0, 2 chips x 2048 blocks, Z 4, F 995, B 993: D2; 4096 blocks x 2 pages x 2 marker reads;
// 3978 tags; per zone five map-page writes (stage + data); per zone page 4 sectors 1-2 and page 5
// (stage + data); two restarts and two parameter sectors.
// Type 1, 2048 blocks, 2 planes, R 40: D2; 2048 x 3 pages x 2 reads; per zone map pages 0-3, pages
// 4, 5, 6 and one defect-table page (stage + data); the hand-over of two lists (write, read,
// erase); per zone a read of page 4 and N or L tags; two map-block erases; 91 patch registers; C7.
// Type 2, 1024 blocks: D2; registers 0x7006, 0x7011, 0x7012; 1024 D5; sectors 0 and 1 (stage +
// data); two block-information records; C7.
const Engine kEngines[] = {
    {0, "QS29F2G08SLP", 2, {0xEC, 0xDA, 0x10, 0x95, 0xFF, 1, 0x08, 0x00, 11, 64, 6, 0, 0, 20, 0x21, 4, 1},
     1 + 16384 + 3978 + 4 * 10 + 4 * 4 + 4, 3978u * 512 + 4 * 9216 + 4 * 2560 + 1024},
    {1, "QS29F2G08SLP", 1, {0xEC, 0xDA, 0x10, 0x95, 0xFF, 2, 0x08, 0x00, 11, 64, 6, 0, 0, 40, 0x21, 12, 1, 0, 0},
     1 + 12288 + 2 * 2 * (4 + 3 + 1) + 6 + 2 + 1989 + 2 + 91 + 1, 16u * 2560 + 128 + 1989u * 512},
    {2, "QS29F1G08SLC", 1, {0xEC, 0xF1, 0x00, 0x95, 0xFF, 1, 0x04, 0x00, 10, 64, 6, 0, 0, 0, 0x21, 4, 1},
     1 + 3 + 1024 + 4 + 2 + 1, 6u * 512},
};

void BM_Format(benchmark::State& state) {
  const Engine& e = kEngines[state.range(0)];
  std::uint64_t commands = 0, bytes = 0;
  int failures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto scope = std::make_unique<platform::ScopedMachine>();
    nlohmann::json drive = {{"id", "f"}, {"chipId", "0x0502"}, {"flashPart", e.part}, {"flashCount", e.chips},
                            {"trace", true}};
    nlohmann::json root = {{"hubs", {{{"name", "ROOT"}, {"ports", {{{"drive", drive}}}}}}}};
    std::string error;
    auto world = std::shared_ptr<emu::World>(emu::World::Load(root, scope->stateDir() + "/world", error));
    scope->emulated()->SetWorld(world);
    emu::Drive* d = world->hubs()[0].ports[0].drive;
    HANDLE h = CreateFile(scope->emulated()->devices()->InterfacePathOf(d).c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    LLF_PARAMETER_PAGE page;
    std::memset(page.bytes, 0xFF, sizeof page.bytes);
    std::memcpy(page.bytes, e.head.data(), e.head.size());
    page.bytes[508] = 0xA5;
    page.bytes[509] = 0;
    page.bytes[510] = 0x5A;
    page.bytes[511] = static_cast<BYTE>(e.chips);
    LLF_CONTEXT ctx{};
    LlfInitContext(h, &ctx, &page, nullptr);
    d->ClearTrace();
    state.ResumeTiming();
    int result = e.type == 0 ? LlfFormatType0(&ctx) : e.type == 1 ? LlfRunFormat(&ctx) : LlfWriteSystemArea(&ctx);
    state.PauseTiming();
    if (result != 0) ++failures;
    // The engine's own commands: from the format-flag query on (identification is the ID routine's).
    auto trace = d->trace();
    bool counting = false;
    commands = bytes = 0;
    for (const auto& t : trace) {
      if (!t.cdb.empty() && t.cdb[0] == 0xD2) counting = true;
      if (!counting) continue;
      ++commands;
      if (t.direction == qv::ScsiDirection::Out) bytes += t.data.size();
    }
    LlfFreeContext(&ctx);
    CloseHandle(h);
    world.reset();
    scope.reset();
    state.ResumeTiming();
  }
  state.counters["commands"] = double(commands);
  state.counters["needed"] = double(e.commands);
  state.counters["ratio"] = double(commands) / double(e.commands);
  state.counters["bytes"] = double(bytes);
  state.counters["neededBytes"] = double(e.bytes);
  state.counters["byteRatio"] = double(bytes) / double(e.bytes);
  state.counters["failures"] = failures;
}
BENCHMARK(BM_Format)->Arg(0)->Arg(1)->Arg(2)->ArgName("type")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
