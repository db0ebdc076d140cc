#include "production/device/sector_access.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/byte_order.h"
#include "platform/win/crt_rand.h"

int ReadSectors(DWORD lba, WORD sectorCount, BYTE* buffer, CVendorCmd& cmd) {
  return cmd.Read10(lba, buffer, static_cast<DWORD>(sectorCount) * kSectorSize);
}

int WriteSectors(DWORD lba, WORD sectorCount, BYTE* buffer, CVendorCmd& cmd) {
  return cmd.Write10(lba, buffer, static_cast<DWORD>(sectorCount) * kSectorSize);
}

namespace {

constexpr DWORD kRandomBytesPerSector = 504;  // bytes 4 to 507
constexpr DWORD kMaxSectors = 0xFFFF;        // the sector count is 16-bit

// The generator after srand(1): sector i of every pattern-0 fill gets the same 504 values, so they
// are drawn once and kept. They are drawn as far as the longest fill so far needs: a test pass fills
// a chunk at a time and should not pay for 64K sectors of values first.
class PatternZeroBytes {
 public:
  const BYTE* For(DWORD sectors) {
    const std::size_t need = std::size_t(sectors) * kRandomBytesPerSector;
    std::lock_guard lock(mutex_);
    if (!bytes_) bytes_ = std::make_unique_for_overwrite<BYTE[]>(std::size_t(kMaxSectors) * kRandomBytesPerSector);
    for (; drawn_ < need; ++drawn_) {
      state_ = state_ * 214013u + 2531011u;
      bytes_[drawn_] = static_cast<BYTE>(state_ >> 16);
    }
    return bytes_.get();
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<BYTE[]> bytes_;
  std::size_t drawn_ = 0;
  unsigned state_ = 1;
};

const BYTE* PatternZeroFor(DWORD sectors) {
  static PatternZeroBytes bytes;
  return bytes.For(sectors);
}

// The generator's state after `calls` draws from `seed`: the affine step raised to that power.
unsigned RandStateAfter(unsigned seed, unsigned long long calls) {
  unsigned mul = 1, add = 0;          // accumulated step
  unsigned stepMul = 214013u, stepAdd = 2531011u;
  while (calls) {
    if (calls & 1) {
      mul = mul * stepMul;
      add = add * stepMul + stepAdd;
    }
    stepAdd = stepAdd * stepMul + stepAdd;
    stepMul = stepMul * stepMul;
    calls >>= 1;
  }
  return seed * mul + add;
}


void FillNumberedRandom(DWORD firstLba, WORD sectorCount, BYTE* buffer, TEST_PATTERN_CONTEXT& context) {
  const BYTE* random = PatternZeroFor(sectorCount);
  if (context.patternLock) context.patternLock->Lock();
  DWORD local = 0;
  DWORD& counter = context.sectorCounter ? *context.sectorCounter : local;
  counter = 0;
  for (DWORD i = 0; i < sectorCount; ++i) {
    BYTE* sector = buffer + std::size_t(i) * kSectorSize;
    qv::PutLe32(sector, firstLba + i);
    std::memcpy(sector + 4, random + std::size_t(i) * kRandomBytesPerSector, kRandomBytesPerSector);
    qv::PutLe32(sector + 508, counter);
    ++counter;
  }
  // The generator is left where the draws one by one would have left it.
  srand(RandStateAfter(1, static_cast<unsigned long long>(sectorCount) * kRandomBytesPerSector));
  if (context.patternLock) context.patternLock->Unlock();
}

// 2^e as a whole number, saturating far beyond any flash.
unsigned long long Pow2(unsigned e) { return e >= 48 ? (1ull << 48) : (1ull << e); }

unsigned long long Truncate(double v) {
  constexpr double kCap = 9.0e18;
  return v >= kCap ? static_cast<unsigned long long>(kCap) : static_cast<unsigned long long>(v);
}

bool MarkedUnit(unsigned long long block, unsigned long long unit) {
  if (block % 2 == 0) return unit >= 3 && (unit - 3) % 4 == 0;
  return unit >= 1 && (unit - 1) % 4 == 0;
}

bool MarkedAt(unsigned long long lba, const CHECKERBOARD_GEOMETRY& g) {
  const unsigned long long blockSectors = g.unitSectors * g.unitsPerBlock;
  return MarkedUnit(lba / blockSectors, (lba % blockSectors) / g.unitSectors);
}

}  // namespace

CHECKERBOARD_GEOMETRY CheckerboardGeometry(const PORT_RECORD& port) {
  const BYTE* r = port.FlashParamBlock;
  const double unit = std::ldexp(1.0, r[2]) * (port.nWordMode + 1.0) * (r[19] + 1.0) * (r[21] + 1.0) *
                      std::ldexp(1.0, r[22]);
  CHECKERBOARD_GEOMETRY g;
  g.unitSectors = Truncate(unit);
  if (g.unitSectors == 0) g.unitSectors = 1;
  g.unitsPerBlock = Pow2(r[4]);
  // Keeps block = unit x units inside 64 bits.
  while (g.unitsPerBlock > 1 && g.unitSectors > (1ull << 62) / g.unitsPerBlock) g.unitsPerBlock >>= 1;
  return g;
}

void FillTestPattern(DWORD firstLba, WORD sectorCount, BYTE* buffer, BYTE pattern, const PORT_RECORD& port,
                     TEST_PATTERN_CONTEXT& context) {
  const std::size_t bytes = std::size_t(sectorCount) * kSectorSize;
  switch (pattern) {
    case 0:
      FillNumberedRandom(firstLba, sectorCount, buffer, context);
      break;
    case 1:
      std::memset(buffer, 0xFF, bytes);
      break;
    case 2:
      std::memset(buffer, 0x00, bytes);
      break;
    case 3:
      if (!context.testPattern) break;
      for (DWORD i = 0; i < sectorCount; ++i)
        std::memcpy(buffer + std::size_t(i) * kSectorSize,
                    context.testPattern + std::size_t((firstLba + i) % kTestPatternSectors) * kSectorSize,
                    kSectorSize);
      break;
    case 4: {
      const CHECKERBOARD_GEOMETRY g = CheckerboardGeometry(port);
      // Unit by unit; the last unit is cut at the end of the buffer.
      for (unsigned long long done = 0; done < sectorCount; done += g.unitSectors) {
        const unsigned long long n = std::min<unsigned long long>(g.unitSectors, sectorCount - done);
        const DWORD lba = static_cast<DWORD>(firstLba + done);
        std::memset(buffer + done * kSectorSize, MarkedAt(lba, g) ? 0xFF : 0x00, n * kSectorSize);
      }
      break;
    }
    case 5:
      std::memset(buffer, MarkedAt(firstLba, CheckerboardGeometry(port)) ? 0x00 : 0xFF, bytes);
      break;
    default:
      break;
  }
}
