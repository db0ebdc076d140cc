// The controller part of edition 1.3's low-level format, after the port's flash parameter page is
// built: patch window, erase, the LLF code parts, code swap and FDM blocks, commit, capacity and
// the restart of platform 3185 drives, over the step's port context.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/dev/image_files.h"
#include "platform/dev/patch_window.h"
#include "platform/win/time_info.h"
#include "platform/win/files.h"
#include "platform/win/threads.h"
#include "platform/win/timers.h"
#include "production/config/tool_settings.h"
#include "production/device/chip_ids.h"
#include "production/device/controller_restart.h"
#include "production/device/firmware_blocks.h"
#include "production/device/isp_block.h"
#include "production/device/port_error_codes.h"
#include "production/device/topology.h"
#include "production/edition13/config/crc32_13.h"
#include "production/edition13/run/llf13.h"
#include "production/edition13/run/llf_controller13.h"
#include "production/edition13/config/tool_settings13.h"
#include "production/run/app_globals.h"

namespace e13 {

namespace {

// One chip's patch: Run writes the seven routine bytes to 0xFC00-0xFC06, then t to register 0x9001
// and o to 0x9000.
struct PATCH13 {
  DWORD chipId;
  BYTE routine[7];
  BYTE t, o;
};
// Rows are found by chip id, so their order has no effect; a chip without a row gets no patch.
constexpr PATCH13 kPatches[] = {
    {kChip3185_1109, {0xE8, 0x47, 0xB8, 0x03, 0x89, 0x69, 0xD5}, 0x70, 0x84},
    {kChip3185_0801, {0xA9, 0x45, 0xE6, 0x47, 0x75, 0x84, 0x78}, 0x24, 0x46},
    {kChip3417_0100, {0xD9, 0x36, 0xA1, 0x11, 0x86, 0x23, 0x8C}, 0x38, 0x36},
    {kChip3417_0200, {0xC2, 0x11, 0xC2, 0x36, 0x02, 0x3D, 0xA9}, 0xA2, 0x3D},
};

// The third LLF part exists on platform 3417 alone, so these two codes are set there and nowhere
// else in the sequence.
constexpr int kLlf3RunError = 96;
constexpr int kLlf3DownloadError = 97;
// 104 sectors of 512 bytes: 2048 bytes of code swap followed by 51200 bytes of FDM image. It
// equals the largest write FdmSectors13 asks for.
constexpr DWORD kFdmCombined3417 = 53248;

}  // namespace

// Clears the page entry and, with setUp, writes the four entry registers from 0x9013 down to
// 0x9010. A chip id that can't be read stays 0 and gets the values of the chips other than
// 3417-0200.
void PreparePageRead13(CVendorCmd& cmd, bool setUp) {
  ClearPageEntry(cmd);
  if (!setUp) return;
  DWORD chip = 0;
  cmd.ReadChipId(&chip);
  const bool rev2 = chip == kChip3417_0200;
  const std::pair<WORD, BYTE> entry[] = {
      {0x9013, rev2 ? 0x19 : 0xF7}, {0x9012, rev2 ? 0x24 : 0x1C}, {0x9011, rev2 ? 0x12 : 0xF0}, {0x9010, rev2 ? 0x24 : 0x1C}};
  // The first failed write ends the set-up, without the pause below and without a report; the
  // caller notices through its next read.
  for (const auto& [reg, value] : entry)
    if (cmd.WriteRegister(reg, value) != CVendorCmd::kStatusOk) return;
  Sleep(100);
}

// Code-bank entry of a role: entries 0-4 serve 3185-0801 and 3417-0100, 5-9 the other two.
int CodeBankEntry13(DWORD chipId, CodeBankRole13 role) {
  // An unknown chip gives -1, which EntryPath turns into an empty path, so the load fails as a
  // missing file.
  const int r = static_cast<int>(role);
  if (chipId == kChip3185_0801 || chipId == kChip3417_0100) return r;
  if (chipId == kChip3185_1109 || chipId == kChip3417_0200) return r + 5;
  return -1;
}

// Number of 512-byte sectors in an FDM write. Platform 3417 looks at the port's large-FDM flag and
// platform 3185 at the image size; each ignores the other argument. For 3417 that is 104 * 512 =
// 53248 or 56 * 512 = 28672 bytes.
int FdmSectors13(DWORD chipId, bool largeImage, int largeFdmFlag) {
  if (PlatformOfChip(chipId) == kPlatform3417) return largeFdmFlag ? 104 : 56;
  return largeImage ? 56 : 44;
}

// Fills in this edition's rules and hands over to the shared function of the same name, hence the
// leading "::". The sector count is taken from port.nLargeFdm here, so the flag must be settled
// before the call. A null imageB means there is no image for block ratio four; FdmStage takes a
// result of 0 as failure.
DWORD LoadFdmBlocks(CVendorCmd& cmd, PORT_RECORD& port, BYTE* work, const BYTE* imageA, const BYTE* imageB,
                    bool large) {
  FDM_LOAD_RULES rules;
  rules.prepare = ClearPageEntry;
  rules.makerTag = "QELVORA";
  rules.ratioFourImage = imageB;
  rules.keepAddressZero = true;
  rules.sectors = FdmSectors13(port.dwChipId, large, port.nLargeFdm);
  return ::LoadFdmBlocks(cmd, port, work, imageA, large ? 1 : 0, rules);
}

// One port's pass through the controller sequence. Run calls the stages in order, and a failing
// stage leaves its code in rec_ and returns false or a non-zero result, so Run can return
// rec_.nErrorCode. The stages share page_ (kept in its unswapped order), the command object and
// the port's timer slot; largeImage_ is set in FdmStage and read by the writes after it.
class Llf13Run {
 public:
  // The page must hold 512 bytes; it is copied, so the caller's buffer need not outlive the
  // constructor. The port indexes both the port table and the timer array.
  Llf13Run(LLF_CONTEXT13& ctx, int port, const BYTE* page) : c_(ctx), port_(port), rec_((*ctx.ports)[port]) {
    std::memcpy(page_, page, sizeof page_);
    p3417_ = PlatformOfChip(rec_.dwChipId) == kPlatform3417;
  }
  // Closes the timer on each way out of Run, including early failures that leave it armed.
  ~Llf13Run() { CloseTimer(); }
  int Run();

