// The steps that rewrite the drive's firmware area: the erase patch, the erase, the low-level
// format in stages and the firmware (FDM) load.
#include <cstring>
#include <vector>

#include "base/chip_ids.h"
#include "diskmender/app_settings.h"
#include "diskmender/code_bank.h"
#include "diskmender/disk_mender_dlg.h"
#include "platform/win/threads.h"
#include "platform/dev/patch_window.h"

namespace {

struct ErasePatch {
  DWORD chipId;
  WORD patched;  // firmware address the entry diverts
  WORD resume;   // where the routine continues in the firmware
};
// A chip without a row here gets no patch: SetupEraseRegisters fills the registers with 0xFF and
// stops.
constexpr ErasePatch kErasePatches[] = {
    {kChip3185_0801, 0x4624, 0x4662},
    {kChip3185_1109, 0x8470, 0x84B2},
    {kChip3417_0100, 0x389E, 0x38A5},
    {kChip3417_0200, 0x3DA2, 0x3DA9},
};

const ErasePatch* FindErasePatch(DWORD chipId) {
  for (const auto& p : kErasePatches)
    if (p.chipId == chipId) return &p;
  return nullptr;
}

constexpr BYTE kBusy = 'U';

// Looks at the first four bytes of the eight-byte answer; a single 'U' among them counts as busy.
bool AnyBusy(const BYTE* poll) {
  return poll[0] == kBusy || poll[1] == kBusy || poll[2] == kBusy || poll[3] == kBusy;
}

}  // namespace

// Differs from MountCodeBank only in the third argument, 1 here and 0 there. The erase and format
// steps dismount before they download code and mount again afterwards.
BOOL CDiskMenderDlg::DismountCodeBank() {
  return m_pDevice && m_pDevice->SendVendorCommand(m_hVolume, 0xDF, 1, 1, 0, nullptr, 1, 0, 0);
}

BOOL CDiskMenderDlg::MountCodeBank() {
  return m_pDevice && m_pDevice->SendVendorCommand(m_hVolume, 0xDF, 0, 1, 0, nullptr, 1, 0, 0);
}

// Sends exactly `length` bytes, so the buffer must hold at least that many. Callers dismount the
// code bank first.
BOOL CDiskMenderDlg::DownloadCodeImage(BYTE* image, DWORD length) {
  return m_pDevice && m_pDevice->SendVendorCommand(m_hVolume, 0xDE, 0, 0, length, image, 0, 0, 0);
}

namespace {

// C2 with the parameter page: address (page byte 509 << 24) + (page byte 511 << 16).
void SendParameterPage(CDiskDevice& dev, HANDLE volume, BYTE* page) {
  // With byte 509 = 0x12 and byte 511 = 0x34 the address is 0x12340000. The casts come before the
  // shifts because a BYTE promotes to signed int, which a value of 0x80 or more would overflow at
  // 24 bits.
  const DWORD address = static_cast<DWORD>(page[509]) << 24 | static_cast<DWORD>(page[511]) << 16;
  dev.SendVendorCommand(volume, 0xC2, address, 0, 512, page, 0, 0, 0);
}

// Polls READ CAPACITY every `intervalMs` while the running code answers 'U'; false on a failed
// poll or when the drive stays busy past the busy limit.
bool WaitWhileBusy(CDiskDevice& dev, HANDLE volume, DWORD intervalMs, bool waitFirst) {
  const DWORD start = GetTickCount();
  // The setting is in seconds: 60 gives 60000 ms.
  const DWORD limitMs = g_AppSettings.busyLimit * 1000u;
  if (waitFirst) Sleep(intervalMs);
  for (;;) {
    BYTE poll[8] = {};
    if (!dev.SendVendorCommand(volume, 0x25, 0, 0, sizeof poll, poll, 1, 0, 0)) return false;
    if (!AnyBusy(poll)) return true;
    // Tested after the poll, so at least one poll is sent and a drive that became ready during the
    // last sleep still succeeds. The unsigned difference survives the tick counter's wrap: from
    // 0xFFFFFFF0 to 0x10 is 32 ms.
    if (GetTickCount() - start >= limitMs) return false;
    Sleep(intervalMs);
  }
}

}  // namespace

