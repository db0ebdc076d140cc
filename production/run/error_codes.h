// Error codes of a port: their names, the error-code description files and their two readers
// (the description list of the main dialog and the code-to-line map).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/win/win_types.h"
#include "production/run/production_tool_dlg.h"

// Name of a named code ("OPEN_USB_HANDLE_ERROR" for 1); null for a code without a name.
const char* ErrorCodeName(int code);
// Head of a named code's lot-summary line ("01.OPEN_USB_HANDLE_ERROR", blanks to 42, ":  : Total = ");
// empty for a code without a name or outside 1 to 255.
std::string ErrorCountLineHead(int code);
// Writes that head into the open lot summary file; nothing for a code without a name.
void WriteErrorCountLine(std::FILE* file, int code);
// The same into a summary whose text is built whole before it is written.
void WriteErrorCountLine(std::string& summary, int code);

// File name of the description file of a language offset: "\ErrorCodes-TW.txt" (3000),
// "\ErrorCodes-PRC.txt" (6000), else "\ErrorCodes-English.txt".
const char* ErrorCodeFileName(DWORD languageOffset);

// The items of the description list: every line that is not empty and does not begin with '/'.
// False when the file does not open.
bool ReadErrorCodeDescriptions(const std::string& path, std::vector<std::string>& items);

// Fills map from the file at path (code line -> its line number among the counted lines); false
// when the file does not open, leaving the map as it was.
bool LoadErrorCodeTable(ERROR_CODE_MAP& map, const std::string& path);

// Language offset after a click on the "English UI" box: 0 when checked; else 3000 for system
// language 1028, 6000 for 2052, unchanged for another Chinese language, 0 for any other.
DWORD LanguageOffsetAfterSwitch(bool englishChecked, LANGID systemLanguage, DWORD currentOffset);
