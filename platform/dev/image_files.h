// Loaders of controller image files (.bin raw images, .hex colon records), bounded by the
// caller's buffer. The production tool, FlashProbe and DiskMender read their code banks with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace imagefile {

// Sum of the byte counts of the .hex records, stepping 77 characters from record to record and
// stopping at the first position that does not hold ":"; 0 for a path without ".hex" (any case)
// or a file that does not open.
uint32_t GetHexImageSize(const std::string& path);

struct ImageLoad {
  uint16_t value = 0;     // .bin: file size (16 bits); .hex: highest record offset met
  bool opened = false;
  bool overflow = false;  // bytes that would have gone past the buffer were dropped
};
// Loads a .bin file whole, or the data of every .hex record at its offset, into buffer. A path
// with neither extension, or a file that does not open, loads nothing.
ImageLoad LoadImageFile(const std::string& path, uint8_t* buffer, std::size_t size);
// The size rule over text already in memory.
uint32_t HexImageSizeOfText(const std::string& text);
// The .hex record reader over text already in memory.
ImageLoad LoadHexImageText(const std::string& text, uint8_t* buffer, std::size_t size);

// Reads up to 2048 bytes of the file into buffer; false (after "<path> don't exist" through
// message, when given) when the file does not open.
bool Load2KImage(const std::string& path, uint8_t* buffer, const std::function<void(const std::string&)>& message);

// The byte of two hexadecimal characters as the image reader computes it (no checking).
uint8_t HexPairToByte(char high, char low);

}  // namespace imagefile
