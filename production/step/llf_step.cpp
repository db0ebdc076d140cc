// The low-level format of one port, from the parameter block to the capacity check, over the port
// context both editions' windows build.
#include "production/step/llf_step.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dev/image_files.h"
#include "platform/dev/patch_window.h"
#include "platform/win/threads.h"
#include "platform/win/time_info.h"
#include "platform/win/timers.h"
#include "production/device/chip_ids.h"
#include "production/device/controller_restart.h"
#include "production/device/firmware_blocks.h"
#include "production/device/isp_block.h"
#include "production/device/port_open.h"
#include "production/device/topology.h"
#include "production/step/llf_param_block.h"

namespace {

// The patch for one chip: seven code bytes for the window at 0xFC00 and a word whose high byte
// goes to register 0x9000 and low byte to 0x9001.
struct LLF_CHIP {
  DWORD chipId;
  BYTE patch[7];
  WORD patchedCode;
};
constexpr LLF_CHIP kLlfChips[] = {
    {kChip3185_1109, {0xE8, 0x47, 0xB8, 0x03, 0x89, 0x69, 0xD5}, 0x8470},
    {kChip3185_0801, {0xA9, 0x45, 0xE6, 0x47, 0x75, 0x84, 0x78}, 0x4624},
    {kChip3417_0100, {0xD9, 0x36, 0xA1, 0x11, 0x86, 0x23, 0x8C}, 0x3638},
};
// Null means that the chip has no patch, which Patch treats as success after its register fill.
const LLF_CHIP* FindLlfChip(DWORD chipId) {
  for (const auto& c : kLlfChips)
    if (c.chipId == chipId) return &c;
  return nullptr;
}

// The flash engine seen by the marked-block search.
class EngineBlockReader final : public FLASH_BLOCK_READER {
 public:
  explicit EngineBlockReader(CFlashEngine& engine) : engine_(engine) {}
  // Hands the search's current position to the engine, then copies the engine's spare bytes into
  // the reader's own buffer, where the search finds them. The engine is held by reference and must
  // outlive the reader.
  int ReadBlockInfo() override {
    engine_.SetBlock(currentBlock);
    engine_.SetPage(static_cast<BYTE>(currentPage));
    engine_.SetPagesPerBlock(pagesPerBlock);
    engine_.ReadBlockInfo();
    std::memcpy(spare, engine_.Spare(), sizeof spare);
    return 1;
  }
  int WriteRegister(BYTE value, WORD reg) override { return engine_.WriteRegister(value, reg); }

 private:
  CFlashEngine& engine_;
};

// Run's result when "Erase Good Manually" ended the step after its erase.
constexpr int kLlfEndedAfterErase = 2;

// Selects the pace of Poll: EraseNone waits 2 s before each query, Erase 200 ms and LlfPart 1 s
// after a query that found the code still busy.
enum class PollKind { EraseNone, Erase, LlfPart };

}  // namespace

// Opens a named manual-reset timer for the port and arms it once. The slot is overwritten without
// closing what it held, so the caller must close an earlier handle first. On failure to get a
// timer the slot is null.
BOOL StartRebootTimer(HANDLE& slot, int port, int seconds) {
  char name[32];
  std::snprintf(name, sizeof name, "RebootTimer%d", port);
  HANDLE timer = CreateWaitableTimer(nullptr, TRUE, name);
  if (!timer) timer = OpenWaitableTimer(TIMER_ALL_ACCESS, FALSE, name);
  slot = timer;
  if (!timer) return FALSE;
  LARGE_INTEGER due;
  // A negative due time is relative, in units of 100 ns: 30 seconds becomes -300000000.
  due.QuadPart = -static_cast<LONGLONG>(seconds) * 10000000LL;
  return SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
}

// Searches with a private copy of the shared FLASH_PARA, so the lock is not held during the
// search. The configuration block must therefore be stored before this call. The block number
// found is dropped; callers get just the result.
int FindPortMarkedBlock(const PRODUCTION_CONFIG& config, const PORT_RECORD& record, int port, CFlashEngine& engine,
                        int group, int mode, int seconds) {
  EngineBlockReader reader(engine);
  WORD block = 0;
  BYTE flashPara[512];
  CopyConfigFlashPara(config, flashPara);
  return ::FindMarkedBlock(port, record, reader, group, mode, &block, flashPara, seconds);
}

// An explicit format type wins; with another setting the capacity decides, so 1024 MB gives type 1
// and 2048 MB gives type 2.
int PortFatType(const PRODUCTION_CONFIG& config, const PORT_RECORD& record) {
  const std::string type = config.FORMAT_TYPE.str();
  if (type == "FAT16") return 1;
  if (type == "FAT32" || PortCapacityMb(record, config.mode384MValue) >= 2048) return 2;
  return 1;
}

