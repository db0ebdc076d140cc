// FLASH_TABLE_V1: one controller revision's flash list as the main dialog loads it from
// "FlashList_N\flash_list_<letter>.txt" (or FlashList_B in Bin 2 mode), and the line rules the
// tool's list readers share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win/win_types.h"

struct FLASH_TABLE_V1 {
  static constexpr int kMaxEntries = 512;
  static constexpr int kMaxValues = 22;
  static constexpr int kMaxCommon = 40;
  static constexpr int kNameSize = 30;

  DWORD opened = 0;
  DWORD entryCount = 0;
  char pathBuffer[256] = {};
  char names[kMaxEntries][kNameSize] = {};
  DWORD values[kMaxEntries][kMaxValues] = {};
  DWORD largestValueCount = 17;
  DWORD commonValues[kMaxCommon] = {};
  DWORD commonCount = 0;
  DWORD versionValues[2] = {};
};

enum class FlashListSection { None, FlashList, Cid, Csd, CompParas, Version, ExtCsd, SdScr, SdProtectedArea };

// Lines shorter than 5 characters or beginning with '/' say nothing; a line holding a section name
// anywhere starts that section (set in section, true returned).
bool FlashListLineIsSilent(std::string_view line);
bool FlashListSectionOf(std::string_view line, FlashListSection& section);
// Blank- and tab-separated tokens of a line.
std::vector<std::string_view> FlashListTokens(std::string_view line);
// A token read as "%x" reads it: hex digits after an optional sign and "0x"; 0 when there are none.
DWORD FlashListHex(std::string_view token);

// "<working directory>\FlashList_N\flash_list_<letter>.txt", FlashList_B when bin2 is not 0.
std::string FlashListPath(const std::string& workingDirectory, char letter, DWORD bin2);

// Loads a table from a list file; false (opened = 0, no entries) when it cannot be opened.
bool LoadFlashTable(FLASH_TABLE_V1& table, const std::string& workingDirectory, char letter, DWORD bin2);
