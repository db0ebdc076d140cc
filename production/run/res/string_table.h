// The production tool's string table: ids already include the language offset (0, 3000, 6000);
// texts are bytes in the language's ANSI code page.
#pragma once

#include "platform/win/win_types.h"

struct ProductionString {
  UINT id;
  const char* text;
};

extern const ProductionString kProductionStrings[];
extern const int kProductionStringCount;