// Must run for a port before SelectCodeBankImage is asked for that port, since the lookup result
// is kept in the context's codeBank slot.
void LoadCodeBankEntries(const LLF_CONTEXT& ctx, int port) {
  const PRODUCTION_CONFIG& cfg = *ctx.step.config;
  ctx.codeBank[port] = prodcfg::LoadCodeBankLookup(ctx.step.workingDirectory, cfg.CONTROLLER_TYPE.str(),
                                                   cfg.CODEBANK_VER, ctx.cbIniVer, [&ctx](const char* text) {
                                                     if (ctx.titledMessage) ctx.titledMessage(text);
                                                   });
}

std::string SelectCodeBankImage(const LLF_CONTEXT& ctx, int port, prodcfg::CodeBankKind kind) {
  return prodcfg::SelectCodeBankImage(ctx.codeBank[port], (*ctx.step.ports)[port].dwChipId, kind);
}

// The step's state for one call; every exit releases what it holds.
class LlfRun {
 public:
  // Record and timer slot are references into the context, so error codes and sector counts
  // written here reach the caller directly.
  LlfRun(const LLF_CONTEXT& ctx, int port)
      : c_(ctx), cfg_(*ctx.step.config), port_(port), rec_((*ctx.step.ports)[port]), timer_(ctx.rebootTimers[port]) {}
  // Covers the early returns of Run: the read/write test lock may still be held when the
  // erase-none run fails, and other ports would then wait for it.
  ~LlfRun() {
    if (rwLockHeld_) c_.step.rwTestLock->Unlock();
    CloseTimer();
  }
  int Run();

 private:
  // Returns false so that a helper can record the error and leave in one statement; Run uses the
  // comma form to return 1. The default secondary of -1 keeps the code already in the record.
  bool Fail(int code, int secondary = -1) {
    rec_.nErrorCode = code;
    if (secondary >= 0) rec_.nSecondaryCode = secondary;
    return false;
  }
  void Progress(int percent) {
    if (c_.step.drawProgress) c_.step.drawProgress(port_, percent);
  }
  bool Send(BYTE op, DWORD address, WORD count, DWORD length, BYTE* buffer, BYTE dataIn) {
    return cmd_.SendVendorCommand(rec_.hDevice, op, address, count, length, buffer, dataIn, 0, 0) == 1;
  }
  // The commands go in pairs around a download: Run sends 1 and reports a refusal as a dismount
  // error, then 0 follows the download and is reported as a mount error.
  bool Df(int n, int code) { return Send(0xDF, static_cast<DWORD>(n), 1, 0, nullptr, 0) || Fail(code); }
  bool C2(const BYTE* source, bool withDual) {
    // Works on a copy because the exchange for chip 3417-0100 is its own inverse: swapping block_
    // in place would flip its layout at every send.
    BYTE b[512];
    std::memcpy(b, source, sizeof b);
    if (rec_.dwChipId == kChip3417_0100) SwapLlfTransferBytes(b);
    // Dual mode goes in the top byte and the flash count in the next, so dual 1 with four flashes
    // gives 0x01040000. The marker check leaves the dual part out.
    const DWORD address = (withDual ? DWORD(rec_.nWordMode) << 24 : 0) | DWORD(rec_.nFlashCount & 0xFF) << 16;
    return Send(0xC2, address, 0, sizeof b, b, 0);
  }
  bool C6(int mode, int flag) { return Send(0xC6, static_cast<DWORD>(mode), static_cast<WORD>(flag), 0, nullptr, 0); }
  bool Write(WORD reg, BYTE value) { return cmd_.WriteRegister(reg, value) == CVendorCmd::kStatusOk; }
  bool Download(int code) { return DownloadCodeImage(image_.data(), rec_) == 1 || Fail(code); }
  bool Poll(int code, PollKind kind);
  bool EraseCheck();
  bool CheckResult(int code, bool judge);
  bool LoadImage(prodcfg::CodeBankKind kind, int secondary, BYTE* into, std::size_t size);
  bool EraseCode();
  bool LlfPart(int part, bool judge);
  bool EraseRun(int mode, int flag, int code, PollKind kind, bool settle);
  // Without a callback every radio counts as unchecked.
  bool RadioChecked(EraseRadio radio) { return c_.eraseChecked && c_.eraseChecked(radio); }
  void Uncheck(EraseRadio radio) {
    if (c_.uncheckErase) c_.uncheckErase(radio);
  }
  void Message(const std::function<void(const char*)>& box, const char* text) {
    if (box) box(text);
  }
  // Clearing the slot makes a second call harmless, so the destructor can run after Poll has
  // already closed the timer.
  void CloseTimer() {
    if (timer_) CloseHandle(timer_);
    timer_ = nullptr;
  }
  bool Patch();
  bool CodeSwapStage();

