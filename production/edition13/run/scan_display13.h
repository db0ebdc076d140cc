// Edition 1.3's scan display pieces that do not need the dialog: the drive text of a port tile,
// the production-mark read with 1.3's patches and the register table of a restarted drive.
#pragma once

#include <string>

#include "production/config/flash_tables.h"
#include "production/device/port_record.h"
#include "production/device/vendor_cmd.h"
#include "production/run/production_tool_dlg.h"

namespace e13 {

// The tile lines from a USB parameter block whose bytes 0 and 1 add up to 0xFF: the error pair,
// the serial number of the chips that carry one, the formatted size (none when !sized) and the
// vendor and product texts.
std::string ParamBlockText(DWORD chipId, const BYTE* block, bool sized, int formattedMb);
// The tile lines of a drive without a readable parameter block.
std::string UnmarkedDriveText(int capacityMb);
// True when the drive carries the production mark; buffer (512 bytes) holds the answer. Platform
// 0x3417 reads its LUN status through the chip's patch (kChip3417_0100 at 0x904C, kChip3417_0200 at 0x9028).
bool ReadLunStatusPatched(PORT_TABLE& ports, int port, BYTE* buffer, const FlashListTables& tables, int listIndex);
// The register table a drive restarted by the port check gets before it is identified: clears the
// patch window, loads the routine at 0xFF50, points ROM 0x3FBC at it and restarts the controller.
int WriteRegisterTable(CVendorCmd& cmd);

}  // namespace e13
