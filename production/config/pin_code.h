// The settings password's stored form: 14 bytes kept in a configuration's PWD line. Both editions'
// settings dialogs encode and check with these functions, so a configuration unlocks in either.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

inline constexpr int kPinCodeSize = 14;
inline constexpr int kPinMaxDigits = 6;

// Encodes the leading digits (at most six) of text; returns how many were read. Every byte of the
// form is odd and at least 0x81, so the form is one line of the file that no reader cuts short.
int EncodePin(const char* text, uint8_t (&form)[kPinCodeSize]);
// Byte 13 computed from bytes 0 to 12.
uint8_t PinCheckByte(const uint8_t* form);
// True when stored holds a well-formed form (its check byte agrees) equal to the encoding of typed.
bool CheckPin(const char* stored, const char* typed);
// The digits a well-formed form was made from; nothing when the form is malformed.
std::optional<std::string> DecodePin(const uint8_t (&form)[kPinCodeSize]);