 private:
  // Returns the code so that a caller can write "return Fail(code)"; the bool stages use "return
  // Fail(code), false". Without a second argument the port's earlier secondary code is left as it
  // is.
  int Fail(int code, int secondary = -1) {
    rec_.nErrorCode = code;
    if (secondary >= 0) rec_.nSecondaryCode = secondary;
    return code;
  }
  bool Send(BYTE op, DWORD address, WORD count, DWORD length, BYTE* buffer, BYTE dataIn) {
    return cmd_.SendVendorCommand(rec_.hDevice, op, address, count, length, buffer, dataIn, 0, 0) == 1;
  }
  // Brackets each download: Df(1) before the code is sent, where a failure is reported as
  // DISMOUNT_ERROR, and Df(0) after it, reported as MOUNT_ERROR.
  bool Df(int n) { return Send(0xDF, static_cast<DWORD>(n), 1, 0, nullptr, 1); }
  // An empty path stands for an unknown chip or a run without a code bank; the loaders' callers
  // turn it into CAN_NOT_FIND_FILE.
  std::string EntryPath(CodeBankRole13 role) const {
    const int e = CodeBankEntry13(rec_.dwChipId, role);
    if (e < 0 || !c_.codeBank) return {};
    return std::string((*c_.codeBank)[static_cast<std::size_t>(e)].data());
  }
  // LoadImageFile: false when the path is empty, the file does not open or overruns the buffer.
  static bool Load(const std::string& path, BYTE* into, std::size_t size) {
    if (path.empty()) return false;
    const imagefile::ImageLoad l = imagefile::LoadImageFile(path, into, size);
    return l.opened && !l.overflow;
  }
  // Sends the parameter page as the controller expects it. Platform 3417 wants bytes 0, 1 and 8
  // exchanged with 25, 26 and 27; this is done on a copy because later stages index page_ in its
  // original order.
  bool WriteVendorBlockSwapped(const BYTE* page) {
    BYTE b[512];
    std::memcpy(b, page, sizeof b);
    if (p3417_) std::swap(b[0], b[25]), std::swap(b[1], b[26]), std::swap(b[8], b[27]);
    // Word mode goes in the top byte and flash count in the next: word mode 1 with 4 flashes gives
    // 0x01040000.
    const DWORD address = DWORD(rec_.nWordMode & 0xFF) << 24 | DWORD(rec_.nFlashCount & 0xFF) << 16;
    return Send(0xC2, address, 0, sizeof b, b, 0);
  }
  // Integer division: 4 flashes in word mode 0, or 8 in word mode 1, both give 4, the ratio for
  // which FdmStage builds a second image.
  int ComputeBlockRatio() {
    rec_.nBlockRatio = rec_.nFlashCount / (rec_.nWordMode + 1);
    return rec_.nBlockRatio;
  }
  // Starts the time limit of a wait, reusing the port's handle when it is still open. The timer is
  // a manual-reset one, so once it has run out it stays signalled until it is armed again.
  void ArmTimer() {
    char name[32];
    std::snprintf(name, sizeof name, "RebootTimer%d", port_);
    HANDLE& t = c_.rebootTimers[port_];
    if (!t) t = CreateWaitableTimer(nullptr, TRUE, name);
    if (!t) t = OpenWaitableTimer(TIMER_ALL_ACCESS, FALSE, name);
    if (!t) return;
    LARGE_INTEGER due;
    // A negative due time is relative, in units of 100 ns, which makes LLFTimeOut a number of
    // seconds: 30 becomes -300000000.
    due.QuadPart = -static_cast<LONGLONG>(g_ToolSettings13.LLFTimeOut) * 10000000LL;
    SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE);
  }
  // Clearing the slot lets ArmTimer create a new timer and keeps a second call, such as the
  // destructor's, from closing the handle twice.
  void CloseTimer() {
    HANDLE& t = c_.rebootTimers[port_];
    if (t) CloseHandle(t);
    t = nullptr;
  }
  // A port whose timer could not be created counts as expired, so its waits end at once instead of
  // running without a limit.
  bool Expired() {
    HANDLE t = c_.rebootTimers[port_];
    return !t || WaitForSingleObject(t, 0) == WAIT_OBJECT_0;
  }
  // The completion poll of a downloaded code; false leaves code and secondary code set.
  bool Poll(int code, DWORD pauseMs, bool pauseFirst);
  bool EraseWithTimer(int mode);
  int RunErase();
  bool LlfPart(const BYTE* part, std::size_t size, int downloadCode, int runCode, DWORD pauseMs);
  bool FindMarkedBlock(int chip);
  bool WriteFdm(DWORD address, const BYTE* image);
  bool FdmStage(DWORD& first);

