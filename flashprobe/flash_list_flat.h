// The flash test tool's own reading of the flash part list files: every "*.txt" directly in the
// "FlashList" folder, entries of 35 values, and (for the files whose entries matched a drive) the
// SD/MMC, version and command-set sections.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace flashprobe {

inline constexpr int kListEntries = 256;
inline constexpr int kEntryValues = 35;
inline constexpr int kPartNameSize = 25;
inline constexpr int kCommandSetRows = 16;

struct FLASH_LIST_INDEX {
  bool opened = false;
  int32_t entryCount = 0;
  char partNames[kListEntries][kPartNameSize] = {};
  int32_t values[kListEntries][kEntryValues] = {};
  int32_t widest = kEntryValues;
  std::string fileName;
  bool matched = false;
};

struct FLASH_LIST_DETAIL {
  bool opened = false;
  int32_t entryCount = 0;
  char partNames[kListEntries][kPartNameSize] = {};
  int32_t values[kListEntries][kEntryValues] = {};
  int32_t widest = kEntryValues;
  int32_t sdCid[16] = {}, mmcCid[16] = {}, sdCsd[16] = {}, mmcCsd[16] = {};
  int32_t sdCompParas[40] = {}, mmcCompParas[40] = {};
  int32_t mmcExtCsd[32] = {}, sdExtCsd[32] = {};
  int32_t sdScr[8] = {};
  int32_t sdProtectedArea[4] = {};
  int32_t writeCmdSet[kCommandSetRows][10] = {}, readCmdSet[kCommandSetRows][10] = {};
  int32_t cbCmdSet[kCommandSetRows][10] = {}, eraseCmdSet[kCommandSetRows][10] = {};
  int32_t version[2] = {};
  std::string fileName;
};

// Parses list text into an index (only [FLASH_LIST] lines) or a detail record (every section).
// Either may be null.
void ParseFlatListText(const std::string& text, FLASH_LIST_INDEX* index, FLASH_LIST_DETAIL* detail);

// "*.txt" files directly in <folder>/FlashList, in the order the directory search gives them.
std::vector<std::string> FindListFiles(const std::string& folder);

// Reads one file into a fresh record; opened is false when the file cannot be read.
std::unique_ptr<FLASH_LIST_INDEX> LoadIndexFile(const std::string& path);
std::unique_ptr<FLASH_LIST_DETAIL> LoadDetailFile(const std::string& path);

}  // namespace flashprobe
