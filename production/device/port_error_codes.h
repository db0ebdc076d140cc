// PORT_ERROR_CODE values that the device steps store in a port record.
#pragma once

enum PORT_ERROR_CODE_VALUE : int {
  OPEN_USB_HANDLE_ERROR = 1,
  WRITE_U_BLOCK_ERROR = 10,
  TOTAL_FLASH_SIZE_UNMATCH_WITH_CONFIG = 24,
  FORMAT_LUN0_ERROR = 41,
  FORMAT_LUN1_ERROR = 42,
  CONTROLLER_MISMATCH_ERROR = 44,
  FLASH_BYTE_WORD_MISMATCH = 47,
  FLASH_DATA_MANAGEMENT_ERROR = 54,
  DUMPMEM_ERROR = 70,
  FLASH_SPEC_PARAM_ERROR = 71,  // 71 to 82: the sections of the ISP parameter copy
  SD_EXT_CSD_ERROR = 82,
  READ_ABS_ERROR = 88,
  CODE_SWAP_LOAD_ERROR = 89,
  ISP_VARIFY_ERROR = 90,
  // Read/write and file-copy tests.
  READ_WRITE_TEST_ERROR = 25,
  COPY_FILE_TEST_ERROR = 26,
  FILE_COPY_RUN_TIME_ERROR = 27,
  USER_STOP_ERROR = 29,
  // USB parameter block step.
  READ_U_ERROR = 14,
  WRITE_CDROM_IMG_ERROR = 30,
  READ_CAPACITY_ERROR = 84,
  CAPACITY_ERROR = 85,
  U_BLOCK_CPMPARE_ERROR = 92,
};

inline constexpr unsigned kPlatform3185 = 0x3185;
inline constexpr unsigned kPlatform3417 = 0x3417;
inline unsigned PlatformOfChip(unsigned long chipId) { return static_cast<unsigned>((chipId >> 16) & 0xFFFF); }
