// Flash geometry, the parameter page and the firmware head, read before anything is erased.
#include <cstdio>
#include <cstring>

#include "base/byte_order.h"
#include "base/chip_ids.h"
#include "diskmender/app_settings.h"
#include "diskmender/disk_mender_dlg.h"

namespace {


// Offsets of the signature page by platform.
struct SignatureLayout {
  int letters[3];
  // Both offsets point at big-endian 16-bit block numbers; ReadFirmwareInfo finds the firmware
  // head through the first.
  int fdm1, fdm2;
};
constexpr SignatureLayout k3185{{239, 241, 243}, 194, 210};
constexpr SignatureLayout k3417{{227, 229, 231}, 186, 202};

constexpr int kFdmHeadSectors = sizeof(FDM_HEAD) / 512;

}  // namespace

// The order matters: the two memory reads yield the block numbers and the block size from which
// the sector addresses of the later vendor reads are computed. Members are assigned along the way,
// so a FALSE return can leave some of them already changed.
BOOL CDiskMenderDlg::ReadLlfParameters() {
  if (!m_pDevice) return FALSE;
  BYTE mem[512];
  if (m_pDevice->ReadMemory(0x0000, mem) != 0) return FALSE;
  m_probeBlock = qv::Be16(mem + 109);
  m_paramBlock = qv::Be16(mem + 134);
  if (m_pDevice->ReadMemory(0x7000, mem) != 0) return FALSE;
  const unsigned exponent = unsigned(mem[18]) + mem[19] + mem[20] + mem[21] + mem[24];
  if (exponent >= 32) return FALSE;  // no flash has blocks that large; the sum is a read gone wrong
  // Bytes of 1, 2, 0, 3 and 2 add up to 8 and give 256 sectors per block.
  m_blockSize = 1u << exponent;

  BYTE page[512];
  // Only the success of this read counts, since the next one overwrites the buffer.
  if (!m_pDevice->SendVendorCommand(m_hVolume, 0xC4, m_probeBlock * m_blockSize, 1, 512, page, 1, 0, 0)) return FALSE;

  const DWORD signatureSector = m_paramBlock * m_blockSize;
  if (!m_pDevice->SendVendorCommand(m_hVolume, 0xC4, signatureSector, 1, 512, page, 1, 0, 0)) return FALSE;
  const DWORD platform = PlatformOfChip(m_chipId);
  if (platform == kPlatform3185 || platform == kPlatform3417) {
    const SignatureLayout& l = platform == kPlatform3185 ? k3185 : k3417;
    if (page[l.letters[0]] != 'Q' || page[l.letters[1]] != 'L' || page[l.letters[2]] != 'O') return FALSE;
    m_fdmBlock1 = qv::Be16(page + l.fdm1);
    m_fdmBlock2 = qv::Be16(page + l.fdm2);
  }
  m_nopFlag = page[8] != 6;
  // Blocks become sectors: 4096 blocks of 1024 sectors give 0x400000, the first capacity
  // FormatDrive treats as FAT32.
  m_capacity = qv::Be32(page + 24) * m_blockSize;

  if (!m_pDevice->SendVendorCommand(m_hVolume, 0xC4, signatureSector + 2, 1, 512, page, 1, 0, 0)) return FALSE;
  if (page[510] != 'Z' || page[508] != 0xA5) return FALSE;

  BYTE ids[512];
  int count = 0;
  if (m_pDevice->ReadFlashIds(ids, &count) != 0) return FALSE;
  if (page[511] != count) return FALSE;

  if (platform == kPlatform3185 && page[9] == 0xB2) page[12] = 3;
  // Reached only after the marks and the flash id count have matched. The change to byte 12 goes
  // into this copy, not to the drive.
  std::memcpy(m_flashParamPage, page, sizeof m_flashParamPage);
  return TRUE;
}

BOOL CDiskMenderDlg::ReadFirmwareInfo() {
  if (!m_pDevice) return FALSE;
  m_clusterOverrideOn = FALSE;
  m_clusterOverride = 0;
  m_oldFirmware = FALSE;
  FDM_HEAD head;
  if (!m_pDevice->SendVendorCommand(m_hVolume, 0xC4, m_fdmBlock1 * m_blockSize, kFdmHeadSectors, sizeof head, head, 1,
                                    0, 0))
    return FALSE;
  std::memcpy(m_codeBankVersion, head + 481, 7);
  m_codeBankVersion[7] = '\0';

  const DWORD platform = PlatformOfChip(m_chipId);
  // The two platforms fill 88 and 146 bytes, so clearing first keeps an earlier run's data out of
  // the remainder.
  std::memset(m_fdmInfo, 0, sizeof m_fdmInfo);
  if (platform == kPlatform3185) {
    std::memcpy(m_fdmInfo, head + 400, 88);
  } else if (platform == kPlatform3417) {
    std::memcpy(m_fdmInfo, head + 352, 146);
    if (m_fdmInfo[12] == 1) {
      m_clusterOverrideOn = TRUE;
      m_clusterOverride = m_fdmInfo[13];
    }
  }
  std::memcpy(m_flashPartName, head + 416, 32);
  m_flashPartName[32] = '\0';
  if (g_AppSettings.cMode != 4) return TRUE;

  // Customer mode 4: no part name, and firmware older than 12 June 2008 is treated apart.
  m_flashPartName[0] = '\0';
  std::memcpy(m_firmwareDate, head + 490, 6);
  m_firmwareDate[6] = '\0';
  // Fixed-width digits with the year first sort correctly byte by byte: "080611" counts as older,
  // "080612" does not.
  if (std::memcmp("080612", head + 490, 6) > 0) {
    if (!g_AppSettings.UpdateEdition())
      m_oldFirmware = TRUE;
    else
      m_flashParamPage[7] = 0x40;
  }
  return TRUE;
}

BOOL CDiskMenderDlg::VerifyAfterLlf() {
  if (!ReadLlfParameters()) return FALSE;
  DWORD lastLba = 0;
  if (!m_pDevice || m_pDevice->ReadCapacity(&lastLba) != 0) return FALSE;
  if (m_modeByte == 0) return FALSE;
  // The last address counts from zero, so 4194303 matches a capacity of 4194304 sectors.
  if (m_modeByte == 1) return lastLba + 1 == m_capacity;
  return TRUE;
}
