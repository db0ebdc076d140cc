// Serial numbers handed out at the start of a run, and the result texts of a port's tile.
#pragma once

#include <cstdint>
#include <string>

#include "singlechip/config/production_config.h"
#include "singlechip/port_record.h"

// The next serial text: the last character counts up, '9' carries into the one before it; a carry
// out of the first character gives "1" and zeros (or 24 zeros for a text of 24).
std::string IncrementSerial(const std::string& text);

// By the first character of the configuration's serial mode, over the records of ports 1-16 that
// hold a drive. seedMicroseconds seeds mode '1'.
void AssignSerialNumbers(PRODUCTION_CONFIG_V1& config, PORT_RECORD_V1 (&ports)[kPortRecordCount],
                         std::uint64_t seedMicroseconds);

// The overlay of a failed port; "\r\n-> p %\r\nSize: n MB" of a drive with defects.
std::string FailOverlayText(DWORD errorCode, DWORD defectCount, DWORD blocksPerChip, DWORD capacityMb);
std::string DefectOverlayText(DWORD defectCount, DWORD blocksPerChip, DWORD capacityMb);
