/*
 * Checks a range of sectors by generating a pattern for each chunk and writing it to the drive or
 * file, or comparing it with what is read back. One loop serves the four pass kinds through shared
 * helpers for filling, file transfer and progress. Failures are collected while the loop runs and
 * reduced to a single result after it, which a separate function turns into a port's error codes.
 * A write pass has to precede a comparing pass with the same range and pattern mode.
 */
#include "production/device/rw_test_pass.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "production/device/port_error_codes.h"

namespace {

constexpr DWORD kSpareBytes = 20;

// Running out of memory gives a null pointer rather than an exception, so the caller must test it.
// The bytes start uninitialised.
std::unique_ptr<BYTE[]> Allocate(std::size_t bytes) { return std::unique_ptr<BYTE[]>(new (std::nothrow) BYTE[bytes]); }

bool Stopped(const RW_TEST_PASS_CONTEXT& c) { return c.stopRequest && c.stopRequest->load() != 0; }

// Seeks the test file to the chunk and moves n sectors; false on any file error or short read.
bool FileTransfer(CFile& file, DWORD lba, DWORD n, BYTE* buffer, bool write) {
  const UINT bytes = n * kSectorSize;
  try {
    // The file size is a power of two, so the mask works as a modulo: LBA 0x400005 lands on sector
    // 5, byte 2560.
    file.Seek(static_cast<LONGLONG>(lba & (kTestFileSectors - 1)) * kSectorSize, CFile::begin);
    if (write) {
      file.Write(buffer, bytes);
      return true;
    }
    // At the end of the file Read returns a smaller count without throwing, so the count has to be
    // compared.
    return file.Read(buffer, bytes) == bytes;
  } catch (const CFileException&) {
    return false;
  }
}

}  // namespace

int RunRwTestPass(DWORD firstLba, DWORD lastLba, int passKind, int patternMode, CVendorCmd* cmd, CFile* file,
                  RW_TEST_PASS_CONTEXT& context) {
  const bool onFile = passKind == kPassFileReadCompare || (passKind == kPassCompareAll && !cmd);
  if (passKind < kPassReadCompare || passKind > kPassFileReadCompare) return kPassReadFailed;
  if (onFile ? file == nullptr : cmd == nullptr) return onFile ? kPassFileFailed : kPassReadFailed;
  if (Stopped(context)) return kPassStopped;
  // Widened before subtracting, because 0 to 0xFFFFFFFF would wrap to 0 in 32 bits. A last LBA
  // below the first counts as an empty range and passes.
  long long remaining = static_cast<long long>(lastLba) - firstLba + 1;
  if (remaining <= 0) return kPassOk;

  const long long steps = (remaining + kPassChunkSectors) / kPassChunkSectors;
  const std::size_t bufferBytes =
      remaining > kPassChunkSectors ? kPassChunkSectors * kSectorSize : std::size_t(remaining) * kSectorSize;
  auto data = Allocate(bufferBytes + kSpareBytes);
  std::unique_ptr<BYTE[]> expected;
  if (passKind != kPassWrite) expected = Allocate(bufferBytes + kSpareBytes);
  if (!data || (passKind != kPassWrite && !expected)) return kPassReadFailed;

  const BYTE pattern = static_cast<BYTE>(patternMode);
  // The port is dereferenced only when fillSectors is null, so it must be set in that case.
  auto fill = [&](BYTE* buffer, DWORD lba, DWORD n) {
    if (context.fillSectors) return context.fillSectors(lba, n, buffer, patternMode, context.pattern.testPattern);
    FillTestPattern(lba, static_cast<WORD>(n), buffer, pattern, *context.port, context.pattern);
  };
  long long chunk = 0, stage = 0;
  // Progress in sevenths of the pass from `base`.
  auto progress = [&](int base) {
    ++chunk;
    // Integer division, drawn only when the value changes. 300 sectors give 3 steps, so the chunks
    // draw base + 2, base + 4 and base + 7.
    const long long now = chunk * 7 / steps;
    if (now != stage) {
      stage = now;
      if (context.drawProgress) context.drawProgress(base + static_cast<int>(stage));
    }
  };

  int result = kPassOk;
  bool differed = false, fileFailed = false;
  DWORD lba = firstLba;
  do {
    if (Stopped(context)) {
      result = kPassStopped;
      break;
    }
    const DWORD n = static_cast<DWORD>(std::min<long long>(kPassChunkSectors, remaining));
    const std::size_t bytes = std::size_t(n) * kSectorSize;
    bool end = false;
    switch (passKind) {
      case kPassWrite:
        progress(60);
        fill(data.get(), lba, n);
        if (WriteSectors(lba, static_cast<WORD>(n), data.get(), *cmd) != CVendorCmd::kStatusOk) {
          result = kPassWriteFailed;
          end = true;
        }
        break;
      case kPassReadCompare: {
        const int status = ReadSectors(lba, static_cast<WORD>(n), data.get(), *cmd);
        progress(67);
        if (status != CVendorCmd::kStatusOk) {
          result = kPassReadFailed;
          end = true;
          break;
        }
        fill(expected.get(), lba, n);
        // Setting end does not leave the switch, so the clearing below still runs on a chunk that
        // differed.
        if (std::memcmp(data.get(), expected.get(), bytes) != 0) differed = end = true;
        if (context.clearAfterCompare) {
          std::memset(expected.get(), 0, bytes);
          if (WriteSectors(lba, static_cast<WORD>(n), expected.get(), *cmd) != CVendorCmd::kStatusOk) {
            result = kPassClearFailed;
            end = true;
          }
        }
        break;
      }
      case kPassCompareAll:
        if (cmd) {
          if (ReadSectors(lba, static_cast<WORD>(n), data.get(), *cmd) != CVendorCmd::kStatusOk) {
            result = kPassReadFailed;
            break;  // nothing read to compare; the next chunks still are
          }
          fill(expected.get(), lba, n);
          if (std::memcmp(data.get(), expected.get(), bytes) != 0) differed = true;
        } else {
          fill(data.get(), lba, n);
          if (!FileTransfer(*file, lba, n, data.get(), true)) fileFailed = end = true;
        }
        break;
      case kPassFileReadCompare:
        if (!FileTransfer(*file, lba, n, data.get(), false)) {
          fileFailed = end = true;
          break;
        }
        fill(expected.get(), lba, n);
        if (std::memcmp(data.get(), expected.get(), bytes) != 0) differed = end = true;
        break;
    }
    if (end) break;
    remaining -= n;
    lba += n;
  } while (remaining > 0);

  // A result code outranks the flags: a stop, a read failure or a failed clear hides a difference
  // found earlier.
  if (result != kPassOk) return result;
  if (differed) return kPassDataDiffered;
  if (fileFailed) return kPassFileFailed;
  return kPassOk;
}

int MapRwTestResult(int passResult, int& errorCode, int& secondaryCode) {
  // Success leaves both codes untouched, so an error stored before the pass survives it.
  switch (passResult) {
    case kPassWriteFailed: errorCode = READ_WRITE_TEST_ERROR, secondaryCode = 1; break;
    case kPassReadFailed: errorCode = READ_WRITE_TEST_ERROR, secondaryCode = 2; break;
    case kPassDataDiffered: errorCode = READ_WRITE_TEST_ERROR, secondaryCode = 3; break;
    case kPassFileFailed: errorCode = READ_WRITE_TEST_ERROR, secondaryCode = 4; break;
    case kPassStopped: errorCode = USER_STOP_ERROR; break;
    case kPassClearFailed: secondaryCode = 5; break;
    default: break;
  }
  return passResult;
}
