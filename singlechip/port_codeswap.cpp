/*
 * Loads four 1024-byte images from disk, writes the one that fits a port to the drive's flash and
 * verifies it by reading it back, and separately builds and writes a 512-byte parameter block.
 * LoadCodeSwapImages must have filled the dialog's images before UpdateCodeSwap can write one.
 * Both port steps work on the port's record: they decline when its errorCode is already set, and
 * set it themselves when a command fails. The drive commands go through a PORT_COMMAND_V1 that
 * points at the record's handle.
 */
#include "singlechip/port_codeswap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win/files.h"
#include "platform/win/threads.h"
#include "platform/win/time_info.h"
#include "singlechip/mp_tool_dlg.h"
#include "singlechip/port_command.h"
#include "singlechip/port_error_codes.h"
#include "singlechip/res/resource.h"

namespace {

constexpr DWORD kImageSize = 1024;
// These 20 bytes change with every write, so the compare after the read-back has to leave them
// out.
constexpr int kStampAt = 480, kStampEnd = 500;  // name 480-494, 0 at 495, time 496-499
constexpr DWORD kNoAddress = 0xFFFFFFFFu;

// A, B, C or D (index 0-3) by engine, revision and the entry's byte 17.
int ImageIndexFor(const CMpToolV1Dlg& dlg, const PORT_RECORD_V1& r) {
  if (r.engineType == 0) return 0;
  if (r.engineType == 2) return 2;
  const FLASH_TABLE_V1& table = dlg.flashTables[r.revision != 0 ? 1 : 0];
  // A part without a list match has entryIndex 0xFFFFFFFF, which fails the range test, so the
  // table is not read out of bounds and the port gets image B.
  if (r.entryIndex < DWORD(FLASH_TABLE_V1::kMaxEntries) && (table.values[r.entryIndex][17] & 0x20) != 0) return 3;
  return 1;
}

DWORD UnixSecondsNow() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  const std::uint64_t t = std::uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
  // FILETIME counts 100 ns units from 1601; the subtraction moves the start to 1970 and the
  // division gives seconds, so 116444736010000000 becomes 1.
  return static_cast<DWORD>((t - 116444736000000000ULL) / 10000000ULL);
}

void WriteRegisters(PORT_COMMAND_V1& cmd, WORD first, const BYTE (&values)[4]) {
  for (int i = 0; i < 4; ++i) WriteRegister(cmd, static_cast<WORD>(first + i), values[i]);
}

}  // namespace

bool LoadCodeSwapImages(CMpToolV1Dlg& dialog) {
  CMpToolV1Dlg* dlg = &dialog;
  char folder[MAX_PATH] = {};
  GetCurrentDirectory(sizeof folder, folder);
  for (int i = 0; i < 4; ++i) {
    CMpToolV1Dlg::CODE_SWAP_IMAGE& image = dlg->codeSwapImages[i];
    // Cleared first, so that a second load keeps nothing of an earlier image when the folder no
    // longer has a file.
    image = {};
    const char letter = static_cast<char>('A' + i);
    const std::string dir = std::string(folder) + "\\CodeSwap\\" + letter + "\\";
    WIN32_FIND_DATA found{};
    HANDLE find = FindFirstFile((dir + "*.bin").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) continue;
    FindClose(find);
    // At most 8 characters go into the zeroed 9 bytes, so the name stays terminated:
    // "ABCDEFGHIJ.bin" becomes "ABCDEFGH", while "V12.bin" fits whole, extension included.
    std::memcpy(image.name, found.cFileName, strnlen(found.cFileName, 8));
    HANDLE f = CreateFile((dir + found.cFileName).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                          nullptr);
    if (f == INVALID_HANDLE_VALUE) continue;
    DWORD read = 0;
    ReadFile(f, image.bytes, kImageSize, &read, nullptr);
    CloseHandle(f);
    image.loaded = true;
  }
  const auto& a = dlg->codeSwapImages[0];
  const auto& b = dlg->codeSwapImages[1];
  dlg->codeSwapVersions[0] = a.loaded ? a.name : "";
  dlg->codeSwapVersions[1] = b.loaded ? b.name : "";
  std::string text = "no swap code";
  if (a.loaded || b.loaded) text = "A:" + dlg->codeSwapVersions[0] + "/B:" + dlg->codeSwapVersions[1];
  // Without a window the versions are only kept in codeSwapVersions.
  if (dlg->GetSafeHwnd() != nullptr) dlg->SetDlgItemText(IDC_CODE_SWAP_TEXT, text.c_str());
  return true;
}

