// The port worker's format step: lays out the drive's LUNs and formats each volume.
#include "production/step/format_step.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "production/device/port_error_codes.h"
#include "production/device/topology.h"
#include "production/device/port_open.h"
#include "production/format/formatter.h"

namespace {

constexpr DWORD kFat16BelowSectors = 0x400000;      // 2 GiB
constexpr DWORD kFat32AboveSectors = 0x100000;      // 512 MiB
constexpr int kFormatResultDone = 0;
constexpr int kFormatResultFailed = 2;
constexpr int kFormatResultPreScanOnly = -1;
constexpr int kFormatResultEarlierError = -2;

// Negative numbers become 0 before the conversion; as an unsigned value, -1 would turn into an
// enormous sector count.
std::uint64_t Unsigned(const CString& text) {
  return static_cast<std::uint64_t>(std::max<std::int32_t>(0, LeadingDecimal(text.GetString())));
}
// The cap keeps a share from exceeding the area it is taken from, so the subtractions in
// ComputeLunLayout cannot wrap.
std::uint64_t Percent(const CString& text) { return std::min<std::uint64_t>(100, Unsigned(text)); }

enum class FormatChoice { Auto, Fat16, Fat32 };
FormatChoice Choice(const CString& text) {
  if (text == "FAT32") return FormatChoice::Fat32;
  if (text == "FAT16") return FormatChoice::Fat16;
  return FormatChoice::Auto;  // "Auto", the option text and anything else
}

}  // namespace

bool IsTwoLunChip(DWORD chipId) { return chipId == kChip3185_1109 || chipId == kChip3417_0100; }

DWORD HiddenSectors(const PRODUCTION_CONFIG& config) {
  // Clearing the low three bits rounds down to a multiple of 8: 1003 becomes 1000, and anything
  // below 8 becomes 0.
  return static_cast<DWORD>(std::min<std::uint64_t>(Unsigned(config.HIDDEN), 0xFFFFFFFFu) & ~std::uint64_t{7});
}

// For example, 10000 sectors with HIDDEN 1003, a 2000-sector CD-ROM area, LUN0 60, LUN0_PRIVATE 25
// and LUN1_PRIVATE 50 leave 7000 for data. LUN 0 gets 4200 (3150 public, 1050 private) and LUN 1
// gets 2800 (1400 each). The starts are 1000, 4150, 5200 and 6600, and the CD-ROM area runs from
// 8000 to the end.
LUN_LAYOUT ComputeLunLayout(DWORD sectorCount, const PRODUCTION_CONFIG& config) {
  LUN_LAYOUT l;
  const bool cdrom = config.CDROM == "1";
  l.hidden = HiddenSectors(config);
  l.lun0Share = static_cast<DWORD>(Percent(config.LUN0));
  l.cdromSize = cdrom ? static_cast<DWORD>(std::min<std::uint64_t>(Unsigned(config.CDROM_IMG_SIZE), sectorCount)) : 0;
  const std::uint64_t total = sectorCount;
  // Compared before subtracting because the values are unsigned: a difference below zero would
  // wrap to a huge data area instead of 0.
  const std::uint64_t data = total > std::uint64_t{l.cdromSize} + l.hidden ? total - l.cdromSize - l.hidden : 0;
  const std::uint64_t lun0 = data * l.lun0Share / 100;
  const std::uint64_t lun0Private = Percent(config.LUN0_PRIVATE) * lun0 / 100;
  // Taken as the remainder, not as a second percentage, so sectors lost to rounding in LUN 0 go to
  // LUN 1. The public sizes below follow the same rule.
  const std::uint64_t lun1 = data - lun0;
  const std::uint64_t lun1Private = Percent(config.LUN1_PRIVATE) * lun1 / 100;
  l.lun0Size = static_cast<DWORD>(lun0);
  l.lun0PrivateSize = static_cast<DWORD>(lun0Private);
  l.lun0PublicSize = static_cast<DWORD>(lun0 - lun0Private);
  l.volumeStart = l.hidden;
  l.lun0PrivateStart = l.hidden + l.lun0PublicSize;
  l.lun1Size = static_cast<DWORD>(lun1);
  l.lun1PrivateSize = static_cast<DWORD>(lun1Private);
  l.lun1PublicSize = static_cast<DWORD>(lun1 - lun1Private);
  l.lun1Start = l.hidden + l.lun0Size;
  l.lun1PrivateStart = l.hidden + l.lun0Size + l.lun1PublicSize;
  l.cdromStart = cdrom ? l.hidden + l.lun0Size + l.lun1Size : 0;
  return l;
}

DWORD AllocationUnitBytes(const PRODUCTION_CONFIG& config) {
  // "Basic Value" (in any language) and every other text: by size.
  const CString& text = config.LUN0_ALLOCATION_UNIT_SIZE;
  static constexpr struct {
    const char* text;
    DWORD bytes;
  } kUnits[] = {{"512", 512},     {"1024", 1024},   {"2048", 2048},   {"4096", 4096},
                {"8912", 8192},   {"16K", 16384},   {"32K", 32768},   {"64K", 65536}};
  // The text must match an entry exactly: "16K" gives 16384, while "16384" is not in the table and
  // gives 0.
  for (const auto& u : kUnits)
    if (text == u.text) return u.bytes;
  return 0;
}

int FatTypeByVolumeSize(const CString& formatType, DWORD volumeSectors) {
  // A request for FAT32 still gives FAT16 up to and including 0x100000 sectors; one sector more
  // gives FAT32.
  if (Choice(formatType) == FormatChoice::Fat32) return volumeSectors <= kFat32AboveSectors ? kFormatFat16 : kFormatFat32;
  // "FAT16" is handled like Auto: from 0x400000 sectors on, the volume becomes FAT32 even if FAT16
  // was chosen.
  return volumeSectors < kFat16BelowSectors ? kFormatFat16 : kFormatFat32;
}

