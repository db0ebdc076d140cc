// Single-chip commands through the platform's pass-through against an emulated single-chip drive,
// beside a 64 KB READ(10) of an emulated 2.0 drive on the same line: column read, 64 KB C3 and C4,
// block erase. The 64 KB C4 should stay within 1.5 times the READ(10).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulator/world.h"
#include "platform/dev/ntddscsi_defs.h"
#include "platform/machine/emulated_devices.h"
#include "platform/machine/machine_select.h"
#include "platform/win/files.h"
#include "singlechip/llf/llf_context.h"
#include "singlechip/port_command.h"

namespace {

// One emulated hub with the single-chip drive on its first port and the 2.0 drive on its second,
// each opened once. cmd holds the address of the member scHandle, so a copied or moved Line would
// leave the copy pointing into the old object.
struct Line {
  Line() {
    nlohmann::json sc = {{"id", "sc"}, {"chipId", "0x0502"}, {"flashPart", "QS29F1G08SLC"}};
    nlohmann::json v2 = {{"id", "v2"}, {"flashPart", "QV29F4G08SLA"}};
    nlohmann::json root = {{"hubs", {{{"name", "ROOT"}, {"ports", {{{"drive", sc}}, {{"drive", v2}}}}}}}};
    std::string error;
    world = std::shared_ptr<emu::World>(emu::World::Load(root, scope.stateDir() + "/world", error));
    // The world goes into the machine before the device paths are asked for, because those paths
    // come from that machine's devices.
    scope.emulated()->SetWorld(world);
    auto* devices = scope.emulated()->devices();
    scHandle = Open(devices->InterfacePathOf(world->hubs()[0].ports[0].drive));
    v2Handle = Open(devices->InterfacePathOf(world->hubs()[0].ports[1].drive));
    cmd.phDevice = &scHandle;
  }
  static HANDLE Open(const std::string& path) {
    return CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
  }
  platform::ScopedMachine scope;
  std::shared_ptr<emu::World> world;
  HANDLE scHandle = INVALID_HANDLE_VALUE, v2Handle = INVALID_HANDLE_VALUE;
  PORT_COMMAND_V1 cmd;
};

// Built on the first call and then shared, so what one benchmark stores on the drives is still
// there for the next. The single-chip benchmarks therefore use separate blocks: 9, 20, 30 and 40.
Line& TheLine() {
  static Line line;
  return line;
}

// Sector address of page 0 of a block with the part's 64 pages of 4 sectors.
DWORD BlockAddress(DWORD block) { return block * 64 * 4; }

void BM_ColumnRead(benchmark::State& state) {
  Line& l = TheLine();
  BYTE sector[512];
  for (auto _ : state) {
    // The column 514 is passed as a high and a low byte, 2 and 2 (2 * 256 + 2). Block 9 begins at
    // sector 9 * 256 = 2304.
    bool ok = LlfPassThrough(l.scHandle, BlockAddress(9), 1, 0xC4, 512, sector, TRUE, 3, 514 >> 8, 514 & 0xFF);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_ColumnRead);

void BM_C4_64K(benchmark::State& state) {
  Line& l = TheLine();
  std::vector<BYTE> data(65536, 0x3C);
  // Stored once before the timed loop, so the reads return written data. 65536 bytes are 128
  // sectors, half of a 256-sector block, so the transfer stays inside block 20.
  WritePhysical(l.cmd, BlockAddress(20), data.data(), 65536, 0);
  for (auto _ : state) {
    DWORD status = ReadPhysical(l.cmd, BlockAddress(20), data.data(), 65536);
    benchmark::DoNotOptimize(status);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_C4_64K);

void BM_C3_64K(benchmark::State& state) {
  Line& l = TheLine();
  std::vector<BYTE> data(65536, 0x5A);
  for (auto _ : state) {
    // NAND pages must be erased before they are programmed again, so each write starts from a
    // freshly erased block. The erase is kept out of the measured time.
    state.PauseTiming();
    LLF_CONTEXT ctx{};
    ctx.hDevice = l.scHandle;
    LlfEraseBlockAllBanks(&ctx, 30);
    state.ResumeTiming();
    DWORD status = WritePhysical(l.cmd, BlockAddress(30), data.data(), 65536, 0);
    benchmark::DoNotOptimize(status);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_C3_64K);

void BM_C5(benchmark::State& state) {
  Line& l = TheLine();
  LLF_CONTEXT ctx{};
  ctx.hDevice = l.scHandle;
  for (auto _ : state) benchmark::DoNotOptimize(LlfEraseBlockAllBanks(&ctx, 40));
}
BENCHMARK(BM_C5);

void BM_Read10_64K_OtherModel(benchmark::State& state) {
  Line& l = TheLine();
  std::vector<BYTE> data(65536, 0x3C);
  {
    // The same 64 KB written first, so that both sides read stored data.
    HANDLE h = l.v2Handle;
    PORT_COMMAND_V1 cmd;
    cmd.phDevice = &h;
    // Writes to sector 0x1000, the address that the READ(10) below asks for.
    Write10(cmd, 0x1000, data.data(), 65536);
  }
  for (auto _ : state) {
    // The block serves as both input and output of the control call, so it is rebuilt for each
    // request instead of reusing what the last reply left in it.
    BYTE block[kPassThroughBlockSize] = {};
    SCSI_PASS_THROUGH_DIRECT sptd{};
    sptd.Length = sizeof sptd;
    sptd.CdbLength = 10;
    sptd.DataIn = SCSI_IOCTL_DATA_IN;
    sptd.DataTransferLength = 65536;
    sptd.TimeOutValue = 2;
    sptd.DataBuffer = data.data();
    sptd.SenseInfoOffset = kPassThroughSenseOffset;
    // READ(10): bytes 2 to 5 hold the address 0x00001000, high byte first, and bytes 7 and 8 the
    // length of 128 sectors. 128 * 512 gives the 65536 bytes set in DataTransferLength, and the
    // two must agree.
    const BYTE cdb[10] = {0x28, 0, 0, 0, 0x10, 0, 0, 0, 128, 0};
    std::memcpy(sptd.Cdb, cdb, sizeof cdb);
    std::memcpy(block, &sptd, sizeof sptd);
    DWORD returned = 0;
    benchmark::DoNotOptimize(DeviceIoControl(l.v2Handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, block, sizeof block, block,
                                             sizeof block, &returned, nullptr));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_Read10_64K_OtherModel);

}  // namespace

BENCHMARK_MAIN();
