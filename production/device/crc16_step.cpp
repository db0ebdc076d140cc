// The CRC step on its own, so that linking the pattern code does not bring a second definition
// beside the configuration library's.
#include "production/device/sector_access.h"

WORD Crc16CcittUpdate(BYTE data, WORD crc) {
  unsigned v = static_cast<unsigned>(((crc >> 8) | (crc << 8)) & 0xFFFF);
  v ^= data;
  v ^= (v & 0xFF) >> 4;
  v ^= (v << 12) & 0xFFFF;
  v ^= ((v & 0xFF) << 5) & 0xFFFF;
  return static_cast<WORD>(v);
}
