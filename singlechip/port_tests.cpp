/*
 * Tests a port in two ways: raw sector writes to the drive, and a file on its volume that is
 * written, read back and compared. Both go through one range routine that works in pieces and
 * stops at the first failure. Pattern 0 depends only on the sector number, so the expected data is
 * generated again instead of being kept. With the "File Copy" type the raw test overwrites the
 * start of the drive, so the volume has to be formatted before the file test can use it.
 */
#include "singlechip/port_tests.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/win/crt_rand.h"
#include "platform/win/files.h"
#include "singlechip/mp_tool_dlg.h"
#include "singlechip/port_error_codes.h"

namespace {

constexpr DWORD kSector = 512;
// 128 sectors of 512 bytes make 65536 bytes, the size of each buffer in RangeWriteTest.
constexpr DWORD kPiece = 128;  // sectors per transfer
// A FAT file stays below 4 GiB: the test file's last sector index.
constexpr std::uint64_t kFatFileLastSector = 0xFFFFFFFFull / kSector - 1;

bool SeekTo(HANDLE file, std::uint64_t offset) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != FALSE;
}

}  // namespace

void FillPattern(int pattern, DWORD sectorCount, BYTE* buffer, std::uint64_t firstSector) {
  const std::size_t bytes = std::size_t{sectorCount} * kSector;
  if (pattern == 1) {
    std::memset(buffer, 0xFF, bytes);
    return;
  }
  // Every value other than 0 and 1 gives zeros, not just 2.
  if (pattern != 0) {
    std::memset(buffer, 0x00, bytes);
    return;
  }
  for (DWORD s = 0; s < sectorCount; ++s) {
    // Seeding per sector, not per buffer, makes the data independent of how a range is split into
    // pieces. The seed keeps the low 32 bits of the sector number.
    srand(static_cast<unsigned>(firstSector + s));
    BYTE* sector = buffer + std::size_t{s} * kSector;
    for (DWORD i = 0; i < kSector; ++i) sector[i] = static_cast<BYTE>(rand());
  }
}

// Both ends of the range are included, and a last sector below the first transfers nothing and
// returns clear flags. Mode 1 needs cmd, modes 2 and 3 need an open file.
RANGE_TEST_FLAGS RangeWriteTest(std::uint64_t firstSector, std::uint64_t lastSector, int mode, int pattern,
                                PORT_COMMAND_V1* cmd, HANDLE file) {
  RANGE_TEST_FLAGS flags;
  std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[kPiece * kSector]);
  std::unique_ptr<BYTE[]> expected(mode == 3 ? new (std::nothrow) BYTE[kPiece * kSector] : nullptr);
  if (!data || (mode == 3 && !expected)) {
    flags.writeFailed = true;
    return flags;
  }
  for (std::uint64_t at = firstSector; at <= lastSector;) {
    // The last piece may be short: sectors 0 to 199 go as 128 and then 72.
    const auto n = static_cast<DWORD>(std::min<std::uint64_t>(kPiece, lastSector - at + 1));
    const DWORD bytes = n * kSector;
    if (mode == 1) {
      FillPattern(pattern, n, data.get(), at);
      // The sector number is checked before the cast, since WRITE(10) carries a 32-bit address and
      // a larger one would wrap to the wrong place.
      if (!cmd || at > 0xFFFFFFFFull || Write10(*cmd, static_cast<DWORD>(at), data.get(), bytes) != 0) {
        flags.writeFailed = true;
        return flags;
      }
    } else if (mode == 2) {
      FillPattern(pattern, n, data.get(), at);
      DWORD done = 0;
      if (!SeekTo(file, at * kSector) || !WriteFile(file, data.get(), bytes, &done, nullptr) || done != bytes) {
        flags.writeFailed = true;
        return flags;
      }
    } else if (mode == 3) {
      DWORD done = 0;
      if (!SeekTo(file, at * kSector) || !ReadFile(file, data.get(), bytes, &done, nullptr) || done != bytes) {
        flags.writeFailed = true;
        return flags;
      }
      // The comparison uses pattern 0 whatever the pattern argument says, so the file must have
      // been written with pattern 0.
      FillPattern(0, n, expected.get(), at);
      for (DWORD s = 0; s < n; ++s)
        if (std::memcmp(data.get() + std::size_t{s} * kSector, expected.get() + std::size_t{s} * kSector, kSector)) {
          flags.compareFailed = true;
          return flags;
        }
    }
    at += n;
  }
  return flags;
}

// Null or text without a leading number gives 0, "50%" gives 50 and "150" gives 100.
int RwTestPercent(const char* text) {
  const long value = std::strtol(text ? text : "", nullptr, 10);
  return static_cast<int>(std::clamp(value, 0L, 100L));
}