  LLF_CONTEXT13& c_;
  const int port_;
  PORT_RECORD& rec_;
  BYTE page_[512];
  CVendorCmd cmd_;
  bool p3417_ = false;
  bool largeImage_ = false;
};

// Sets the failure code and TIME_OUT before the first query, so running out of time needs no
// further store; success clears both. Until then the port record shows the code although nothing
// has failed yet. With pauseFirst the wait comes before each query, otherwise after it.
bool Llf13Run::Poll(int code, DWORD pauseMs, bool pauseFirst) {
  ArmTimer();
  rec_.nErrorCode = code;
  rec_.nSecondaryCode = TIME_OUT;
  while (!Expired()) {
    if (pauseFirst) Sleep(pauseMs);
    BYTE answer[8] = {};
    if (!Send(0x25, 0, 0, sizeof answer, answer, 1)) {
      rec_.nSecondaryCode = 84;
      return false;
    }
    // A 0x55 in any of the first four bytes means still busy: 00 55 00 00 polls again, 00 00 00 00
    // is finished. The last four bytes are not looked at.
    if (std::none_of(answer, answer + 4, [](BYTE b) { return b == 0x55; })) {
      // The timer is stopped but its handle stays open for the next ArmTimer.
      CancelWaitableTimer(c_.rebootTimers[port_]);
      rec_.nErrorCode = 0;
      rec_.nSecondaryCode = 0;
      return true;
    }
    if (!pauseFirst) Sleep(pauseMs);
  }
  CloseTimer();
  return false;
}

