// The low-level format step of a port's run over its context: from the parameter block to the
// capacity check and the run's barrier; and the code-swap block, the 2048 bytes that lead the FDM
// write buffer, taken from the code bank's code-swap image and stamped with the production fields.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

#include "platform/win/sync.h"
#include "platform/win/sync_classes.h"
#include "platform/win/win_types.h"
#include "production/config/code_bank.h"
#include "production/config/flash_tables.h"
#include "production/device/flash_engine.h"
#include "production/device/port_error_codes.h"
#include "production/device/vendor_cmd.h"
#include "production/step/step_context.h"

#pragma pack(push, 1)
struct CODESWAP_BLOCK {
  BYTE imageHead[368];
  char configName[32];       // the active configuration, zero-filled, not terminated at 32
  BYTE stampTime[4];         // seconds since 1970 (UTC), little-endian
  BYTE zero404[12];
  char flashPartName[32];    // zero-filled
  char toolVersion[32];      // zero-filled
  char codeBankVersion[18];  // zero-terminated, zero-filled
  BYTE imageMiddle[8];
  BYTE checksum[2];          // comes with the image; high byte first
  BYTE imageTail[1540];
};
#pragma pack(pop)
static_assert(sizeof(CODESWAP_BLOCK) == 2048);
static_assert(offsetof(CODESWAP_BLOCK, configName) == 368 && offsetof(CODESWAP_BLOCK, stampTime) == 400);
static_assert(offsetof(CODESWAP_BLOCK, flashPartName) == 416 && offsetof(CODESWAP_BLOCK, toolVersion) == 448);
static_assert(offsetof(CODESWAP_BLOCK, codeBankVersion) == 480 && offsetof(CODESWAP_BLOCK, checksum) == 506);

// The production fields (bytes 368 to 497) cleared and stamped.
void StampCodeSwapBlock(CODESWAP_BLOCK& block, const std::string& configName, DWORD time,
                        const std::string& flashPartName, const std::string& toolVersion,
                        const std::string& codeBankVersion);

// The hidden erase-mode radio buttons the step reads: 1263 "Erase Good Manually", 1234 "Erase Good"
// and 1235 "Erase All".
enum class EraseRadio { GoodManually, Good, All };

// What the low-level format takes beside the port context: the window's erase radios, message
// boxes, reboot lock and per-port timers and code-bank lists, the flash lists and the default.ini
// settings of the step. The step reads each radio when it comes to it, as the window's thread
// answers then: one port's Erase Good or Erase All run unchecks its radio for the ports that come
// to it later.
struct LLF_CONTEXT {
  STEP_CONTEXT step;
  const FlashListTables* flashTables = nullptr;
  // The settings dialog's saved interleave choice; the first port's block build takes it.
  CString* runInterleave = nullptr;
  // Whether a radio is checked now (unset: none is), and its uncheck (may be unset).
  std::function<bool(EraseRadio radio)> eraseChecked;
  std::function<void(EraseRadio radio)> uncheckErase;
  // Message boxes with OK: with an empty caption, and with the application's title. May be unset.
  std::function<void(const char* text)> message;
  std::function<void(const char* text)> titledMessage;
  // String 2176 in the current language, shown after a manual erase.
  std::string eraseGoodOkText = "Erase Good OK !!!";
  // Held around a controller restart, one port at a time; null: none.
  CSemaphore* rebootLock = nullptr;
  // Per port (index = port): the restart-timer handles and the code-bank image lists.
  HANDLE* rebootTimers = nullptr;
  prodcfg::CodeBankLookup* codeBank = nullptr;
  // The drive-letter wait's section (transport mode 1).
  CRITICAL_SECTION* driveLetterSection = nullptr;
  // The run's barrier: the count of ports that completed the step and the running-port count.
  // Either null: no barrier.
  std::atomic<LONG>* llfDoneCount = nullptr;
  const std::atomic<LONG>* runningPortCount = nullptr;
  // The selected configuration's name, stamped into the code-swap block.
  std::string configName;
  // default.ini
  int llfTimeOut = 20;         // [OTHERS] LLFTimeOut, seconds
  DWORD llfMaxTime = 2000;     // LLF_MAXTIME: the R/W-test lock's wait, ms
  bool checkOdbt = true;       // CHECKODBTEN
  bool mixedFlash = false;     // MIXEDFLASH
  bool scanDefault = false;    // ScanDefault
  std::string cbIniVer = "2.1.0.0";
  std::string toolVersion;     // MRXVer.txt [MRX] VERSION
};

// The low-level format of one port: 1 when the port already had a code or the step failed (the
// port's code says why), 0 when it formatted or a manual erase ended it. A port that formatted
// waits at the run's barrier until every running port has.
int RunLlf(const LLF_CONTEXT& ctx, int port);

// The step's services, which the main dialog's members of the same names hand their port to.
// The manual-reset timer "RebootTimer<port>" created or opened into the slot and armed once for
// `seconds`; the arming result.
BOOL StartRebootTimer(HANDLE& slot, int port, int seconds);
// The marked-block search over the engine with the configuration's FLASH_PARA geometry.
int FindPortMarkedBlock(const PRODUCTION_CONFIG& config, const PORT_RECORD& record, int port, CFlashEngine& engine,
                        int group, int mode, int seconds);
// 1 (FAT16) or 2 (FAT32) by FORMAT_TYPE and the port's capacity.
int PortFatType(const PRODUCTION_CONFIG& config, const PORT_RECORD& record);
// The port's code-bank list for the active record, and an image of a kind from it (empty: none).
void LoadCodeBankEntries(const LLF_CONTEXT& ctx, int port);
std::string SelectCodeBankImage(const LLF_CONTEXT& ctx, int port, prodcfg::CodeBankKind kind);
