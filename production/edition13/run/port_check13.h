// Edition 1.3's port open and check over a port context: what the first step of a worker takes from
// the window that runs it, so that it runs the same from the main dialog and without a window.
#pragma once

#include "production/config/flash_tables.h"
#include "production/config/production_config.h"
#include "production/device/port_open.h"
#include "production/device/port_record.h"

namespace e13 {

struct PORT_CHECK13_CONTEXT {
  // The port is opened through the table and stays open for the steps after this one.
  PORT_TABLE* ports = nullptr;
  // The active record: SN_MODE (first character), CONTROLLER_TYPE, FLASH_BYTE_WORD,
  // CHECK_FLASH_SIZE and TOTAL_FLASH_SIZE; its 384M_MODE gives the port's capacity.
  const ::PRODUCTION_CONFIG* config = nullptr;
  // The lists the ports' flash matched: the production-mark read before a serial is kept.
  const FlashListTables* flashTables = nullptr;
  // default.ini: each switches its check off.
  bool ctrlAutoDetect = false;  // EN_CTRL_AUTO_DETECT
  bool chAutoDetect = false;    // EN_CH_AUTO_DETECT
  // The status area's text 2 for a port that does not open; unset: nothing shown.
  STATUS_TEXT_SINK showStatus;
};

// The step for a port (1 to 16): 1 when the port already had a code, -1 when it does not open
// (code 1, state -1), 43, 44 or 102 for a refused drive (their code, 44 and 102 with a secondary
// code), 3 for a capacity that differs from the configuration (code 24, state 3), else 0 (state 0).
// In S/N mode '3' a platform 3417 drive's serial, when it has one, is kept in the record.
int OpenAndCheckPort(const PORT_CHECK13_CONTEXT& ctx, int port);

}  // namespace e13
