// What every tool that talks to the controller over the system's SCSI pass-through shares: the
// vendor command block's byte plan, the send slot's shape and the direct form's request block.
#pragma once

#include <cstddef>

#include "platform/dev/ntddscsi_defs.h"
#include "platform/win/files.h"

// The shape of DeviceIoControl, which both send slots have.
using SEND_SLOT = BOOL (*)(HANDLE handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                           LPDWORD returned, LPOVERLAPPED ov);

// Command block of a vendor command; the per-command blocks follow the same byte plan.
#pragma pack(push, 1)
struct VENDOR_CDB {
  BYTE Opcode;
  BYTE SubCode;
  BYTE Address[4];  // big-endian
  BYTE Extra;
  BYTE Count[2];  // big-endian
  BYTE Reserved;
};
#pragma pack(pop)
static_assert(sizeof(VENDOR_CDB) == 10);

// The pass-through structure's size in the 32-bit layout, for both forms.
inline constexpr USHORT kPassThroughLength = 44;

// The direct form's 80-byte request block: structure and sense area.
struct PASS_THROUGH_DIRECT_BLOCK {
  SCSI_PASS_THROUGH_DIRECT spt;
  UCHAR sense[kPassThroughSenseSize];
};
static_assert(sizeof(PASS_THROUGH_DIRECT_BLOCK) == kPassThroughBlockSize);
static_assert(offsetof(PASS_THROUGH_DIRECT_BLOCK, sense) == kPassThroughSenseOffset);