  const LLF_CONTEXT& c_;
  PRODUCTION_CONFIG& cfg_;
  const int port_;
  PORT_RECORD& rec_;
  HANDLE& timer_;  // the port's restart-timer slot
  CVendorCmd cmd_;
  std::unique_ptr<CFlashEngine> engine_;
  // The block in its normal layout; C2 makes the transfer form. Grading may change bytes 6 and 7
  // between the two passes.
  BYTE block_[512] = {};
  // Holds one download at a time, the erase code or one LLF part. Loading either overwrites the
  // other.
  std::vector<BYTE> image_ = std::vector<BYTE>(8192, 0);
  std::vector<BYTE> llfImage_;
  bool p3185_ = false, p3417_ = false;
  bool rwLockHeld_ = false;
};

// Waits for the running controller code to finish by asking for the capacity, with the port's
// timer as the limit. Success is judged by the error code it leaves, so callers need nothing but
// the return value.
bool LlfRun::Poll(int code, PollKind kind) {
  StartRebootTimer(timer_, port_, c_.llfTimeOut);
  HANDLE timer = timer_;
  // The timeout is recorded in advance, so leaving the loop on an expired or missing timer already
  // carries the right error; the success path clears it.
  rec_.nErrorCode = code;
  rec_.nSecondaryCode = TIME_OUT;
  for (;;) {
    // A zero wait only tests the timer. The test is made once per round, so a sleep or a slow
    // command can overrun the limit a little.
    if (!timer || WaitForSingleObject(timer, 0) == WAIT_OBJECT_0) break;
    if (kind == PollKind::EraseNone) Sleep(2000);
    BYTE capacity[8] = {};
    // A failed command is a different error from a timeout, so the secondary code is set to 0 to
    // remove TIME_OUT.
    if (!Send(0x25, 0, 0, sizeof capacity, capacity, 1)) {
      CloseTimer();
      return Fail(READ_CAPACITY_ERROR, 0);
    }
    // A 0x55 in any of the first four capacity bytes means the code is still busy; the poll ends
    // when none is left.
    if (std::none_of(capacity, capacity + 4, [](BYTE b) { return b == 0x55; })) {
      CancelWaitableTimer(timer);
      rec_.nErrorCode = 0;
      rec_.nSecondaryCode = 0;
      break;
    }
    if (kind == PollKind::Erase) Sleep(200);
    if (kind == PollKind::LlfPart) Sleep(1000);
  }
  // The handle goes on every end of the poll; the next poll opens the timer again.
  CloseTimer();
  return rec_.nErrorCode == 0;
}

// Reads the page at address 0 and accepts it if its first byte is 0xFF or if all 512 bytes are
// zero.
bool LlfRun::EraseCheck() {
  BYTE page[512];
  if (cmd_.ReadPhysical(0, page, sizeof page) != CVendorCmd::kStatusOk) return Fail(ERASE_GOOD_ERROR);
  if (page[0] == 0xFF || std::all_of(page, page + 512, [](BYTE b) { return b == 0; })) return true;
  return Fail(ERASE_GOOD_ERROR);
}

// Even when not judging, the result must be readable, or the step fails. A judged failure passes
// byte 1 of the result on as the secondary code.
bool LlfRun::CheckResult(int code, bool judge) {
  BYTE result[512] = {};
  if (!Send(0xD0, 0, 0, sizeof result, result, 1)) return Fail(READ_LLF_RESULT_ERROR);
  if (!judge || result[0] == 0x65 || result[1] == 0x67) return true;
  return Fail(code, result[1]);
}

// The secondary code tells which image was missing: 1 for the erase code and 2 for the LLF image.
// CodeSwapStage uses 3 and 4 for its own two.
bool LlfRun::LoadImage(prodcfg::CodeBankKind kind, int secondary, BYTE* into, std::size_t size) {
  const std::string path = SelectCodeBankImage(c_, port_, kind);
  if (path.empty()) return Fail(CAN_NOT_FIND_FILE, secondary);
  // Clears the whole buffer so that a shorter image is not followed by the tail of the one loaded
  // before.
  std::fill(into, into + size, 0);
  // An image that does not fit its buffer is refused like a missing one.
  if (imagefile::LoadImageFile(path, into, size).overflow) return Fail(CAN_NOT_FIND_FILE, secondary);
  return true;
}

// Loads, downloads and mounts the erase code. The grading pass calls it again in full, because
// image_ holds an LLF part by then.
bool LlfRun::EraseCode() {
  if (!LoadImage(prodcfg::CodeBankKind::Erase, 1, image_.data(), image_.size())) return false;
  Progress(33);
  if (!Download(WRITE_ERASE_CODE_BANK_ERROR)) return false;
  if (rec_.dwChipId == kChip3185_1109 && !Write(0x402E, 1)) return Fail(MOUNT_ERROR);
  return Df(0, MOUNT_ERROR);
}

// Starts an erase with C6, then needs both the end of the poll and a passing page check. With
// settle set, the code gets one second before the first query.
bool LlfRun::EraseRun(int mode, int flag, int code, PollKind kind, bool settle) {
  if (!C6(mode, flag)) return Fail(code);
  if (settle) Sleep(1000);
  return Poll(code, kind) && EraseCheck();
}