// Starts the erase in mode 0 (good blocks) or 2 (all), waits for it, then reads samples back to
// see that the flash was really erased. The secondary code tells the failures apart: 8 for another
// mode, 88 for a failed read, 1 when no sample reads as erased; a failed wait keeps what Poll set.
bool Llf13Run::EraseWithTimer(int mode) {
  if (mode != 0 && mode != 2) return Fail(ERASE_GOOD_ERROR, 8), false;
  const int code = mode == 0 ? ERASE_GOOD_ERROR : ERASE_ALL_ERROR;
  if (!Send(0xC6, static_cast<DWORD>(mode), 0, 0, nullptr, 1)) return Fail(code), false;
  if (!Poll(code, 2000, true)) return false;
  PreparePageRead13(cmd_, true);
  // Distance between two sampled places. With page_[4] = 7 and page_[2] = 3 it is 1024 << 10 =
  // 1048576, so i = 1 reads addresses 1048576 to 1048579.
  const DWORD blockSectors = 1024u << page_[4] << page_[2];
  for (DWORD i = 0; i < 32; ++i) {
    for (DWORD j = 0; j < 4; ++j) {
      BYTE data[512];
      if (cmd_.ReadPhysical(i * blockSectors + j, data, sizeof data) != CVendorCmd::kStatusOk)
        return Fail(code, 88), false;
      // One sample of 512 zero bytes is enough and ends the check; up to 32 * 4 = 128 are tried.
      if (std::all_of(data, data + 512, [](BYTE b) { return b == 0; })) return true;
    }
  }
  return Fail(code, 1), false;
}

// Result for Run: 0 goes on to the format, 1 ends the step after an erase-only run, 2 is a failure
// whose code is already in the port record.
int Llf13Run::RunErase() {
  // The worker stays in the operator's message until it returns. The sector count is set to 0
  // because no format follows that would measure a capacity.
  auto eraseOnly = [&](int mode, const char* text) {
    if (!EraseWithTimer(mode)) return 2;
    if (c_.operatorMessage) c_.operatorMessage(text);
    rec_.dwSectorCount = 0;
    rec_.nErrorCode = 0;
    return 1;
  };
  if (c_.erase == EraseRadio13::Good) return eraseOnly(0, "Erase Good OK !!!");
  if (c_.erase == EraseRadio13::All) return eraseOnly(2, "Erase All OK !!!");
  if (c_.erase == EraseRadio13::None) {
    // The configuration text must be exactly "0" (mode 0) or "1" (mode 2); anything else, an empty
    // text included, is refused before a command is sent.
    const std::string all = c_.config->ERASE_ALL.str();
    if (all != "0" && all != "1") return Fail(ERASE_GOOD_ERROR, 8), 2;
    if (!EraseWithTimer(all == "0" ? 0 : 2)) return 2;
    rec_.dwSectorCount = 0;
    rec_.nErrorCode = 0;
    return 0;
  }
  return Fail(ERASE_GOOD_ERROR, 8), 2;
}

// Looks for marked blocks in two walks: down from the chip's last block to one whose page 1 starts
// 03 F7 04 or 03 F7 05, then up again from there for a page starting 03 F7 07. True needs both.
// Running out of time gives false, the same answer as finding nothing.
bool Llf13Run::FindMarkedBlock(int chip) {
  const DWORD blocksPerChip = 1u << page_[3], pagesPerBlock = 1u << page_[4];
  auto info = [&](DWORD block, DWORD page, BYTE (&spare)[512]) {
    // Cleared before each read, so a failed command can't leave the previous page's marker to be
    // matched again; the command's own result is not checked.
    std::memset(spare, 0, sizeof spare);
    Send(0xCE, page + block * pagesPerBlock, 0, sizeof spare, spare, 1);
  };
  BYTE s[512];
  // With page_[3] = 12 a chip has 4096 blocks, so chip 1 starts its walk at 2 * 4096 - 1 = 8191.
  const DWORD last = (static_cast<DWORD>(chip) + 1) * blocksPerChip - 1;
  ArmTimer();
  DWORD marker = last;
  bool found = false;
  // The counter is unsigned and would wrap below 0, so the loop has no condition of its own and
  // leaves through the test for block 0.
  for (DWORD block = last;; --block) {
    info(block, 1, s);
    if (s[0] == 0x03 && s[1] == 0xF7 && (s[2] == 0x04 || s[2] == 0x05)) {
      marker = block, found = true;
      break;
    }
    if (block == 0 || Expired()) break;
  }
  CloseTimer();
  if (!found) return false;
  // The upward walk gets a full time limit of its own.
  ArmTimer();
  for (DWORD block = marker; block <= last; ++block) {
    for (DWORD p = 1; p < pagesPerBlock; ++p) {
      info(block, p, s);
      if (s[0] == 0x03 && s[1] == 0xF7 && s[2] == 0x07) {
        CloseTimer();
        return true;
      }
    }
    // Time is checked once per block, after all its pages, so a block that has been started is
    // read to its end.
    if (Expired()) break;
  }
  CloseTimer();
  return false;
}