void UpdateCodeSwap(CMpToolV1Dlg* dlg, int port) {
  PORT_RECORD_V1& r = dlg->ports[port];
  const CMpToolV1Dlg::CODE_SWAP_IMAGE& image = dlg->codeSwapImages[ImageIndexFor(*dlg, r)];
  if (dlg->config.preScanOnly != 0) {
    r.codeSwapResult = -2;
    return;
  }
  if (r.errorCode != 0) {
    r.codeSwapResult = -3;
    return;
  }
  // A missing image declines the step without an error code, so the port does not fail for it.
  if (!image.loaded) {
    r.codeSwapAddress = kNoAddress;
    r.codeSwapResult = -2;
    return;
  }
  if (!dlg->EnsurePortOpen(port)) {
    r.errorCode = kPortReopenFailed;
    r.codeSwapAddress = kNoAddress;
    r.codeSwapResult = -1;
    return;
  }
  PORT_COMMAND_V1 cmd;
  cmd.phDevice = &r.handle;
  DWORD address = kNoAddress;
  // An address that could not be read is not one to write at.
  if (ReadCcValue(cmd, &address) != 0 || address == kNoAddress) {
    r.codeSwapAddress = kNoAddress;
    r.codeSwapResult = 3;
    r.errorCode = kPortCodeSwapWriteFailed;
    return;
  }
  r.codeSwapAddress = address;
  BYTE block[kImageSize];
  // The stamp goes into a copy, because the images are shared by the ports and the compare below
  // needs the unstamped bytes.
  std::memcpy(block, image.bytes, sizeof block);
  std::memset(block + kStampAt, 0, 16);
  const std::string& name = g_currentConfigName;
  // 16 bytes were zeroed and at most 15 are copied, so a 0 always ends the name; a 20-character
  // name is cut to 15.
  std::memcpy(block + kStampAt, name.data(), std::min<std::size_t>(name.size(), 15));
  const DWORD now = UnixSecondsNow();
  for (int i = 0; i < 4; ++i) block[496 + i] = static_cast<BYTE>(now >> (8 * i));
  BYTE before[512];
  ReadPhysical(cmd, address, before, sizeof before);
  if (WritePhysical(cmd, address, block, sizeof block, 6) != 0) {
    r.codeSwapResult = 3;
    r.errorCode = kPortCodeSwapWriteFailed;
    return;
  }
  WriteRegisters(cmd, 0x9024, {0xFF, 0xFF, 0xFF, 0xFF});
  SendC7(cmd);
  Sleep(1000);
  const bool revisionB = r.revision == 1;
  if (revisionB) WriteRegisters(cmd, 0x9010, {0x24, 0x0A, 0x24, 0x0D});
  BYTE back[kImageSize];
  // The fill keeps bytes that a read left untouched from passing as stale good data.
  std::memset(back, 0xA5, sizeof back);
  if (ReadPhysical(cmd, address, back, sizeof back) != 0) {
    r.codeSwapResult = 4;
    r.errorCode = kPortCodeSwapReadFailed;
  } else {
    // The stamp area is set to 0xFF before the compare, so an image passes only if its file holds
    // 0xFF in bytes 480 to 499.
    std::memset(back + kStampAt, 0xFF, kStampEnd - kStampAt);
    if (std::memcmp(back, image.bytes, sizeof back) != 0) {
      r.codeSwapResult = 1;
      r.errorCode = kPortCodeSwapMismatch;
    } else {
      r.codeSwapResult = 0;
      SendD80B(cmd);
    }
  }
  // Reached after a failed read or a mismatch too, so registers 0x9010 to 0x9013 do not keep their
  // read-back values.
  if (revisionB) WriteRegisters(cmd, 0x9010, {0xFF, 0xFF, 0xFF, 0xFF});
}

void BuildUBlockV1(const CMpToolV1Dlg& dlg, int port, USB_PARAM_BLOCK& block) {
  BYTE* out = block.data();
  const PRODUCTION_CONFIG_V1& c = dlg.config;
  const PORT_RECORD_V1& r = dlg.ports[port];
  std::memset(out, 0, 512);
  out[0] = 0x01;
  out[1] = 0xFE;
  // The two IDs go low byte first: 0x1234 is stored as 34 12.
  out[2] = static_cast<BYTE>(c.vid);
  out[3] = static_cast<BYTE>(c.vid >> 8);
  out[4] = static_cast<BYTE>(c.pid);
  out[5] = static_cast<BYTE>(c.pid >> 8);
  std::memcpy(out + 6, c.vendorName, 8);
  std::memcpy(out + 14, c.productRevision, 4);
  std::memcpy(out + 18, r.serialNumber, 25);
  // The sector count goes high byte first, unlike the IDs: 0x00F00000 is stored as 00 F0 00 00.
  // WriteUBlockV1 sets totalSectors before it builds the block.
  for (int i = 0; i < 4; ++i) out[60 + i] = static_cast<BYTE>(r.totalSectors >> (24 - 8 * i));
  std::memcpy(out + 77, c.productName, 16);
  out[122] = c.currentUnit;
  std::memcpy(out + 123, c.ledBytes, 7);
}

int WriteUBlockV1(CMpToolV1Dlg* dlg, int port, bool stopRequested) {
  PORT_RECORD_V1& r = dlg->ports[port];
  if (stopRequested || dlg->config.preScanOnly != 0) return r.uBlockResult = -1;
  if (r.errorCode != 0) return r.uBlockResult = -2;
  if (!dlg->EnsurePortOpen(port)) {
    r.errorCode = kPortUBlockOpenFailed;
    return r.uBlockResult = -3;
  }
  PORT_COMMAND_V1 cmd;
  cmd.phDevice = &r.handle;
  DWORD lastLba = 0;
  // Without the drive's size the block would carry a wrong one: the step fails instead.
  if (ReadCapacity(cmd, &lastLba) != 0) {
    r.errorCode = kPortUBlockWriteFailed;
    return r.uBlockResult = 1;
  }
  // READ CAPACITY gives the address of the last sector, not the count: 7999999 means 8000000
  // sectors.
  r.totalSectors = lastLba + 1;
  if (r.engineType == 2) {
    const BYTE zeros[512] = {};
    Write10(cmd, lastLba, zeros, sizeof zeros);
    Sleep(1000);
  }
  USB_PARAM_BLOCK block;
  BuildUBlockV1(*dlg, port, block);
  if (WriteInfoSector(cmd, 1, block.data()) != 0) {
    r.errorCode = kPortUBlockWriteFailed;
    return r.uBlockResult = 1;
  }
  return r.uBlockResult = 0;
}
