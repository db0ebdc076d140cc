// 64 KiB READ(10) and WRITE(10) in the direct pass-through form, through CreateFile and
// DeviceIoControl into an in-memory drive, against a plain memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/dev/device_registry.h"
#include "testing/doubles/memory_scsi_device.h"
#include "platform/dev/ntddscsi_defs.h"
#include "platform/machine/machine_select.h"
#include "platform/win/files.h"

namespace {

// Must stay a multiple of 512 and below 128 KiB, because Transfer puts the sector count into the
// single byte Cdb[8].
constexpr DWORD kBytes = 64 * 1024;
constexpr const char* kPath = "\\\\?\\usbstor#disk&ven_qv#bench#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

struct DirectBlock {
  SCSI_PASS_THROUGH_DIRECT spt;
  UCHAR sense[32];
};

// Registers the in-memory drive and installs the namespace before CreateFile, which has to find
// kPath there. The destructor body runs before the members go, so the handle is closed while
// scope_ still exists.
class Drive {
 public:
  Drive() {
    auto registry = std::make_shared<platform::DeviceRegistry>();
    registry->AddScsiDevice(kPath, std::make_shared<platform::MemoryScsiDevice>(4096));
    scope_.machine().SetDeviceNamespace(registry);
    handle_ = CreateFile(kPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  }
  ~Drive() { CloseHandle(handle_); }
  HANDLE handle() const { return handle_; }

 private:
  platform::ScopedMachine scope_;
  HANDLE handle_;
};

// Succeeds only when the call itself worked and the drive answered with status 0. The same block
// is passed as input and output, so the status is read from b afterwards.
bool Transfer(HANDLE h, BYTE opcode, BYTE* buffer) {
  DirectBlock b{};
  b.spt.Length = 44;
  b.spt.CdbLength = 10;
  // 0x28 is READ(10); any other opcode is sent as data out, which suits the 0x2A of the write
  // benchmark.
  b.spt.DataIn = opcode == 0x28 ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
  b.spt.DataTransferLength = kBytes;
  b.spt.TimeOutValue = 6;
  b.spt.DataBuffer = buffer;
  b.spt.SenseInfoOffset = 48;
  b.spt.Cdb[0] = opcode;
  // Bytes 2 to 5 hold the LBA with the high byte first, so setting byte 5 alone gives LBA 64.
  b.spt.Cdb[5] = 64;                                     // LBA
  // 65536 / 512 = 128 sectors, the low byte of the 16-bit count in bytes 7 and 8.
  b.spt.Cdb[8] = static_cast<UCHAR>(kBytes / 512);       // sectors
  DWORD returned = 0;
  return DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, &b, sizeof b, &b, sizeof b, &returned, nullptr) &&
         b.spt.ScsiStatus == 0;
}

void BM_Memcpy64K(benchmark::State& state) {
  std::vector<BYTE> from(kBytes, 0x5A), to(kBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kBytes);
    // Without this and the clobber below, the compiler could drop a copy whose result nobody
    // reads.
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_Memcpy64K);

void BM_DirectRead10_64K(benchmark::State& state) {
  // Set up before the loop, so the timing covers the transfers and not the opening of the drive.
  Drive drive;
  std::vector<BYTE> buffer(kBytes);
  for (auto _ : state) {
    if (!Transfer(drive.handle(), 0x28, buffer.data())) state.SkipWithError("READ(10) failed");
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_DirectRead10_64K);

void BM_DirectWrite10_64K(benchmark::State& state) {
  Drive drive;
  std::vector<BYTE> buffer(kBytes, 0xA5);
  for (auto _ : state) {
    if (!Transfer(drive.handle(), 0x2A, buffer.data())) state.SkipWithError("WRITE(10) failed");
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_DirectWrite10_64K);

}  // namespace

BENCHMARK_MAIN();