// Copies one slice of the LLF image into image_, downloads it and runs it with the block. With
// 7168-byte parts, part 2 starts at offset 14336, so llfImage_ must hold part + 1 slices.
bool LlfRun::LlfPart(int part, bool judge) {
  static const int kDownloadCodes[] = {WRITE_LLF1_CODE_BANK_ERROR, WRITE_LLF2_CODE_BANK_ERROR,
                                       WRITE_LLF3_CODE_BANK_ERROR};
  static const int kRunCodes[] = {LLF1_ERROR, LLF2_ERROR, LLF3_ERROR};
  const std::size_t size = image_.size();
  std::memcpy(image_.data(), llfImage_.data() + size * static_cast<std::size_t>(part), size);
  if (!Download(kDownloadCodes[part])) return false;
  if (part == 0) Progress(46);
  if (!Df(0, MOUNT_ERROR)) return false;
  // The format code starts when its parameters arrive: unsent, the poll would find nothing running
  // and judge the erase code's result.
  if (!C2(block_, true)) return Fail(kRunCodes[part]);
  return Poll(kRunCodes[part], PollKind::LlfPart) && CheckResult(kRunCodes[part], judge);
}

// Fills registers 0x9000 to 0x904F with 0xFF first; doing it later would wipe the entry written at
// the end. The patch bytes are in place and the window is locked again before that entry is set.
bool LlfRun::Patch() {
  for (WORD r = 0x9000; r < 0x9050; ++r)
    if (!Write(r, 0xFF)) return false;
  const LLF_CHIP* chip = FindLlfChip(rec_.dwChipId);
  if (!chip) return true;
  if (!Write(kPatchWindowRegister, kPatchWindowUnlock)) return false;
  for (int i = 0; i < 7; ++i)
    if (!Write(static_cast<WORD>(0xFC00 + i), chip->patch[i])) return false;
  // The entry names address 0xFC00 and the replaced code word, with 0x9000 written last. For
  // 0x8470, register 0x9001 gets 0x70 and 0x9000 gets 0x84.
  return Write(kPatchWindowRegister, kPatchWindowLock) && Write(0x9003, 0x00) && Write(0x9002, 0xFC) &&
         Write(0x9001, static_cast<BYTE>(chip->patchedCode & 0xFF)) &&
         Write(0x9000, static_cast<BYTE>(chip->patchedCode >> 8));
}