// Needs m_chipId to be known already, as it selects the patch row.
void CDiskMenderDlg::SetupEraseRegisters() {
  if (!m_pDevice) return;
  for (WORD r = 0x9000; r <= 0x904F; ++r) m_pDevice->WriteRegister(r, 0xFF);
  const ErasePatch* p = FindErasePatch(m_chipId);
  if (!p) return;
  m_pDevice->WriteRegister(kPatchWindowRegister, kPatchWindowUnlock);
  // The last two bytes are the resume address, high byte first: 0x4662 is stored as 0x46, 0x62.
  const BYTE routine[7] = {0xC2, 0x11, 0xC2, 0x36, 0x02, static_cast<BYTE>(p->resume >> 8), static_cast<BYTE>(p->resume)};
  for (int i = 0; i < 7; ++i) m_pDevice->WriteRegister(static_cast<WORD>(0xFC00 + i), routine[i]);
  m_pDevice->WriteRegister(kPatchWindowRegister, kPatchWindowLock);
  // The entry is written only once the routine is in place, so nothing is diverted to unwritten
  // bytes. Registers 0x9002 and 0x9003 hold the routine's address 0xFC00, and 0x9000 and 0x9001
  // the diverted one, so 0x4624 becomes 0x46, 0x24.
  m_pDevice->WriteRegister(0x9003, 0x00);
  m_pDevice->WriteRegister(0x9002, 0xFC);
  m_pDevice->WriteRegister(0x9001, static_cast<BYTE>(p->patched));
  m_pDevice->WriteRegister(0x9000, static_cast<BYTE>(p->patched >> 8));
}

// Relies on m_flashParamPage having been read beforehand. The downloaded code gets that page after
// the mount and before command 0xC6, whose work is then polled every two seconds. Success leaves
// the code bank dismounted.
BOOL CDiskMenderDlg::EraseFlash() {
  if (!m_pDevice) return FALSE;
  // The image is found first: without one the drive is left as it was, its code bank mounted.
  std::vector<BYTE> image;
  if (!FindCodeBankImage(*this, ImagePattern(m_chipId, ImageKind::Erase), ImageLoader::Image, 8192, image))
    return FALSE;
  if (!DismountCodeBank()) return FALSE;
  const DWORD length = PlatformOfChip(m_chipId) == kPlatform3417 ? 7168 : 8192;
  if (!DownloadCodeImage(image.data(), length) || !MountCodeBank()) return FALSE;
  SendParameterPage(*m_pDevice, m_hVolume, m_flashParamPage);
  if (!m_pDevice->SendVendorCommand(m_hVolume, 0xC6, 0, 0, 0, nullptr, 1, 0, 0)) return FALSE;
  if (!WaitWhileBusy(*m_pDevice, m_hVolume, 2000, true)) return FALSE;
  return DismountCodeBank();
}