int FatTypeByCapacity(const CString& formatType, int capacityMb) {
  if (Choice(formatType) == FormatChoice::Fat32) return capacityMb < 513 ? kFormatFat16 : kFormatFat32;
  // The limit is inclusive here, unlike the rule by volume size: a capacity of 2048 MB still gives
  // FAT16, and 2049 gives FAT32.
  return capacityMb < 2049 ? kFormatFat16 : kFormatFat32;
}

int FormatPortDisk(const STEP_CONTEXT& ctx, int port, DEVICE_TOOL& tool) {
  if (ctx.eraseGoodManually) return 1;
  const PRODUCTION_CONFIG& config = *ctx.config;
  PORT_RECORD& record = (*ctx.ports)[port];
  const DWORD unit = AllocationUnitBytes(config);
  if (config.preScanOnlyValue != 0 || record.nErrorCode != 0) {
    // When both conditions hold, the second assignment wins and the result is -2.
    if (config.preScanOnlyValue != 0) record.nFormatResult = kFormatResultPreScanOnly;
    if (record.nErrorCode != 0) record.nFormatResult = kFormatResultEarlierError;
    return record.nFormatResult;
  }
  if (ctx.showStatus) ctx.showStatus(kStatusFormatting);

  // A drive whose layout leaves no volume has nothing that failed.
  record.nFormatResult = kFormatResultDone;
  // Remembers a failure across the volumes, since a later success would otherwise reset the format
  // result to done.
  bool failed = false;
  auto format = [&](const CString& label, const CString& formatType, DWORD start, DWORD sectors, bool byCapacity,
                    int failureCode) {
    // By capacity, the type follows the whole drive and not the volume's own sectors, so a large
    // hidden area does not change it.
    const int type = byCapacity ? FatTypeByCapacity(formatType, PortCapacityMb(record, config.mode384MValue))
                                : FatTypeByVolumeSize(formatType, sectors);
    if (FormatLogicalDisk(tool, record.szDevicePath, label.GetString(), type, start, sectors, record.nTransportMode, unit,
                          &record.nSecondaryCode)) {
      // An earlier volume's failure stands.
      record.nFormatResult = failed ? kFormatResultFailed : kFormatResultDone;
    } else {
      failed = true;
      record.nFormatResult = kFormatResultFailed;
      // The remaining volumes are still tried after a failure, so with several failures the port
      // keeps the code of the last one.
      record.nErrorCode = failureCode;
    }
  };

  const DWORD sectorCount = record.dwSectorCount;
  if (IsTwoLunChip(record.dwChipId)) {
    const LUN_LAYOUT l = ComputeLunLayout(sectorCount, config);
    // The whole layout goes into the record before any volume is formatted, because later steps
    // work from it: WriteCdromImage takes the CD-ROM size and start, and CopyTestFiles the volume
    // start.
    record.dwHiddenSectors = l.hidden;
    record.dwLun0Share = l.lun0Share;
    record.dwCdromSize = l.cdromSize;
    record.dwLun0Size = l.lun0Size;
    record.dwLun0PrivateSize = l.lun0PrivateSize;
    record.dwLun0PublicSize = l.lun0PublicSize;
    record.dwVolumeStart = l.volumeStart;
    record.dwLun0PrivateStart = l.lun0PrivateStart;
    record.dwLun1Size = l.lun1Size;
    record.dwLun1PrivateSize = l.lun1PrivateSize;
    record.dwLun1PublicSize = l.lun1PublicSize;
    record.dwLun1Start = l.lun1Start;
    record.dwLun1PrivateStart = l.lun1PrivateStart;
    record.dwCdromStart = l.cdromStart;
    // Empty volumes are skipped, so a layout with no data area ends as done.
    if (l.lun0PublicSize) format(config.LABEL, config.FORMAT_TYPE, l.volumeStart, l.lun0PublicSize, false, FORMAT_LUN0_ERROR);
    if (l.lun0PrivateSize)
      format(config.LABEL, config.FORMAT_TYPE, l.lun0PrivateStart, l.lun0PrivateSize, false, FORMAT_LUN0_ERROR);
    if (l.lun1PublicSize) format(config.LABEL2, config.FORMAT_TYPE2, l.lun1Start, l.lun1PublicSize, false, FORMAT_LUN1_ERROR);
    // LUN 1's private volume fails with the LUN 0 volumes' code.
    if (l.lun1PrivateSize)
      format(config.LABEL2, config.FORMAT_TYPE2, l.lun1PrivateStart, l.lun1PrivateSize, false, FORMAT_LUN0_ERROR);
  } else {
    // One volume from LBA 0; the hidden area lies at the end.
    const DWORD hidden = HiddenSectors(config);
    // The parameter block's capacity leaves this area out.
    record.dwHiddenSectors = hidden;
    // CopyTestFiles relies on this 0: a volume it cannot query counts as an error only when it
    // starts at sector 0.
    record.dwVolumeStart = 0;
    // A hidden area as large as the drive leaves an empty volume, which cannot be formatted.
    format(config.LABEL, config.FORMAT_TYPE, 0, sectorCount > hidden ? sectorCount - hidden : 0, true,
           FORMAT_LUN0_ERROR);
  }
  // Shown after failures too; the outcome is only in the returned result and the port record.
  if (ctx.showStatus) ctx.showStatus(kStatusFormatDone);
  return record.nFormatResult;
}