// Takes the port through the whole step in a fixed order and returns 0 for success, 1 for a
// failure or an earlier error, and 2 when the manual erase ends it. The reason for a failure is in
// the record, not in the return value.
int LlfRun::Run() {
  if (rec_.nErrorCode != 0) return 1;
  if (c_.step.logStepStart) c_.step.logStepStart("PORT %i LLF STRAT", port_);
  if (!rec_.nFlashMatched) return Fail(FLASH_ID_UNMATCH_ERROR), 1;
  p3185_ = (rec_.dwChipId >> 16) == 0x3185;
  p3417_ = (rec_.dwChipId >> 16) == 0x3417;
  PRODUCTION_CONFIG& cfg = cfg_;

  // 4: the parameter block.
  LLF_BLOCK_SOURCES sources;
  const int detail = rec_.nDetailFileIndex;
  const FlashListTables* tables = c_.flashTables;
  // An index outside the tables leaves detail null, which the build answers with code 2 unless
  // mixed flash is in use.
  if (tables && detail >= 0 && detail < tables->DetailCount()) sources.detail = &tables->detail[detail];
  sources.mixedFlash = c_.mixedFlash;
  sources.scanDefault = c_.scanDefault;
  const std::string rsa = cfg.RSA_LIST.str();
  sources.manualRsa = rsa == "Manual Set" || rsa == OptionText(c_.step, IDS_OPT_RSA_MANUAL);
  sources.fatType = PortFatType(cfg, rec_);
  sources.fatArea = LlfFatArea;
  sources.message = [this](const char* text) { Message(c_.message, text); };
  // With no shared interleave choice the build gets a local "0", which it reads as nothing saved.
  CString unsaved{"0"};
  CString& interleave = c_.runInterleave ? *c_.runInterleave : unsaved;
  if (int code = BuildLlfParamBlock(rec_, cfg, interleave, sources, block_, [this](int p) { Progress(p); }))
    return Fail(code), 1;

  // 5: the flash engine and the finished block.
  static const BYTE kEmptyTemplate[512] = {};
  engine_ = CFlashEngine::Create(rec_.hDevice, block_, kEmptyTemplate, c_.step.stopRequest, rec_.nTransportMode);
  if (!engine_) return Fail(READ_ABS_ERROR), 1;
  Progress(25);
  // With mixed flash, the page stored on the drive has the last word on the interleave and command
  // bytes, so it is applied before the block is published below.
  if (sources.mixedFlash) {
    BYTE page[512] = {};
    if (!engine_->ReadSectorRun(0, 1, page)) return Fail(READ_ABS_ERROR), 1;
    ApplyStoredParameterPage(block_, page);
  }
  // Record and shared configuration receive the block only now that it is complete. The marker
  // search later takes its parameters from the shared copy.
  std::memcpy(rec_.FlashParamBlock, block_, sizeof block_);
  StoreConfigFlashPara(cfg, block_);

  // 6: the drive's letter and unit.
  if (rec_.nTransportMode == 1) WaitForDriveLetter(port_, rec_.szDevicePath, c_.driveLetterSection);
  // Handle and transport mode must be set before the ready wait and the patch, which both send
  // through cmd_.
  cmd_.SetHandlePtr(&rec_.hDevice);
  cmd_.SetTransportMode(rec_.nTransportMode);
  // Bit 0 of quickMode skips this wait; bit 1, used further down, skips the restart and the
  // capacity check.
  if (!(c_.step.quickMode & 1)) WaitUnitReady(port_, &cmd_, rec_.nTransportMode);

  // 7, 8: the patch, then dismount. A controller that did not take every write of the patch and the
  // page-read entry cannot run the code about to be downloaded: the step ends here, as a dismount
  // that failed, rather than after an erase that never finishes.
  if (!Patch()) return Fail(DISMOUNT_ERROR), 1;
  Progress(28);
  if (PreparePageRead(cmd_, false) != 0) return Fail(DISMOUNT_ERROR), 1;
  if (!Df(1, DISMOUNT_ERROR)) return 1;

  // 9, 10: the code bank and the erase code.
  LoadCodeBankEntries(c_, port_);
  // Depends on the lookup loaded just above, from which the image path is chosen.
  if (!EraseCode()) return 1;

  // 11: the marker check.
  const bool manual = RadioChecked(EraseRadio::GoodManually);
  // The check applies only if it is switched on and neither the manual erase nor the full erase is
  // selected.
  if (c_.checkOdbt && !manual && !RadioChecked(EraseRadio::All)) {
    BYTE probe[512];
    std::memcpy(probe, block_, sizeof probe);
    // The search runs with interleave, plane and dual settings zeroed. Only the probe copy
    // changes; the full block is sent again before the erase runs.
    probe[19] = probe[20] = probe[21] = probe[22] = probe[509] = 0;
    C2(probe, false);
    // One marked block on any of the port's flashes is enough, and the search stops there. With
    // none found the controller is reported as a mismatch.
    bool found = false;
    for (int m = 0; m < rec_.nFlashCount && !found; ++m)
      found = FindPortMarkedBlock(cfg, rec_, port_, *engine_, m, 1, c_.llfTimeOut) != 0;
    if (!found) return Fail(CONTROLLER_MISMATCH_ERROR, 1), 1;
  }

  // 12, 13: the erase runs.
  Progress(35);
  if (!Df(0, MOUNT_ERROR)) return 1;
  C2(block_, true);
  const std::string eraseAll = cfg.ERASE_ALL.str();
  // The lock covers the erase-none run on platform 3185. If it is not obtained within llfMaxTime
  // the run goes on without it, and rwLockHeld_ keeps it from being unlocked by mistake.
  if (p3185_ && c_.llfMaxTime != 0 && c_.step.rwTestLock)
    rwLockHeld_ = c_.step.rwTestLock->Lock(c_.llfMaxTime) != FALSE;
  // Judged when each pass comes to it: the first pass's erase runs uncheck their radios.
  auto eraseNone = [&] {
    return !RadioChecked(EraseRadio::GoodManually) && !RadioChecked(EraseRadio::Good) &&
           !RadioChecked(EraseRadio::All) && eraseAll == "0";
  };
  if (eraseNone() && !EraseRun(0, 0, ERASE_GOOD_ERROR, PollKind::EraseNone, false)) return 1;
  // Released as soon as that run is over, so the longer LLF parts do not hold up ports waiting for
  // the lock.
  if (rwLockHeld_) c_.step.rwTestLock->Unlock();
  rwLockHeld_ = false;
  Progress(37);
  if (RadioChecked(EraseRadio::Good)) {
    if (!C6(0, 1)) return Fail(ERASE_GOOD_ERROR), 1;
    // The radio is cleared once the command is accepted, before the poll, so it stays cleared even
    // if the erase then fails.
    Uncheck(EraseRadio::Good);
    Sleep(1000);
    if (!Poll(ERASE_GOOD_ERROR, PollKind::Erase) || !EraseCheck()) return 1;
  }
  // ERASE_ALL set to "1" has the same effect as the radio, but it is not cleared, so eraseNone
  // stays false in the grading pass too.
  if (RadioChecked(EraseRadio::All) || eraseAll == "1") {
    if (!C6(2, 1)) return Fail(ERASE_ALL_ERROR), 1;
    Uncheck(EraseRadio::All);
    Sleep(1000);
    if (!Poll(ERASE_ALL_ERROR, PollKind::Erase) || !EraseCheck()) return 1;
  }
  if (RadioChecked(EraseRadio::GoodManually)) {
    if (!EraseRun(0, 1, ERASE_GOOD_ERROR, PollKind::Erase, true)) return 1;
    Message(c_.message, c_.eraseGoodOkText.c_str());
    // The drive has no format after this erase, so the sector count is reset and none of the later
    // stages run.
    rec_.dwSectorCount = 0;
    return kLlfEndedAfterErase;
  }

  // 14, 15: the LLF image and its first part.
  Progress(40);
  if (!Df(1, DISMOUNT_ERROR)) return 1;
  // The LLF image is cut into equal downloads: three of 7168 bytes (21504) on platform 3417, two
  // of 8192 (16384) otherwise.
  const std::size_t partSize = p3417_ ? 7168 : 8192;
  image_.assign(partSize, 0);
  llfImage_.assign(partSize * (p3417_ ? 3 : 2), 0);
  if (!LoadImage(prodcfg::CodeBankKind::Llf, 2, llfImage_.data(), llfImage_.size())) return 1;
  Progress(43);
  const bool grading = p3185_ && cfg.cardSizeMode != 0;
  // The first part is judged here only on platform 3185 without grading. With grading, this pass
  // just supplies the figures and the repeat below is judged.
  if (!LlfPart(0, p3185_ && !grading)) return 1;
  Progress(50);
  if (!Df(1, DISMOUNT_ERROR)) return 1;

  // 17: card-size grading and the second pass.
  if (grading) {
    BYTE memory[512] = {};
    // A failed read is not an error: grading gets null and leaves the block as it is, and the
    // second pass still runs.
    const bool read = cmd_.ReadMemory(0x1311, memory) == CVendorCmd::kStatusOk;
    LLF_GRADING_INPUT g;
    g.mode = cfg.cardSizeMode;
    g.definedSizes = cfg.definedCardSizes;
    g.minimumSize = std::atoi(cfg.MINIMUM_GRADING_SIZE);
    g.manualRsa = sources.manualRsa;
    g.rsaValue = cfg.spareAreaTenths;
    g.fatType = sources.fatType;
    g.fatArea = LlfFatArea;
    GradeCardSize(block_, read ? memory : nullptr, g);
    // Keeps the record in step with the graded bytes 6 and 7 before the erase and first part are
    // repeated with them.
    std::memcpy(rec_.FlashParamBlock, block_, sizeof block_);
    if (!EraseCode()) return 1;
    C2(block_, true);
    if (eraseNone() && !EraseRun(0, 0, ERASE_GOOD_ERROR, PollKind::EraseNone, false)) return 1;
    if (!Df(1, DISMOUNT_ERROR)) return 1;
    if (!LoadImage(prodcfg::CodeBankKind::Llf, 2, llfImage_.data(), llfImage_.size())) return 1;
    if (!LlfPart(0, true)) return 1;
    if (!Df(1, DISMOUNT_ERROR)) return 1;
  }

  // 18, 19: the other parts.
  if (!LlfPart(1, true)) return 1;
  Progress(53);
  // Platform 3417 alone has a third part, matching the three slices allocated above.
  if (p3417_) {
    if (!Df(1, DISMOUNT_ERROR) || !LlfPart(2, true)) return 1;
  }
  Progress(55);
  if (!Df(1, DISMOUNT_ERROR)) return 1;

  // 21: code swap, FDM and the capacity.
  if (!CodeSwapStage()) return 1;

  // 22, 23: the restart, one port at a time.
  const bool quick = (c_.step.quickMode & 2) != 0;
  // Chip 3417-0100 and quick mode go on without a restart.
  const bool restart = rec_.dwChipId != kChip3417_0100 && !quick;
  if (restart) {
    if (c_.rebootLock) c_.rebootLock->Lock(INFINITE);
    if (block_[18] != 0) cmd_.WriteRegister(0x70D7, 0);
    // The result is kept and tested after the unlock; returning in between would leave the other
    // ports waiting on an infinite lock.
    const int back = RebootPortAndWait(port_, rec_);
    if (c_.rebootLock) c_.rebootLock->Unlock();
    if (!back) return Fail(USB_REBOOT_ERROR), 1;
  }
  cmd_.SetTransportMode(rec_.nTransportMode);
  if (restart) WaitUnitReady(port_, &cmd_, rec_.nTransportMode);

  // 24: the capacity check.
  if (!quick) {
    DWORD last = 0;
    // ReadCapacity gives the last sector's address, so 2047999 matches a count of 2048000. The
    // count was read from the parameter page in CodeSwapStage.
    if (cmd_.ReadCapacity(&last) != CVendorCmd::kStatusOk || last + 1 != rec_.dwSectorCount)
      return Fail(CAPACITY_ERROR), 1;
  }
  return 0;
}

