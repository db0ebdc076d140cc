/*
 * Folds one byte into a running CRC with shifts and XORs, without a table.
 */
#include "production/device/crc16_step.h"

std::uint16_t Crc16CcittUpdate(std::uint8_t data, std::uint16_t crc) {
  // Example: data 1 on CRC 0 goes 0x0001, 0x1001, 0x1021.
  unsigned v = static_cast<unsigned>(((crc >> 8) | (crc << 8)) & 0xFFFF);
  v ^= data;
  v ^= (v & 0xFF) >> 4;
  v ^= (v << 12) & 0xFFFF;
  v ^= ((v & 0xFF) << 5) & 0xFFFF;
  return static_cast<std::uint16_t>(v);
}
