// The lot summary's text as both editions write it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/win/win_types.h"

// The summary's lines, CR LF after each, then for each code from 1 to 255 with failures its label
// (as the edition writes it) and its count, then the closing row of 76 '<'.
std::string LotSummaryText(const std::string* lines, std::size_t lineCount, const std::function<DWORD(int)>& failures,
                           const std::function<void(std::string&, int)>& writeLabel);
