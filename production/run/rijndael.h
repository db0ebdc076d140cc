// AES (Rijndael with 128-bit blocks) in the shape of the widely used reference code: the key is
// expanded once into an array of 32-bit round-key words, then single 16-byte blocks are encrypted
// or decrypted with it. The program exports the four functions by their plain names.
#pragma once

#include <cstdint>

#if defined(__GNUC__)
#define QV_EXPORT __attribute__((visibility("default")))
#else
#define QV_EXPORT
#endif

// Room for the round keys of the longest key: 4 x (14 + 1) words.
inline constexpr int kRijndaelMaxRoundKeyWords = 60;

extern "C" {
// Expands a 128-, 192- or 256-bit key; returns the number of rounds (10, 12, 14), 0 for any other
// length (rk untouched).
QV_EXPORT int rijndaelKeySetupEnc(std::uint32_t rk[], const std::uint8_t cipherKey[], int keyBits);
// The same key expanded for decryption.
QV_EXPORT int rijndaelKeySetupDec(std::uint32_t rk[], const std::uint8_t cipherKey[], int keyBits);
QV_EXPORT void rijndaelEncrypt(const std::uint32_t rk[], int Nr, const std::uint8_t pt[16], std::uint8_t ct[16]);
QV_EXPORT void rijndaelDecrypt(const std::uint32_t rk[], int Nr, const std::uint8_t ct[16], std::uint8_t pt[16]);
}