// Downloads one part, mounts it, sends it the parameter page, polls until it is done and fetches
// its result. The caller must have sent Df(1) beforehand. downloadCode covers the transfer;
// runCode covers the parameter page, the poll and a bad result.
bool Llf13Run::LlfPart(const BYTE* part, std::size_t size, int downloadCode, int runCode, DWORD pauseMs) {
  // The download buffer is a fixed 8192 bytes; a 7168-byte part of platform 3417 leaves the last
  // 1024 at zero. A larger part would overrun it.
  std::vector<BYTE> download(8192, 0);
  std::memcpy(download.data(), part, size);
  if (!DownloadCodeImage(download.data(), rec_)) return Fail(downloadCode), false;
  if (!Df(0)) return Fail(MOUNT_ERROR), false;
  if (!WriteVendorBlockSwapped(page_)) return Fail(runCode, 1), false;
  if (!Poll(runCode, pauseMs, false)) return false;
  BYTE result[512] = {};
  if (!Send(0xD0, 0, 0, sizeof result, result, 1)) return Fail(READ_LLF_RESULT_ERROR), false;
  if (result[0] == 0x65 || result[1] == 0x67) return true;
  // The result byte is 0 to 255, so Fail stores it as the secondary code in each case, 0 included.
  return Fail(runCode, result[1]), false;
}

// The sector count follows largeImage_ and the port's large-FDM flag, so both must be settled
// before the call, and the image must hold that many sectors.
bool Llf13Run::WriteFdm(DWORD address, const BYTE* image) {
  return WriteFdmBlock(image, rec_, address, largeImage_ ? 1 : 0,
                       FdmSectors13(rec_.dwChipId, largeImage_, rec_.nLargeFdm)) == 1;
}

