/*
 * Sets up and releases the buffers of a flash context, and carries each vendor command to the
 * device as a SCSI pass-through request. LlfInitContext must come before any use of the buffers
 * and be matched by one LlfFreeContext, because a second init would drop the first set of
 * pointers. The device handle stays the caller's: it is stored here but not closed.
 */
#include "singlechip/llf/llf_context.h"

#include <cstring>

#include "platform/dev/ntddscsi_defs.h"
#include "platform/dev/vendor_cdb.h"
#include "platform/win/files.h"

LLF_CONTEXT* LlfInitContext(HANDLE device, LLF_CONTEXT* c, const LLF_PARAMETER_PAGE* param,
                            const USB_PARAM_BLOCK* secondPage) {
  c->hDevice = device;
  c->pWork = new BYTE[kLlfWorkBufferSize];
  // Only the first 32768 bytes are cleared; the rest of the work buffer is undefined until
  // written.
  std::memset(c->pWork, 0, 0x8000);
  c->pDefectTables = new BYTE[4 * kLlfDefectTableSize]();
  c->pParam = c->pWork;
  // Entry 0 starts after the parameter page. Entry 9 lands on 512 * 10 = 5120, the same sector as
  // entry 10, so writing through one changes the other.
  for (int i = 0; i < 10; ++i) c->pScratch[i] = c->pWork + 512 * (i + 1);
  c->pScratch[10] = c->pWork + 5120;
  c->pScratch[11] = c->pWork + 5632;
  if (param) std::memcpy(c->pParam, param->bytes, 512);
  if (secondPage) c->secondPage = *secondPage;
  c->spareStackDepth = 0;
  static const BYTE kMlcPattern[6] = {0x1C, 0x71, 0xC7, 0x1C, 0x71, 0xC7};
  std::memcpy(c->mlcPattern, kMlcPattern, sizeof kMlcPattern);
  c->freeBlockCap = 1000;
  c->mode384M = FALSE;
  c->defectMap = FALSE;
  c->maxSize = FALSE;
  c->autoGrading = FALSE;
  c->pBlockFlags = new BYTE[kLlfBlockFlagMapSize]();
  return c;
}

void LlfFreeContext(LLF_CONTEXT* c) {
  delete[] c->pWork;
  delete[] c->pDefectTables;
  delete[] c->pBlockFlags;
  // pParam and pScratch point into pWork, so they are reset, not deleted. With all pointers null,
  // a second call does nothing.
  c->pWork = c->pParam = c->pDefectTables = c->pBlockFlags = nullptr;
  for (auto& p : c->pScratch) p = nullptr;
}

// The buffer must hold length bytes, since the driver moves data straight to or from it. It may be
// null only when length is 0.
bool LlfPassThrough(HANDLE device, DWORD address, WORD count, BYTE opcode, DWORD length, BYTE* buffer, BOOL dataIn,
                    BYTE cdb1, BYTE cdb6, BYTE cdb9) {
  if (device == INVALID_HANDLE_VALUE || device == nullptr) return false;
  BYTE block[kPassThroughBlockSize] = {};
  BYTE scratch = 0;
  SCSI_PASS_THROUGH_DIRECT sptd{};
  sptd.Length = sizeof sptd;
  sptd.PathId = 0;
  sptd.TargetId = 1;
  sptd.Lun = 0;
  sptd.CdbLength = 10;
  sptd.SenseInfoLength = 24;
  sptd.SenseInfoOffset = kPassThroughSenseOffset;
  sptd.DataIn = dataIn ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
  sptd.DataTransferLength = length;
  sptd.DataBuffer = buffer ? buffer : &scratch;
  sptd.TimeOutValue = 2;
  VENDOR_CDB cdb{};
  cdb.Opcode = opcode;
  cdb.SubCode = cdb1;
  // High byte first: 0x70110200 is stored as 70 11 02 00.
  for (int i = 0; i < 4; ++i) cdb.Address[i] = static_cast<BYTE>(address >> (24 - 8 * i));
  cdb.Extra = cdb6;
  cdb.Count[0] = static_cast<BYTE>(count >> 8);
  cdb.Count[1] = static_cast<BYTE>(count);
  cdb.Reserved = cdb9;
  std::memcpy(sptd.Cdb, &cdb, sizeof cdb);
  std::memcpy(block, &sptd, sizeof sptd);
  DWORD returned = 0;
  if (!DeviceIoControl(device, IOCTL_SCSI_PASS_THROUGH_DIRECT, block, sizeof block, block, sizeof block, &returned,
                       nullptr))
    return false;
  // The driver reports back in block, so the status must be copied out. A successful
  // DeviceIoControl only means the request was carried; the device's own verdict is ScsiStatus.
  std::memcpy(&sptd, block, sizeof sptd);
  return sptd.ScsiStatus == 0;
}
