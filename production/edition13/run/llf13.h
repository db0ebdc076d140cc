// Edition 1.3's low-level format over a port context: what the step takes from the window that
// runs it, so that it runs the same from the main dialog's worker and without a window.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "platform/win/sync.h"
#include "platform/win/sync_classes.h"
#include "platform/win/win_types.h"
#include "production/config/flash_tables.h"
#include "production/device/port_record.h"
#include "production/edition13/config/code_bank13.h"
#include "production/edition13/config/config13.h"
#include "production/edition13/config/llf_blocks13.h"

namespace e13 {

// The erase radio buttons as the step takes them, in their order of precedence.
enum class EraseRadio13 {
  Good,       // 1263 "Erase Good Manually" or 1234 "Erase Good": the erase alone
  All,        // 1235 "Erase All": the erase alone
  None,       // 1236 "Erase None": the configuration's erase, then the format
  Unchecked,  // none of them: code 56
};

struct LLF_CONTEXT13 {
  // The active record's shared part (its FLASH_PARA takes every port's page) and edition 1.3's
  // record beside it (EN_PRE_RW_TEST and the two checksums).
  ::PRODUCTION_CONFIG* config = nullptr;
  const PRODUCTION_CONFIG* config13 = nullptr;
  PORT_TABLE* ports = nullptr;
  // The lists the ports' flash matched; the run's code bank, resolved once for the run (null: no
  // entries, so the first image load fails).
  const FlashListTables* flashTables = nullptr;
  const CodeBankTable* codeBank = nullptr;
  // Guards FLASH_PARA, which every worker overwrites; may be null with one worker.
  std::mutex* configLock = nullptr;
  // Reads the interleave marker and sets it back to "0", one worker at a time; unset: "0".
  std::function<std::string()> takeInterleaveMarker;
  // The customization block as the port's step starts; unset: switched off.
  std::function<CUSTOMIZATION_BLOCK()> customization;
  EraseRadio13 erase = EraseRadio13::None;
  // The ports' "RebootTimer%d" handles (index = port, kPortRecordCount of them), each port's own
  // to create, arm and close; the lock that lets one drive restart at a time.
  HANDLE* rebootTimers = nullptr;
  CSemaphore* rebootLock = nullptr;
  // The drive-letter wait of a transport mode 1 port: its section (may be null) and the probe
  // (unset: DiskHasDriveLetter).
  CRITICAL_SECTION* driveLetterSection = nullptr;
  std::function<int(LPCSTR devicePath)> hasDriveLetter;
  // A message without owner or title that the worker waits on (the 4K dual mode refusal, the end
  // of an erase-only run); unset: none shown.
  std::function<void(const char* text)> operatorMessage;
  // The code-swap image load's message about its file; unset: none shown.
  std::function<void(const std::string& text)> imageMessage;
};

// The step for a port (1 to 16): 1 when the port already had a code, after an erase-only run or on
// success; otherwise the failure, whose code (and secondary code) the port keeps.
int RunLlf(LLF_CONTEXT13& ctx, int port);
// The controller sequence after the port's flash parameter page is built and kept: the step's
// result as above.
int RunLlfController(LLF_CONTEXT13& ctx, int port, const BYTE* page);

}  // namespace e13
