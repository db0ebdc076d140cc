/*
 * Works out where a port's volumes lie, records the layout in the port record and formats each
 * volume that has a size. Percentages from the configuration are applied to the space left after
 * the hidden area and the CD-ROM area, in 64-bit arithmetic. The record is filled before the first
 * format call, so later steps find the layout there even when a format fails. Chips outside
 * IsMultiVolume get a single volume instead of two LUNs with a public and a private part each.
 */
#include "production/edition13/finish/format_step13.h"

#include <cctype>
#include <cstdint>
#include <string>

#include "production/device/chip_ids.h"
#include "production/device/port_error_codes.h"
#include "production/edition13/format/formatter13.h"
#include "production/format/formatter.h"

namespace e13 {
namespace {

// Negative numbers become 0, because the callers calculate unsigned and a negative value would
// turn into a huge size.
std::uint64_t Decimal(const CString& text) {
  const std::int32_t v = LeadingDecimal(text.GetString());
  return v > 0 ? static_cast<std::uint64_t>(v) : 0;
}

bool IsMultiVolume(DWORD chipId) { return chipId == kChip3185_1109 || PlatformOfChip(chipId) == kPlatform3417; }

void Status(const STEP_CONTEXT& ctx, int text) {
  if (ctx.showStatus) ctx.showStatus(text);
}

}  // namespace

// The text decides only which limit applies, not the class itself. "FAT32" gives class 2 above
// 0x100000 sectors (512 MB), any other text above 0x400000 (2 GB): 1048576 sectors with "FAT32" is
// still class 1, 1048577 is class 2.
int ClassifyFat32Capacity(const char* formatType, DWORD sectors) {
  std::string upper = formatType != nullptr ? formatType : "";
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "FAT32") return sectors <= 0x100000 ? 1 : 2;
  return sectors > 0x400000 ? 2 : 1;
}