// Runs the step and then holds the port at the barrier. A port that failed or ended after its
// manual erase returns at once and is not counted as done.
int RunLlf(const LLF_CONTEXT& ctx, int port) {
  PORT_RECORD& record = (*ctx.step.ports)[port];
  if (record.nErrorCode != 0) return 1;
  int result;
  {
    // The inner scope destroys the run before the barrier, so no port waits there with a lock,
    // timer or engine still held.
    LlfRun run(ctx, port);
    result = run.Run();
  }
  if (result == kLlfEndedAfterErase) return 0;
  if (record.nErrorCode != 0 || !ctx.llfDoneCount || !ctx.runningPortCount) return result;
  // The run barrier: every port of the run has formatted (or failed and left the run).
  ++*ctx.llfDoneCount;
  while (ctx.llfDoneCount->load() < ctx.runningPortCount->load()) Sleep(200);
  return result;
}

namespace {

// Cuts text that is too long and adds no terminator. Shorter text leaves the rest of the field as
// it was, so the caller clears the fields first.
void PutText(BYTE* at, std::size_t width, const std::string& text) {
  std::memcpy(at, text.data(), std::min(width, text.size()));
}

char HexDigitUpper(int v) { return "0123456789ABCDEF"[v & 15]; }

}  // namespace

