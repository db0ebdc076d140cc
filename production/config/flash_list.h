// Flash part list files (FLASH_LIST_FILE) and the tables they are loaded into: FLASH_LIST_INDEX
// (the [FLASH_LIST] entries of one file) and FLASH_LIST_DETAIL (every section of one file). A list
// file is opened by its loader while it reads, not held in the element.
#pragma once

#include <cstdint>
#include <string>
#include <vector>


inline constexpr int kFlashListEntries = 256;
inline constexpr int kFlashEntryValues = 60;
inline constexpr int kFlashPartNameSize = 25;  // 24 characters and the terminator

struct FLASH_LIST_INDEX {
  bool opened = false;
  int32_t entryCount = 0;
  char partNames[kFlashListEntries][kFlashPartNameSize] = {};
  int32_t values[kFlashListEntries][kFlashEntryValues] = {};
  int32_t widest = kFlashEntryValues;
  char fileName[256] = {};
  int32_t matched = 0;
  // Where the load's parser stood when this file began (a section may go on from the file before),
  // so that a reload of this file alone reads it the same way.
  int32_t startSection = -1;
  int32_t startRow = 0;
};

struct FLASH_LIST_DETAIL {
  bool opened = false;
  int32_t entryCount = 0;
  char partNames[kFlashListEntries][kFlashPartNameSize] = {};
  int32_t sdCid[16] = {};
  int32_t mmcCid[16] = {};
  int32_t sdCsd[16] = {};
  int32_t mmcCsd[16] = {};
  int32_t widest = kFlashEntryValues;
  int32_t sdCompParams[40] = {};
  int32_t mmcCompParams[40] = {};
  int32_t mmcCompParamCount = 0;  // values on the [MMC_COMP_PARAS] line kept
  int32_t mmcExtCsd[32] = {};
  int32_t sdExtCsd[32] = {};
  int32_t sdScr[8] = {};
  int32_t sdProtectedAreaSize[4] = {};
  int32_t values[kFlashListEntries][kFlashEntryValues] = {};
  // Multi-page write, multi-page read, copy-back, multi-block erase: the row the parameter block
  // takes. Read by rows, that is the first row; otherwise each line overwrites the one row.
  int32_t commandSets[4][10] = {};
  // Read by rows: up to 16 rows a set, numbered from 0 at each section header.
  int32_t commandSetRows[4][16][10] = {};
  int32_t version[2] = {};
  char fileName[256] = {};
};

namespace prodcfg {

// "FlashList/<platform>/<chip>/" by the controller type, followed by the list version.
std::string FlashListFolder(const std::string& controllerType, const std::string& codeBankVersion);

// Where the parser stands in the lines of a load, and how it reads the command sets.
struct FlashListParse {
  bool commandSetRows = false;  // each line a row (up to 16) rather than one row that the last line fills
  int section = -1;             // none yet
  int row = 0;                  // the next command-set row
};

// Line-by-line parser of a list file. Entries only (index) or every section (detail).
void ParseFlashListLine(const std::string& line, FlashListParse& state, FLASH_LIST_INDEX* index,
                        FLASH_LIST_DETAIL* detail);
// Parses a whole text (lines split as a text-mode file reads them), continuing from state.
void ParseFlashListText(const std::string& text, FlashListParse& state, FLASH_LIST_INDEX* index,
                        FLASH_LIST_DETAIL* detail);
// The same from no section, one row a command set.
void ParseFlashListText(const std::string& text, FLASH_LIST_INDEX* index, FLASH_LIST_DETAIL* detail);

}  // namespace prodcfg
