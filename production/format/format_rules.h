// The rules by which an edition of the production tool lays out a FAT volume. Edition 2.0's
// formatter is the default (no rules); edition 1.3 searches its layout differently, reserves 32
// sectors in both families, has its own size classes and CHS rows and keeps only letters and
// digits of a label. The sector templates are the same.
#pragma once

#include "platform/win/win_types.h"
#include "production/format/formatter_layout.h"
#include "production/format/formatter_tables.h"

struct FORMAT_SIZE_CLASS_ROW {
  DWORD mbBelow;  // the row serves volumes of fewer MB; the last row (0) serves the rest
  BYTE fat16, fat32;  // sectors per cluster; kClassNotAllowed: the family cannot serve the size
};

struct FORMAT_RULES {
  WORD fat16Reserved = 32;
  WORD fat32Reserved = 32;
  const FORMAT_SIZE_CLASS_ROW* sizeClasses = nullptr;
  const CHS_TABLE_ENTRY* chsTable = nullptr;  // ends with an all-zero entry; beyond it the last row serves
  // The partition start is the first multiple of the FAT32 size class at which the data area
  // starts on a 64-sector boundary and the FAT covers the data sectors.
  bool alignDataTo64 = true;
  bool labelLettersAndDigits = true;  // any other character of a label leaves a blank
};

// The layout of a volume by the rules: fills the formatter members, the MBR image and the boot
// sector. 1, or 0 when the size class cannot serve the family or no partition start is found.
int FormatterBuildBootSectors(DEVICE_TOOL& tool, DWORD sectorCount, int fatClass, LPCSTR label, const FORMAT_RULES& rules);

// The 11-byte label field by the rules: blanks, then each of the first 11 characters that the rules
// keep at its own position.
void PutLabelField(BYTE* field, LPCSTR label, const FORMAT_RULES& rules);
