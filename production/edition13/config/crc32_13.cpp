/*
 * Computes a CRC-32 without a lookup table; an empty buffer gives 0, since the two inversions
 * cancel.
 */
#include "production/edition13/config/crc32_13.h"

namespace e13 {

uint32_t Crc32(const uint8_t* data, std::size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace e13
