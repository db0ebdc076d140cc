// CRC-32 of ISO 3309 / IEEE 802.3 (reflected polynomial 0xEDB88320, initial value and final XOR
// 0xFFFFFFFF), bit by bit, as the FDM image checksum of a configuration uses it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace e13 {

uint32_t Crc32(const uint8_t* data, std::size_t size);

}  // namespace e13
