// Failure codes of the low-level format step and its code-swap stage, and the stage itself.
#pragma once

#include "platform/win/win_types.h"
#include "production/device/vendor_cmd.h"

enum LLF_ERROR_CODE : int {
  LLF_FLASH_ID_UNMATCH_ERROR = 2,
  LLF_ERASE_ALL_ERROR = 8,
  LLF_WRITE_U_BLOCK_ERROR = 10,
  LLF_CODE_SWAP_CRC_ERROR = 16,
  LLF_WRITE_FDM_ERROR = 28,
  LLF_CONTROLLER_MISMATCH_ERROR = 44,
  LLF_INTERLEAVE_ERROR = 47,
  LLF_MOUNT_ERROR = 51,
  LLF_DISMOUNT_ERROR = 52,
  LLF_FLASH_DATA_MANAGEMENT_ERROR = 54,
  LLF_ERASE_GOOD_ERROR = 56,
  LLF_WRITE_ERASE_CODE_BANK_ERROR = 58,
  LLF_WRITE_LLF1_CODE_BANK_ERROR = 59,
  LLF_WRITE_LLF2_CODE_BANK_ERROR = 60,
  LLF_READ_LLF_RESULT_ERROR = 61,
  LLF_READ_CAPACITY_ERROR = 84,
  LLF_CAPACITY_ERROR = 85,
  LLF_LLF1_ERROR = 86,
  LLF_LLF2_ERROR = 87,
  LLF_READ_ABS_ERROR = 88,
  LLF_CODE_SWAP_LOAD_ERROR = 89,
  LLF_USB_REBOOT_ERROR = 91,
  LLF_CAN_NOT_FIND_FILE = 94,
  LLF_LLF3_ERROR = 96,
  LLF_WRITE_LLF3_CODE_BANK_ERROR = 97,
  LLF_4K_PAGE_DUAL_ERROR = 98,
};
inline constexpr int kLlfSecondaryTimeOut = 99;

// Checksum of a code-swap block as read back: CRC-16/CCITT from 0x4ABA over `length` bytes with the
// production stamp (368-497) and the stored checksum (506, 507) taken as 0xFF.
WORD CodeSwapBlockChecksum(const BYTE* block, DWORD length);
