// The info box's hex dump of one 512-byte sector: 32 rows of 16 bytes, each labelled with its
// offset in the whole read.
#pragma once

#include <cstdio>
#include <string>

#include "platform/win/win_types.h"

namespace flashprobe {

inline void AppendSectorDump(std::string& text, const BYTE* sector, int index) {
  for (int r = 0; r < 32; ++r) {
    char row[128];
    int n = std::snprintf(row, sizeof row, "0x%04Xh:", r * 16 + index * 512);
    for (int k = 0; k < 16; ++k) n += std::snprintf(row + n, sizeof row - static_cast<std::size_t>(n), "  %02x", sector[r * 16 + k]);
    text += row;
    text += "\r\n";
  }
}

}  // namespace flashprobe
