/*
 * Brings controller image files into memory. The path, lower-cased, decides the treatment: .bin
 * bytes go straight to the caller's buffer, while .hex text is handed to the record functions. One
 * bounded whole-file reader serves the entry points, each passing its own limit.
 */
#include "platform/dev/image_files.h"

#include <algorithm>
#include <vector>

#include "platform/win/mfc_files.h"

namespace imagefile {

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Stops at limit bytes without reporting that more were there. False means only that the open
// failed; a read that throws gives true with data empty.
bool ReadWholeFile(const std::string& path, UINT share, std::string& data, std::size_t limit) {
  CFile f;
  if (!f.Open(path.c_str(), CFile::modeRead | CFile::typeBinary | share)) return false;
  try {
    ULONGLONG length = f.GetLength();
    std::size_t want = static_cast<std::size_t>(std::min<ULONGLONG>(length, limit));
    data.resize(want);
    UINT got = want ? f.Read(data.data(), static_cast<UINT>(want)) : 0;
    data.resize(got);
  } catch (...) {
    data.clear();
  }
  f.Abort();
  return true;
}

constexpr std::size_t kMaxImageText = 64u << 20;

}  // namespace


uint32_t GetHexImageSize(const std::string& path) {
  if (Lower(path).find(".hex") == std::string::npos) return 0;
  std::string text;
  if (!ReadWholeFile(path, CFile::shareDenyNone, text, kMaxImageText)) return 0;
  return HexImageSizeOfText(text);
}

ImageLoad LoadImageFile(const std::string& path, uint8_t* buffer, std::size_t size) {
  std::string lower = Lower(path);
  ImageLoad r;
  if (lower.find(".bin") != std::string::npos) {
    std::string data;
    // The extra byte reveals a file longer than the buffer: with size 2048, a 5000-byte file
    // yields 2049 bytes, so overflow is set and 2048 are copied.
    if (!ReadWholeFile(path, CFile::shareDenyNone, data, size + 1)) return r;
    r.opened = true;
    r.overflow = data.size() > size;
    std::copy_n(data.begin(), std::min(data.size(), size), buffer);
    CFile f;
    // data ends at size + 1 bytes, so the real length is asked of the file again; the count read
    // stands in if that fails.
    ULONGLONG length = data.size();
    if (f.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone)) {
      try {
        length = f.GetLength();
      } catch (...) {
      }
      f.Abort();
    }
    r.value = static_cast<uint16_t>(length);
    return r;
  }
  if (lower.find(".hex") != std::string::npos) {
    std::string text;
    if (!ReadWholeFile(path, CFile::shareDenyNone, text, kMaxImageText)) return r;
    return LoadHexImageText(text, buffer, size);
  }
  return r;
}

bool Load2KImage(const std::string& path, uint8_t* buffer, const std::function<void(const std::string&)>& message) {
  std::string data;
  if (!ReadWholeFile(path, CFile::shareDenyWrite, data, 2048)) {
    if (message) message(path + " don't exist");
    return false;
  }
  // A shorter file leaves the rest of buffer as it was.
  std::copy(data.begin(), data.end(), buffer);
  return true;
}

}  // namespace imagefile
