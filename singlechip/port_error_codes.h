// A port's error code (PORT_RECORD_V1::errorCode): 0 is no error; any other value is the port's FAIL
// verdict and selects item code + 1 of the error description list.
#pragma once

enum PortErrorCode {
  kPortNoError = 0,
  kPortOpenFailed = 1,             // the drive did not open
  kPortFlashNotUsable = 2,         // flash kind not usable, or no flash-list match
  kPortLlfType0Base = 2,           // type 0 engine: results 1..8 give result + this
  kPortLlfEraseFailed = 8,         // the low-level format's scan or erase
  kPortLlfOther = 11,              // any other low-level format failure
  kPortUBlockOpenFailed = 12,
  kPortUBlockWriteFailed = 13,
  kPortReopenFailed = 15,          // open failed in a later step
  kPortCodeSwapMismatch = 16,
  kPortFormatPathInvalid = 17,
  kPortFormatFailed = 18,
  kPortPreCopyFailed = 20,
  kPortCodeSwapWriteFailed = 22,
  kPortCodeSwapReadFailed = 23,
  kPortSizeMismatch = 24,          // drive size differs from the configuration
  kPortWriteTestFailed = 25,
  kPortFileTestFailed = 26,
  kPortLlfType1Base = 30,          // type 1 engine: result + this
};