int Llf13Run::Run() {
  // 4: the drive's letter, then the command object.
  if (rec_.nTransportMode == 1)
    WaitForDriveLetter(port_, rec_.szDevicePath, c_.driveLetterSection,
                       c_.hasDriveLetter ? c_.hasDriveLetter : std::function<int(LPCSTR)>(DiskHasDriveLetter));
  cmd_.SetHandlePtr(&rec_.hDevice);
  cmd_.SetTransportMode(rec_.nTransportMode);
  // 5, 6: registers, unit, patch window.
  for (WORD r = 0x10A; r <= 0x10D; ++r) cmd_.WriteRegister(r, 0);
  WaitUnitReady(port_, &cmd_, rec_.nTransportMode);
  // Fills 0x9000-0x904F before the patch loop; the other way round it would overwrite the entry
  // bytes that loop puts in 0x9000-0x9003.
  for (WORD r = 0x9000; r < 0x9050; ++r) cmd_.WriteRegister(r, 0xFF);
  for (const PATCH13& p : kPatches) {
    if (p.chipId != rec_.dwChipId) continue;
    // The window is open just for the seven routine bytes. Registers 0x9002 and 0x9003 then
    // receive FC and 00, the two bytes of the routine's address 0xFC00, and the chip's own pair
    // comes last.
    cmd_.WriteRegister(kPatchWindowRegister, kPatchWindowUnlock);
    for (int i = 0; i < 7; ++i) cmd_.WriteRegister(static_cast<WORD>(0xFC00 + i), p.routine[i]);
    cmd_.WriteRegister(kPatchWindowRegister, kPatchWindowLock);
    cmd_.WriteRegister(0x9003, 0x00);
    cmd_.WriteRegister(0x9002, 0xFC);
    cmd_.WriteRegister(0x9001, p.t);
    cmd_.WriteRegister(0x9000, p.o);
  }
  // 7, 8: the erase stage.
  PreparePageRead13(cmd_, false);
  if (!Df(1)) return Fail(DISMOUNT_ERROR);
  std::vector<BYTE> erase(8192, 0);
  // The secondary code of CAN_NOT_FIND_FILE names the image: 1 erase, 2 LLF, 3 code swap, 4 FDM.
  if (!Load(EntryPath(CodeBankRole13::Erase), erase.data(), erase.size())) return Fail(CAN_NOT_FIND_FILE, 1);
  if (!DownloadCodeImage(erase.data(), rec_)) return Fail(WRITE_ERASE_CODE_BANK_ERROR);
  if (rec_.dwChipId == kChip3185_1109) cmd_.WriteRegister(0x402E, 1);
  if (!Df(0)) return Fail(MOUNT_ERROR);
  // This optional check has to come before the erase, which would remove the marks it looks for.
  // It sends a changed copy of the page, with bytes 19-22 and 509 cleared and no word mode in the
  // address; a marked block on any of the port's flashes refuses the drive.
  if (g_ToolSettings13.CHECKODBTEN) {
    BYTE probe[512];
    std::memcpy(probe, page_, sizeof probe);
    probe[19] = probe[20] = probe[21] = probe[22] = probe[509] = 0;
    if (p3417_) std::swap(probe[0], probe[25]), std::swap(probe[1], probe[26]), std::swap(probe[8], probe[27]);
    Send(0xC2, DWORD(rec_.nFlashCount & 0xFF) << 16, 0, sizeof probe, probe, 0);
    for (int n = 0; n < rec_.nFlashCount; ++n)
      if (FindMarkedBlock(n)) return Fail(CONTROLLER_MISMATCH_ERROR, 1);
  }
  // Sends the real page, which also replaces the changed copy of the check above.
  if (!WriteVendorBlockSwapped(page_)) return Fail(ERASE_GOOD_ERROR, 1);
  const int erased = RunErase();
  if (erased == 1) return 1;
  if (erased == 2) return rec_.nErrorCode;

  // 9-13: the LLF code in its parts.
  if (!Df(1)) return Fail(DISMOUNT_ERROR);
  // The LLF image is cut into equal parts: 3 * 7168 = 21504 bytes on platform 3417, 2 * 8192 =
  // 16384 on 3185. A longer file fails the load.
  const std::size_t partSize = p3417_ ? 7168 : 8192;
  std::vector<BYTE> llf(p3417_ ? 21504 : 16384, 0);
  if (!Load(EntryPath(CodeBankRole13::Llf), llf.data(), llf.size())) return Fail(CAN_NOT_FIND_FILE, 2);
  if (!LlfPart(llf.data(), partSize, WRITE_LLF1_CODE_BANK_ERROR, LLF1_ERROR, 200)) return rec_.nErrorCode;
  if (!Df(1)) return Fail(DISMOUNT_ERROR);
  if (!LlfPart(llf.data() + partSize, partSize, WRITE_LLF2_CODE_BANK_ERROR, LLF2_ERROR, 200)) return rec_.nErrorCode;
  if (p3417_) {
    if (!Df(1)) return Fail(DISMOUNT_ERROR);
    if (!LlfPart(llf.data() + 2 * partSize, partSize, kLlf3DownloadError, kLlf3RunError, 1000)) return rec_.nErrorCode;
  }
  if (!Df(1)) return Fail(DISMOUNT_ERROR);

  // 14-20: code swap, FDM blocks, commit and the code-swap check.
  DWORD first = 0;
  if (!FdmStage(first)) return rec_.nErrorCode;
  // Commits the blocks FdmStage wrote; the read-back below then checks the code swap at the
  // address of the first copy.
  if (!Send(0xC7, 0, 0, 0, nullptr, 1)) return Fail(WRITE_FDM_ERROR);
  const DWORD length = p3417_ ? 2048 : 1536;
  BYTE back[2048] = {};
  PreparePageRead13(cmd_, false);
  if (cmd_.ReadPhysical(first, back, length) != CVendorCmd::kStatusOk) return Fail(READ_ABS_ERROR);
  if (!CodeSwapReadBackMatches(back, length)) return Fail(CODE_SWAP_CRC_ERROR);

  // 21: capacity, and the default parameter block of 3185-0801.
  DWORD capacity = 0;
  if (!ReadParamPage(*c_.ports, port_, &capacity, ClearPageEntry)) return Fail(CAPACITY_ERROR);
  rec_.dwSectorCount = capacity;
  if (rec_.dwChipId == kChip3185_0801) {
    DEFAULT_PARAM_SETTINGS s;
    {
      // The scan thread rewrites the map and the hub table beside the run.
      std::lock_guard topologyLock(TopologyMutex());
      // Ports count from 1 and the map from 0, so port 1 reads entry 0. A hub index or slot
      // outside the table leaves the settings' default USB address.
      const PORT_MAP_ENTRY& map = g_Topology.portMap[port_ - 1];
      if (map.bHubIndex < kHubTableSize && map.bHubSlot < kHubPortSlots)
        s.usbAddress = g_Topology.table.hubs[map.bHubIndex].bUsbAddress[map.bHubSlot];
    }
    s.removable = c_.config->DISK_TYPE.str() == "Removable";
    s.capacity = capacity;
    s.timeout = g_ToolSettings13.TIMEOUT;
    s.maxCurrent = std::atoi(c_.config->MAX_CURRENT);
    std::memcpy(s.led, c_.config->ledParams, sizeof s.led);
    BYTE block[512];
    BuildDefaultParamBlock(s, block);
    if (cmd_.WriteInfoSector(16, block) != CVendorCmd::kStatusOk) return Fail(WRITE_U_BLOCK_ERROR);
  }

  // 22-24: the restart of platform 3185, one port at a time, and the capacity it reports.
  if (!p3417_) {
    // One drive restarts at a time. The result is kept in a variable so that the lock is released
    // before a failure returns.
    c_.rebootLock->Lock(INFINITE);
    const int back13 = RebootPortAndWait(port_, rec_, kRestartRules13);
    c_.rebootLock->Unlock();
    if (!back13) return Fail(USB_REBOOT_ERROR);
  }
  cmd_.SetTransportMode(rec_.nTransportMode);
  if (!p3417_) WaitUnitReady(port_, &cmd_, rec_.nTransportMode);
  DWORD last = 0;
  // The drive reports the number of its last sector, hence the + 1: a last sector of 7831551
  // matches a stored count of 7831552.
  if (cmd_.ReadCapacity(&last) != CVendorCmd::kStatusOk || last + 1 != rec_.dwSectorCount) return Fail(CAPACITY_ERROR);
  // Counts completed formats; an erase-only run has returned long before this.
  ++rec_.nLlfCount;
  return 1;
}

