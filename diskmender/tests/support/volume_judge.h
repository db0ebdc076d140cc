// The recovered volume judged by outside tools: fsck.fat on the partition, minfo and mdir on the
// drive image at the partition's offset, sfdisk on the partition table.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "diskmender/tests/support/scripted_disk.h"

namespace dmtest {

struct Judged {
  int fsckStatus = -1;
  std::string fsck, minfo, mdir, sfdisk;
  // sfdisk's first entry.
  std::uint64_t start = 0, size = 0;
  std::string type;
  // fsck.fat -v's figures.
  // fsck.fat's lines after the boot sector's figures, less its progress lines and summary.
  std::vector<std::string> findings;
  std::uint64_t dataClusters = 0, bitEntries = 0, hiddenSectors = 0, sectorsTotal = 0;
};

// Every tool the judge runs is installed.
bool HaveJudges();
// The sectors of `store` as a drive of `totalSectors` (sparse files under `folder`), judged by the
// partition its MBR's first entry describes.
Judged JudgeStore(const std::map<std::uint32_t, Sector>& store, std::uint64_t totalSectors, const std::string& folder);

}  // namespace dmtest
