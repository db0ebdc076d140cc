/*
 * Reads a version and its image names from the index file, and places image bytes in a buffer.
 * ReadCodeBankList settles on a version, reads the names from the section called after it, and
 * tries the last listed version if that gives none. LoadCodeBankImageBytes does not depend on the
 * list and works on bytes already in memory.
 */
#include "diskmender/code_bank_index.h"

#include <cstdio>
#include <cstring>

#include "platform/win/profile.h"
#include "platform/dev/image_files.h"

namespace {

// Keys run VER00..VERFF and CB00..CBFF at most, so that an index without "NONE" still ends.
constexpr int kMaxIndexKeys = 256;

// A missing file, section or key also reads as NONE, so callers need only one end test.
std::string ReadIndexValue(const std::string& file, const char* section, const char* key, DWORD size) {
  std::vector<char> value(size + 1, '\0');
  GetPrivateProfileString(section, key, "NONE", value.data(), size + 1, file.c_str());
  return value.data();
}

std::string Key(const char* stem, int n) {
  char key[16];
  std::snprintf(key, sizeof key, "%s%02X", stem, n);
  return key;
}

void ReadNames(const std::string& index, CodeBankList& list) {
  for (int n = 0; n < kMaxIndexKeys && list.count < CodeBankList::kMaxNames; ++n) {
    const std::string value = ReadIndexValue(index, list.version, Key("CB", n).c_str(), 99);
    if (value == "NONE") break;
    // A malformed value still takes one of the kMaxNames positions, as an empty name.
    std::snprintf(list.names[list.count], sizeof list.names[0], "%s", CodeBankNameOf(value).c_str());
    ++list.count;
  }
}

// Stops at the first gap: with VER00, VER01 and VER03 present, the value of VER01 is the result.
std::string LastVersion(const std::string& index, DWORD size) {
  std::string last;
  for (int n = 0; n < kMaxIndexKeys; ++n) {
    const std::string value = ReadIndexValue(index, "MAIN", Key("VER", n).c_str(), size);
    if (value == "NONE") break;
    last = value;
  }
  return last;
}

void SetVersion(CodeBankList& list, const std::string& version) {
  std::snprintf(list.version, sizeof list.version, "%.7s", version.c_str());
}

}  // namespace

std::string CodeBankNameOf(const std::string& value) {
  // "1, ERASE.BIN" gives "ERASE.BIN", while "1,ERASE.BIN" gives an empty name; a comma past the
  // first 100 characters is not seen.
  const std::size_t comma = value.substr(0, 100).find(',');
  if (comma == std::string::npos || comma + 1 >= value.size() || value[comma + 1] != ' ') return {};
  const std::size_t start = value.find_first_not_of(' ', comma + 1);
  return start == std::string::npos ? std::string() : value.substr(start);
}

void ReadCodeBankList(const std::string& indexFile, bool updateEdition, CodeBankList& list) {
  list.count = 0;
  if (updateEdition) {
    const std::string last = LastVersion(indexFile, 99);
    if (!last.empty()) SetVersion(list, last);
  }
  ReadNames(indexFile, list);
  if (list.count == 0) {
    const std::string last = LastVersion(indexFile, 19);
    if (!last.empty()) {
      SetVersion(list, last);
      ReadNames(indexFile, list);
    }
  }
}

bool LoadCodeBankImageBytes(const std::string& bytes, bool hex, std::vector<BYTE>& buffer) {
  std::fill(buffer.begin(), buffer.end(), 0);
  if (bytes.empty()) return false;
  if (!hex) {
    // The bound is tested before the copy; a shorter image leaves zeros after its last byte.
    if (bytes.size() > buffer.size()) return false;
    std::memcpy(buffer.data(), bytes.data(), bytes.size());
    return true;
  }
  return !imagefile::LoadHexImageText(bytes, buffer.data(), buffer.size()).overflow;
}
