// One byte step of CRC-16/CCITT (polynomial 0x1021, most significant bit first, no reflection),
// shared by the test patterns and the code bank's image checksums.
#pragma once

#include <cstdint>

std::uint16_t Crc16CcittUpdate(std::uint8_t data, std::uint16_t crc);
