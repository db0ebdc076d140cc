// Edition 1.3's "Info" text of a port over the port table, without the window, which keeps the run
// lock and the port check (and the codes the check may change) around it.
#pragma once

#include <span>

#include "platform/win/cstring.h"
#include "platform/win/win_types.h"
#include "production/config/flash_list.h"
#include "production/config/production_config.h"
#include "production/device/port_record.h"

namespace e13 {

struct DEVICE_INFO_CONTEXT13 {
  PORT_TABLE* ports = nullptr;
  // The active record's shared part: CONTROLLER_TYPE and the 384M mode of the capacity.
  const ::PRODUCTION_CONFIG* config = nullptr;
  // The detail tables of the loaded flash lists, which the port's matched entry indexes.
  std::span<const FLASH_LIST_DETAIL> flashDetails;
};

// Fills the text of a port (1 to 16): opens the port and reads its chip id into the record, then
// sets the controller line (a chip of neither platform leaves the text as it was and appends to
// it) and appends flash part and ids, the production stamp of the first FDM block, the parameter
// block, interleave, bus width, current, formatted size and result stamp. It stops where the port
// does not open, there is no FDM block or a read fails. The port's handle stays open.
void DeviceInfoText13(const DEVICE_INFO_CONTEXT13& ctx, int port, CString& text);

}  // namespace e13