// Builds one image from the stamped code swap (first 2048 bytes) and the FDM file behind it,
// checks it against the configuration, then writes it to the drive's FDM blocks. On success, first
// holds the flash address of the first copy, which Run reads back.
bool Llf13Run::FdmStage(DWORD& first) {
  std::vector<BYTE> swap(2048, 0);
  const std::string swapPath = EntryPath(CodeBankRole13::CodeSwap);
  const bool loaded = !swapPath.empty() && imagefile::Load2KImage(swapPath, swap.data(), c_.imageMessage);
  if (!loaded) return Fail(CAN_NOT_FIND_FILE, 3), false;
  // The configuration's checksum is of the image as shipped: the stamp is not part of it.
  const WORD swapCrc = CodeSwapCrc(swap.data(), swap.size());
  CODESWAP_STAMP stamp;
  stamp.configName = g_CurrentConfigName.str();
  stamp.llfTime = static_cast<uint32_t>(platform::MachineTime());
  stamp.flashPartNumber = c_.config->FLASH_PART_NUMBER.str();
  stamp.toolVersion = g_ToolSettings.toolVersion;
  stamp.codeBankVersion = c_.config->CODEBANK_VER;
  StampCodeSwap(swap.data(), stamp);

  // The FDM file depends on page_[4]. On platform 3185 the image for 7 counts as large above
  // 0x5000 = 20480 bytes, and this must be known before the buffer size and sector counts are
  // worked out.
  const std::string fdm = EntryPath(page_[4] == 7 ? CodeBankRole13::FdmPage7 : CodeBankRole13::Fdm);
  if (!p3417_ && page_[4] == 7) largeImage_ = imagefile::GetHexImageSize(fdm) > 0x5000;
  // Opened just for its size on disk; the content is loaded further down.
  HANDLE file = fdm.empty() ? INVALID_HANDLE_VALUE
                            : CreateFile(fdm.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail(CAN_NOT_FIND_FILE, 4), false;
  const DWORD fileSize = GetFileSize(file, nullptr);
  CloseHandle(file);
  const DWORD size = p3417_ ? kFdmCombined3417 : (largeImage_ ? kFdmImageLarge : kFdmImageSmall);
  // The choice rests on the file's size on disk, not on the loaded image. With the 2048 bytes of
  // code swap the spans come to 53248 and 28672 bytes, the 104 and 56 sectors of FdmSectors13.
  const bool wideCrc = fileSize > 0xFA4D;
  const DWORD crcSpan = wideCrc ? 51200 : 26624;
  // Zero-filled past the image as far as the checksum reads.
  std::vector<BYTE> combined(std::max<DWORD>(size, 2048 + crcSpan), 0);
  // The limit is what remains after the code swap, 51200 bytes on platform 3417; a longer image
  // fails like a missing file.
  if (!Load(fdm, combined.data() + 2048, size - 2048)) return Fail(CAN_NOT_FIND_FILE, 4), false;
  std::memcpy(combined.data(), swap.data(), 2048);

  const PRODUCTION_CONFIG& c13 = *c_.config13;
  // A checksum of 0 in the configuration means none was given, and the comparison is skipped.
  if (p3417_ && c13.codeSwapCheckSum != 0 && c13.codeSwapCheckSum != swapCrc) return Fail(CODE_SWAP_LOAD_ERROR, 1), false;
  // A combined image that ends before the kind byte (platform 3185 without a large image) has none.
  const BYTE kind = size > kFdmKindOffset ? combined[kFdmKindOffset] : 0xFF;
  if (kind != 0xFF && !FdmKindFits(kind, page_[4])) return Fail(WRITE_FDM_ERROR, 2), false;
  if (c13.fdmCheckSum != 0) {
    // Stored before the write paths below, which take their sector count for platform 3417 from
    // this flag.
    rec_.nLargeFdm = wideCrc ? 1 : 0;
    if (Crc32(combined.data() + 2048, crcSpan) != c13.fdmCheckSum) return Fail(WRITE_FDM_ERROR, 1), false;
  }

  // On 3417-0100 the shared routine finds and writes the blocks. The other chips name their two
  // blocks in a flash page, and both get the same image.
  if (rec_.dwChipId == kChip3417_0100) {
    std::vector<BYTE> second;
    if (ComputeBlockRatio() == 4) {
      // Zero-filled as far as a large-FDM write reads.
      const int sectors = FdmSectors13(rec_.dwChipId, largeImage_, rec_.nLargeFdm);
      second.assign(std::max<std::size_t>(kSecondFdmImageSize, static_cast<std::size_t>(sectors) * 512), 0);
      BuildSecondFdmImage(combined.data(), page_[19], second.data());
    }
    BYTE work[512] = {};
    first = LoadFdmBlocks(cmd_, rec_, work, combined.data(), second.empty() ? nullptr : second.data(), largeImage_);
    if (first == 0) {
      // The walk sets its own code (a listed block at flash address 0 among them); 89 should none be set.
      if (rec_.nErrorCode == 0) Fail(CODE_SWAP_LOAD_ERROR);
      return false;
    }
  } else {
    // Places in the flash page: the maker tag, then the two block numbers.
    const std::size_t s = p3417_ ? 227 : 239, b1 = p3417_ ? 186 : 194, b2 = p3417_ ? 202 : 210;
    BYTE flashPage[512] = {};
    PreparePageRead13(cmd_, false);
    if (cmd_.ReadPhysical(0, flashPage, sizeof flashPage) != CVendorCmd::kStatusOk) return Fail(READ_ABS_ERROR), false;
    // Block numbers are stored high byte first: 01 2C is 300. The page is captured by reference,
    // so after the fallback below the same call reads the newly loaded page.
    auto blockAt = [&](std::size_t at) { return static_cast<DWORD>(flashPage[at]) << 8 | flashPage[at + 1]; };
    // Records which way the page was found: a failed second write gets a different code after the
    // fallback.
    int secondCode = CODE_SWAP_LOAD_ERROR;
    // Without the tag, or with block 0 as first block, the page is looked up elsewhere: controller
    // memory at 0x1355 starts with a block number, and the page at that block replaces the one
    // read from address 0.
    if (std::memcmp(flashPage + s, "QELVORA", 7) != 0 || blockAt(b1) == 0) {
      BYTE memory[512] = {};
      cmd_.ReadMemory(0x1355, memory);
      PreparePageRead13(cmd_, false);
      cmd_.ReadPhysical(BlockToFlashAddress(static_cast<DWORD>(memory[0]) << 8 | memory[1], page_, rec_.nWordMode),
                        flashPage, sizeof flashPage);
      secondCode = FLASH_DATA_MANAGEMENT_ERROR;
    }
    first = BlockToFlashAddress(blockAt(b1), page_, rec_.nWordMode);
    const DWORD second = BlockToFlashAddress(blockAt(b2), page_, rec_.nWordMode);
    if (first == 0) return Fail(CODE_SWAP_LOAD_ERROR), false;
    if (!WriteFdm(first, combined.data())) return Fail(CODE_SWAP_LOAD_ERROR), false;
    if (!WriteFdm(second, combined.data())) return Fail(secondCode), false;
  }
  Sleep(100);
  return true;
}

// The run object lives for this one call, so its destructor has closed the port's timer by the
// time the result reaches the caller.
int RunLlfController(LLF_CONTEXT13& ctx, int port, const BYTE* page) {
  Llf13Run run(ctx, port, page);
  return run.Run();
}

}  // namespace e13
