// The "Info" window's text of a port: what the drive tells about itself, built over the port table
// without the window, which keeps the run lock and the port check around it.
#pragma once

#include <span>
#include <string>

#include "platform/win/win_types.h"
#include "production/config/flash_list.h"
#include "production/config/flash_tables.h"
#include "production/config/production_config.h"
#include "production/device/port_record.h"

struct DEVICE_INFO_CONTEXT {
  PORT_TABLE* ports = nullptr;
  // CONTROLLER_TYPE names the 0x3185 controllers; the record's capacity counts under its 384M mode.
  const PRODUCTION_CONFIG* config = nullptr;
  // The detail tables of the loaded flash lists, which the port's matched entry indexes.
  std::span<const FLASH_LIST_DETAIL> flashDetails;
  // The labels are strings 2101 to 2126 of the current language, which starts at this offset.
  DWORD languageOffset = 0;
};

// The detail tables the lists loaded (none before a load).
inline std::span<const FLASH_LIST_DETAIL> LoadedFlashDetails(const FlashListTables& tables) {
  return {tables.detail.get(), static_cast<std::size_t>(tables.DetailCount())};
}

// The text of a port (1 to 16): controller, flash part and ids, then what the open drive holds: the
// production record page and the USB parameter block, formatted size and result stamp. It stops
// after the flash ids when the port does not open or has no production record, and where a read
// fails. The port's handle stays open.
std::string DeviceInfoText(const DEVICE_INFO_CONTEXT& ctx, int port);