// A declined test changes rwResult but not errorCode. Success writes neither, so rwResult keeps
// its earlier value.
int ReadWriteTest(CMpToolV1Dlg& dlg, int port) {
  PORT_RECORD_V1& r = dlg.ports[port];
  if (g_stopRequested || dlg.config.preScanOnly) {
    r.rwResult = -1;
    return -1;
  }
  if (r.errorCode != 0) {
    r.rwResult = -2;
    return -2;
  }
  if (!dlg.EnsurePortOpen(port)) {
    r.errorCode = kPortReopenFailed;
    r.rwResult = -3;
    return -1;
  }
  PORT_COMMAND_V1 cmd;
  cmd.phDevice = &r.handle;
  DWORD last = 0xFFFFFFFFu;
  bool ok = ReadCapacity(cmd, &last) == 0 && last != 0xFFFFFFFFu;
  if (ok) {
    // The product is formed in 64 bits before dividing. A last sector of 50 at 1 percent gives 0,
    // which selects the edge ranges below.
    const std::uint64_t n = std::uint64_t{last} * static_cast<std::uint64_t>(RwTestPercent(dlg.config.rwTestPercent.c_str())) / 100;
    const std::string& type = dlg.config.rwTestType;
    if (type == "File Copy" || n == 0) {
      // The first and last 512 sectors; a drive smaller than that cannot take the test.
      ok = last >= 511;
      // With last at 1023 the tail is sectors 512 to 1023. Below 511 the subtraction wraps, but ok
      // is already false and the loop ends before using it.
      const std::uint64_t tail = std::uint64_t{last} - 511;
      // Order matters: the tail's final write is zeros, while the start is left holding pattern 0.
      const struct {
        std::uint64_t first;
        int pattern;
      } writes[] = {{0, 0}, {tail, 0}, {0, 0}, {tail, 0}, {tail, 2}};
      for (const auto& w : writes) {
        if (!ok) break;
        RANGE_TEST_FLAGS f = RangeWriteTest(w.first, w.first + 511, 1, w.pattern, &cmd, nullptr);
        ok = !f.writeFailed && !f.compareFailed;
      }
    } else if (type == "Quick Test") {
      for (int pass = 0; pass < 2 && ok; ++pass) {
        // The range includes sector n, so 100 percent reaches the drive's last sector.
        RANGE_TEST_FLAGS f = RangeWriteTest(0, n, 1, 0, &cmd, nullptr);
        ok = !f.writeFailed && !f.compareFailed;
      }
    }
  }
  if (!ok) {
    r.rwResult = -4;
    r.errorCode = kPortWriteTestFailed;
    return -1;
  }
  return 0;
}

int FileCopyTest(CMpToolV1Dlg& dlg, int port) {
  PORT_RECORD_V1& r = dlg.ports[port];
  if (g_stopRequested || dlg.config.preScanOnly || dlg.config.rwTestType != "File Copy") {
    r.fileCopyResult = -1;
    return -1;
  }
  if (r.errorCode != 0) {
    r.fileCopyResult = -2;
    return -2;
  }
  if (!dlg.EnsurePortOpen(port)) {
    r.errorCode = kPortReopenFailed;
    r.fileCopyResult = -3;
    return -1;
  }
  // Skips a four-character device prefix: "\\.\F:" becomes "F:".
  const std::string drive = std::strlen(r.devicePath) > 4 ? std::string(r.devicePath + 4) : std::string();
  ULARGE_INTEGER freeBytes{};
  // A failed query counts as no free space, so the file is created and deleted without any
  // transfer.
  if (!GetDiskFreeSpaceEx((drive + "\\").c_str(), &freeBytes, nullptr, nullptr)) freeBytes.QuadPart = 0;
  const std::string name = drive + "\\MyFile.DAT";
  HANDLE file = CreateFile(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    r.errorCode = kPortFileTestFailed;
    r.fileCopyResult = -4;
    return -1;
  }
  const std::uint64_t sectors = freeBytes.QuadPart / kSector;
  bool transferFailed = false, compareFailed = false;
  // The bound keeps the subtraction from wrapping. With 1000 free sectors, last is 743, so 744 are
  // written and 256 stay free. The cap of 8388606 keeps the file 512 bytes short of 4 GiB.
  if (sectors >= 257) {
    const std::uint64_t last = std::min(sectors - 257, kFatFileLastSector);
    RANGE_TEST_FLAGS f = RangeWriteTest(0, last, 2, 0, nullptr, file);
    transferFailed = f.writeFailed;
    if (!transferFailed) {
      f = RangeWriteTest(0, last, 3, 0, nullptr, file);
      transferFailed = f.writeFailed;
      compareFailed = f.compareFailed;
    }
  }
  // The handle does not share delete access, so it must be closed before DeleteFile can succeed.
  // Both calls run whether or not the transfer worked.
  CloseHandle(file);
  DeleteFile(name.c_str());
  if (compareFailed) {
    r.rwResult = -4;
    r.errorCode = kPortFileTestFailed;
    return -1;
  }
  if (transferFailed) {
    r.fileCopyResult = -4;
    r.errorCode = kPortFileTestFailed;
    return -1;
  }
  return 0;
}
