// Edition 1.3's flash list folders and match.
#include "production/edition13/config/flash_rule13.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "production/config/code_bank.h"

namespace e13 {
namespace {

// Returns factor times 2 to the exponent: factor 512 with exponent 2 gives 2048, and factor 1 with
// exponent -1 gives 0.5, cut to 0.
int32_t Pow2Times(int32_t exponent, double factor) {
  const double v = std::ldexp(factor, std::clamp(exponent, -64, 64));
  // The limit is tested before the cast because converting a double outside the int32_t range is
  // undefined; 512 with exponent 22 is 2^31 and becomes INT32_MAX.
  return v >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(v);
}

}  // namespace

std::string FlashListRule13::Folder(const std::string& t, const std::string& version) const {
  const char* folder = "FlashList/3185/4769/";
  // QV4752 may stand anywhere in the type, the other names only at its start; the first match
  // wins.
  if (t.rfind("QV4769", 0) == 0) folder = "FlashList/3185/4769/";
  else if (t.rfind("QV4764", 0) == 0) folder = "FlashList/3185/4764/";
  else if (t.find("QV4752") != std::string::npos) folder = "FlashList/3417/4752/";
  else if (t.rfind("QV4739", 0) == 0) folder = "FlashList/3417/4752/";
  return folder + prodcfg::FlashListVersion(version);
}

void FlashListRule13::BeginMatch(PORT_RECORD& port) const {
  port.nMatchedEntryIndex = -1;
  port.nFlagWord = 0;
}

void FlashListRule13::TakeGeometry(PORT_RECORD& port, const int32_t* v) const {
  port.nFlagWord = v[14];
  // The dual-mode bit makes the second channel present; the flag itself stays 0 or 1.
  if (port.nWordMode == 0) port.nWordMode = (v[14] & 0x40) ? 1 : 0;
  // Widened before the addition so that INT32_MAX + 1 cannot overflow; 3 gives 1024.
  port.nBlocksPerChip = static_cast<int32_t>((static_cast<int64_t>(v[6]) + 1) * 256);
  port.nPagesPerBlock = Pow2Times(v[9], 1.0);
  port.nValue26Factor = Pow2Times(v[26], 1.0);
  port.nBytesPerPage = Pow2Times(v[7], 512.0);
}

}  // namespace e13