// Feeds the format image to the drive in equal chunks, one per stage: 3 x 7168 = 21504 bytes on
// platform 3417, otherwise 2 x 8192 = 16384. Each stage downloads, mounts, sends the parameter
// page, waits, checks the status and dismounts, ready for the next download. The first failure
// ends the run.
BOOL CDiskMenderDlg::RunLowLevelFormat() {
  if (!m_pDevice) return FALSE;
  const bool p3417 = PlatformOfChip(m_chipId) == kPlatform3417;
  std::vector<BYTE> image;
  if (!FindCodeBankImage(*this, ImagePattern(m_chipId, ImageKind::Llf), ImageLoader::Image, p3417 ? 21504 : 16384,
                         image))
    return FALSE;
  if (!DismountCodeBank()) return FALSE;
  const DWORD chunk = p3417 ? 7168 : 8192;
  const int stages = p3417 ? 3 : 2;
  for (int stage = 0; stage < stages; ++stage) {
    // Reached on platform 3417 alone, as the other has just stages 0 and 1. The register is set
    // before the third chunk is downloaded.
    if (stage == 2) m_pDevice->WriteRegister(0x1533, g_AppSettings.cMode == 4 ? 1 : 0);
    if (!DownloadCodeImage(image.data() + stage * chunk, chunk)) return FALSE;
    if (!MountCodeBank()) return FALSE;
    SendParameterPage(*m_pDevice, m_hVolume, m_flashParamPage);
    // This second passes before WaitWhileBusy starts its clock, so it does not count towards the
    // busy limit.
    Sleep(1000);
    if (!WaitWhileBusy(*m_pDevice, m_hVolume, 1000, false)) return FALSE;
    BYTE status[512] = {};
    if (!m_pDevice->SendVendorCommand(m_hVolume, 0xD0, 0, 0, sizeof status, status, 1, 0, 0)) return FALSE;
    if (status[0] != 'e' && status[1] != 'g') return FALSE;
    if (stage == 0) {
      DWORD lastLba = 0;
      m_pDevice->ReadCapacity(&lastLba);
    }
    if (!DismountCodeBank()) return FALSE;
  }
  return TRUE;
}

// Both images are found before the dismount, so a missing one leaves the drive as it was. One
// combined image is then built in memory and written to both firmware blocks.
BOOL CDiskMenderDlg::LoadFdm() {
  if (!m_pDevice) return FALSE;
  const bool p3417 = PlatformOfChip(m_chipId) == kPlatform3417;
  std::vector<BYTE> codeSwap, fdm;
  if (!FindCodeBankImage(*this, ImagePattern(m_chipId, ImageKind::CodeSwap), ImageLoader::CodeSwap,
                         ImageBufferSize(m_chipId, ImageKind::CodeSwap), codeSwap))
    return FALSE;
  const ImageKind kind = m_nopFlag ? ImageKind::FdmNop : ImageKind::FdmSlc;
  if (!FindCodeBankImage(*this, ImagePattern(m_chipId, kind), ImageLoader::Image, ImageBufferSize(m_chipId, kind), fdm))
    return FALSE;
  if (!DismountCodeBank()) return FALSE;

  // CODESWAP, the drive's own information area with the version in it, then the FDM image.
  const DWORD sectors = p3417 ? 56 : 44;
  // Zero filling covers the gap between byte 1536 and 2048 and the space after the FDM image. The
  // buffer is 28672 bytes for 56 sectors and 22528 for 44.
  std::vector<BYTE> image(sectors * 512, 0);
  std::memcpy(image.data(), codeSwap.data(), 1536);
  BYTE info[146];
  // The version goes into a copy, so m_fdmInfo keeps what was read from the drive.
  std::memcpy(info, m_fdmInfo, sizeof info);
  std::memcpy(info + 129, m_codeBankVersion, 7);
  if (p3417)
    std::memcpy(image.data() + 352, info, 146);
  else
    std::memcpy(image.data() + 400, info, 88);
  // The FDM image must fit behind the first 2048 bytes: at most 26624 bytes on platform 3417 and
  // 20480 otherwise.
  std::memcpy(image.data() + 2048, fdm.data(), fdm.size());

  BYTE header[512] = {0x03, 0xFA, 0x00};
  // Each block gets its header by 0xD1 and then the image by 0xC3 at the same address. A failure
  // on the first block returns before the second is touched.
  for (DWORD block : {m_fdmBlock1, m_fdmBlock2}) {
    const DWORD address = block * m_blockSize;
    if (!m_pDevice->SendVendorCommand(m_hVolume, 0xD1, address, 0, sizeof header, header, 0, 0, 0)) return FALSE;
    if (!m_pDevice->SendVendorCommand(m_hVolume, 0xC3, address, static_cast<WORD>(sectors), sectors * 512, image.data(),
                                      0, 0, 7))
      return FALSE;
  }
  // The result of this last command does not change the return value: TRUE means that both blocks
  // were sent.
  m_pDevice->SendVendorCommand(m_hVolume, 0xC7, 0, 0, 0, nullptr, 1, 0, 0);
  return TRUE;
}