// Writes the identification fields between configName and imageMiddle and leaves the image bytes
// around them alone. It must follow the image load, which would otherwise overwrite the stamp.
void StampCodeSwapBlock(CODESWAP_BLOCK& block, const std::string& configName, DWORD time,
                        const std::string& flashPartName, const std::string& toolVersion,
                        const std::string& codeBankVersion) {
  auto* fields = reinterpret_cast<BYTE*>(&block.configName);
  std::memset(fields, 0, offsetof(CODESWAP_BLOCK, imageMiddle) - offsetof(CODESWAP_BLOCK, configName));
  PutText(reinterpret_cast<BYTE*>(block.configName), sizeof block.configName, configName);
  // Least significant byte first: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) block.stampTime[i] = static_cast<BYTE>(time >> (8 * i));
  PutText(reinterpret_cast<BYTE*>(block.flashPartName), sizeof block.flashPartName, flashPartName);
  PutText(reinterpret_cast<BYTE*>(block.toolVersion), sizeof block.toolVersion, toolVersion);
  // The 18-byte field keeps its terminator: a longer version text is cut to 17 characters.
  PutText(reinterpret_cast<BYTE*>(block.codeBankVersion), sizeof block.codeBankVersion - 1, codeBankVersion);
}

// Code-swap block, FDM blocks, the read-back check and the capacity (with the default USB
// parameter block of chip 3185-0801).
bool LlfRun::CodeSwapStage() {
  PRODUCTION_CONFIG& cfg = cfg_;
  const std::string codeSwap = SelectCodeBankImage(c_, port_, prodcfg::CodeBankKind::CodeSwap);
  if (codeSwap.empty()) return Fail(CAN_NOT_FIND_FILE, 3);
  CODESWAP_BLOCK swap{};
  imagefile::Load2KImage(codeSwap, reinterpret_cast<BYTE*>(&swap),
                         [this](const std::string& text) { Message(c_.titledMessage, text.c_str()); });
  StampCodeSwapBlock(swap, c_.configName, static_cast<DWORD>(platform::MachineTime()),
                     c_.mixedFlash ? rec_.strMatchedPartName.str() : cfg.FLASH_PART_NUMBER.str(), c_.toolVersion,
                     cfg.CODEBANK_VER);

  // The same byte 4 value of 7 that the build's dual-mode check tests selects the FdmNop image;
  // other values take FdmSlc.
  const auto fdmKind = block_[4] == 7 ? prodcfg::CodeBankKind::FdmNop : prodcfg::CodeBankKind::FdmSlc;
  const std::string fdm = SelectCodeBankImage(c_, port_, fdmKind);
  if (fdm.empty()) return Fail(CAN_NOT_FIND_FILE, 4);
  const bool large = imagefile::GetHexImageSize(fdm) > 20480;
  // Platform 3417 gets the large buffer whatever the image size, while sizeFlag follows the image
  // alone.
  const DWORD size = (p3417_ || large) ? kFdmImageLarge : kFdmImageSmall;
  std::vector<BYTE> buffer(size, 0);
  // The FDM image starts 2048 bytes in, leaving the front of the buffer for the stamped code-swap
  // block.
  if (imagefile::LoadImageFile(fdm, buffer.data() + 2048, size - 2048).overflow) return Fail(CAN_NOT_FIND_FILE, 4);
  std::memcpy(buffer.data(), &swap, sizeof swap);
  const int sizeFlag = large ? 1 : 0;

  DWORD first = 0;
  BYTE page[512] = {};
  if (p3417_) {
    first = LoadFdmBlocks(cmd_, rec_, page, buffer.data(), sizeFlag);
    if (first == 0) return false;
  } else {
    PreparePageRead(cmd_, false);
    if (cmd_.ReadPhysical(0, page, 512) != CVendorCmd::kStatusOk) return Fail(READ_ABS_ERROR);
    int secondCode = CODE_SWAP_LOAD_ERROR;
    // If the page at address 0 lacks the signature, the number of the block that has the pointers
    // is read from controller memory at 0x1355. A failure of the second write is then reported
    // with a different code.
    if (std::memcmp(page + 239, "QELVORA", 7) != 0) {
      BYTE memory[512] = {};
      cmd_.ReadMemory(0x1355, memory);
      PreparePageRead(cmd_, false);
      cmd_.ReadPhysical(BlockToFlashAddress(memory[0] * 256u + memory[1], block_, rec_.nWordMode), page, 512);
      secondCode = FLASH_DATA_MANAGEMENT_ERROR;
    }
    // The two target blocks are stored as big-endian numbers, so bytes 0x01 and 0x20 mean block
    // 288. Both receive the same buffer.
    first = BlockToFlashAddress(page[194] * 256u + page[195], block_, rec_.nWordMode);
    const DWORD second = BlockToFlashAddress(page[210] * 256u + page[211], block_, rec_.nWordMode);
    if (!WriteFdmBlock(buffer.data(), rec_, first, sizeFlag)) return Fail(CODE_SWAP_LOAD_ERROR);
    if (!WriteFdmBlock(buffer.data(), rec_, second, sizeFlag)) return Fail(secondCode);
  }

  Sleep(100);
  Progress(57);
  if (block_[18] != 0) cmd_.WriteRegister(0x70D7, 0);
  if (!Send(0xC7, 0, 0, 0, nullptr, 0)) return Fail(WRITE_FDM_ERROR);

  const DWORD length = p3417_ ? 2048 : 1536;
  BYTE back[2048] = {};
  PreparePageRead(cmd_, false);
  // Reads back the first copy and compares a freshly computed checksum with the big-endian one
  // stored in the block.
  if (cmd_.ReadPhysical(first, back, length) != CVendorCmd::kStatusOk) return Fail(READ_ABS_ERROR);
  const BYTE* stored = back + offsetof(CODESWAP_BLOCK, checksum);
  if (prodcfg::CodeSwapBlockChecksum(back, length) != (stored[0] << 8 | stored[1])) return Fail(CODE_SWAP_CRC_ERROR);
  Progress(59);

  const DWORD chip = rec_.dwChipId;
  // Other chips are finished here, without a capacity read from the parameter page.
  if (chip != kChip3185_0801 && chip != kChip3185_1109 && chip != kChip3417_0100) return true;
  DWORD capacity = 0;
  if (!ReadParamPage(*c_.step.ports, port_, &capacity)) return Fail(CAPACITY_ERROR);
  // Run compares this count with the capacity the drive reports after its restart.
  rec_.dwSectorCount = capacity;
  if (chip != kChip3185_0801) return true;

  BYTE usb[512] = {};
  usb[0] = 0x03, usb[1] = 0xFC;
  usb[2] = 0x5A, usb[3] = 0x2C, usb[4] = 0x3B, usb[5] = 0x7D;
  std::memcpy(usb + 6, "QELVORA", 7);
  std::memcpy(usb + 14, "1.00", 4);
  BYTE address = 0;
  {
    // The scan thread rewrites the map and the hub table beside the run.
    std::lock_guard topologyLock(TopologyMutex());
    // Port numbers start at 1 here, hence the - 1. An index outside the hub table leaves the
    // address at 0, which is written as "00".
    const PORT_MAP_ENTRY& map = g_Topology.portMap[port_ - 1];
    if (map.bHubIndex < kHubTableSize && map.bHubSlot < kHubPortSlots)
      address = g_Topology.table.hubs[map.bHubIndex].bUsbAddress[map.bHubSlot];
  }
  // The USB address is stored as two hex characters: 0x1A becomes '1' and 'A'.
  usb[18] = static_cast<BYTE>(HexDigitUpper(address >> 4));
  usb[19] = static_cast<BYTE>(HexDigitUpper(address));
  usb[59] = cfg.DISK_TYPE.str() == OptionText(c_.step, IDS_OPT_REMOVABLE) ? 0x00 : 0x80;
  // The capacity goes in most significant byte first, unlike the time stamp in the code-swap
  // block.
  for (int i = 0; i < 4; ++i) usb[60 + i] = static_cast<BYTE>(capacity >> (24 - 8 * i));
  std::memcpy(usb + 77, "USB Drive", 9);
  usb[120] = static_cast<BYTE>(c_.step.timeout);
  // Halved to the 2 mA units in which USB states maximum power: "200" becomes 100.
  usb[122] = static_cast<BYTE>(std::atoi(cfg.MAX_CURRENT) / 2);
  std::memcpy(usb + 123, cfg.ledParams, 6);
  if (cmd_.WriteInfoSector(16, usb) != CVendorCmd::kStatusOk) return Fail(WRITE_U_BLOCK_ERROR);
  return true;
}