int FormatPortDisk(STEP_CONTEXT& ctx, int port, DEVICE_TOOL& tool) {
  const ::PRODUCTION_CONFIG& c = *ctx.config;
  PORT_RECORD& rec = (*ctx.ports)[port];
  if (c.FORMAT_TYPE.CompareNoCase("none") == 0) return 1;
  if (ctx.eraseGoodManually) return 1;
  if (c.preScanOnlyValue != 0) return 0;
  if (rec.nErrorCode != 0) return -2;
  Status(ctx, kStatusFormatting);

  const std::uint64_t capacity = rec.dwSectorCount;
  // Rounded down to a multiple of 8 sectors: 1003 becomes 1000.
  const std::uint64_t hidden = Decimal(c.HIDDEN) / 8 * 8;
  int result = 0;
  // Shared by all volumes. Each call that formats overwrites result, so the last one decides the
  // return value, while a failure's code stays on the port when later volumes succeed. A volume of
  // size 0 is passed over and leaves both unchanged.
  auto format = [&](const CString& label, const CString& type, std::uint64_t first, std::uint64_t size, int code) {
    if (size == 0) return;
    const int fatClass = ClassifyFat32Capacity(type.GetString(), static_cast<DWORD>(size));
    const bool ok = FormatLogicalDisk(tool, rec.szDevicePath, label.GetString(), fatClass, static_cast<DWORD>(first),
                                      static_cast<DWORD>(size), rec.nTransportMode == 1 ? 1 : 0, 0, nullptr,
                                      &kFormatRules13) == 1;
    result = ok ? 0 : 2;
    if (!ok) rec.nErrorCode = code;
  };

  if (!IsMultiVolume(rec.dwChipId)) {
    // A hidden area the drive does not have room for leaves no volume: the format fails.
    const std::uint64_t size = capacity > hidden ? capacity - hidden : 0;
    rec.dwHiddenSectors = static_cast<DWORD>(hidden);
    rec.dwVolumeStart = 0;
    rec.dwLun0Size = rec.dwLun0PublicSize = static_cast<DWORD>(size);
    rec.dwLun0PrivateStart = rec.dwLun0PrivateSize = 0;
    rec.dwLun1Start = rec.dwLun1Size = rec.dwLun1PublicSize = rec.dwLun1PrivateStart = rec.dwLun1PrivateSize = 0;
    rec.dwCdromStart = rec.dwCdromSize = 0;
    // Has to be caught here: the lambda below skips a size of 0 and the step would return 0.
    if (size == 0) {
      rec.nErrorCode = FORMAT_LUN0_ERROR;
      return 2;
    }
    format(c.LABEL, c.FORMAT_TYPE, 0, size, FORMAT_LUN0_ERROR);
    Status(ctx, kStatusFormatDone);
    return result;
  }

  const bool cdromOn = c.CDROM == "1";
  const std::uint64_t cdrom = cdromOn ? Decimal(c.CDROM_IMG_SIZE) : 0;
  const std::uint64_t share = Decimal(c.LUN0);
  // Areas that do not fit the drive leave no data space rather than wrapping around.
  const std::uint64_t data = capacity > hidden + cdrom ? capacity - hidden - cdrom : 0;
  // A share above 100 is cut to the whole data space. With 999000 data sectors, share 60 and
  // private share 25, LUN 0 gets 599400 sectors, of which 149850 are private and 449550 public,
  // and LUN 1 gets the other 399600. The products fit 64 bits, as the sector count has 32 bits and
  // the percentage 31.
  const std::uint64_t lun0Total = data * share / 100 > data ? data : data * share / 100;
  const std::uint64_t lun0Private = lun0Total * Decimal(c.LUN0_PRIVATE) / 100 > lun0Total
                                        ? lun0Total
                                        : lun0Total * Decimal(c.LUN0_PRIVATE) / 100;
  const std::uint64_t lun0Public = lun0Total - lun0Private;
  const std::uint64_t lun1Total = data - lun0Total;
  const std::uint64_t lun1Private = lun1Total * Decimal(c.LUN1_PRIVATE) / 100 > lun1Total
                                        ? lun1Total
                                        : lun1Total * Decimal(c.LUN1_PRIVATE) / 100;
  const std::uint64_t lun1Public = lun1Total - lun1Private;
  rec.dwHiddenSectors = static_cast<DWORD>(hidden);
  rec.dwLun0Share = static_cast<DWORD>(share);
  // The areas follow each other without gaps: hidden, LUN 0 public, LUN 0 private, LUN 1 public,
  // LUN 1 private, CD-ROM. Each start is the sum of the sizes before it, so a change to one size
  // must reach all the sums after it, here and in the format calls below.
  rec.dwVolumeStart = static_cast<DWORD>(hidden);
  rec.dwLun0Size = static_cast<DWORD>(lun0Total);
  rec.dwLun0PublicSize = static_cast<DWORD>(lun0Public);
  rec.dwLun0PrivateStart = static_cast<DWORD>(hidden + lun0Public);
  rec.dwLun0PrivateSize = static_cast<DWORD>(lun0Private);
  rec.dwLun1Start = static_cast<DWORD>(hidden + lun0Total);
  rec.dwLun1Size = static_cast<DWORD>(lun1Total);
  rec.dwLun1PublicSize = static_cast<DWORD>(lun1Public);
  rec.dwLun1PrivateStart = static_cast<DWORD>(hidden + lun0Total + lun1Public);
  rec.dwLun1PrivateSize = static_cast<DWORD>(lun1Private);
  rec.dwCdromStart = cdromOn ? static_cast<DWORD>(hidden + lun0Total + lun1Total) : 0;
  rec.dwCdromSize = static_cast<DWORD>(cdrom);

  format(c.LABEL, c.FORMAT_TYPE, hidden, lun0Public, FORMAT_LUN0_ERROR);
  format(c.LABEL, c.FORMAT_TYPE, hidden + lun0Public, lun0Private, FORMAT_LUN0_ERROR);
  format(c.LABEL2, c.FORMAT_TYPE2, hidden + lun0Total, lun1Public, FORMAT_LUN1_ERROR);
  format(c.LABEL2, c.FORMAT_TYPE2, hidden + lun0Total + lun1Public, lun1Private, FORMAT_LUN1_ERROR);
  Status(ctx, kStatusFormatDone);
  return result;
}

}  // namespace e13
