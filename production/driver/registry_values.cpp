/*
 * Turns typed values into the raw bytes the registry stores, and creates, lists, reads and deletes
 * keys. A caller builds RegValue objects with the factories and hands them to WriteRegValues, on a
 * key it has open or through CreateKeyWithValues. Deletion is a mutual recursion: DeleteSubtree
 * opens a key and lets DeleteAllSubtrees empty it before the key itself goes.
 */
#include "production/driver/registry_values.h"

#include <cstring>

RegValue RegValue::Text(std::string name, const std::string& text, DWORD type) {
  RegValue v{std::move(name), type, {}};
  v.data.assign(text.begin(), text.end());
  v.data.push_back(0);
  return v;
}

RegValue RegValue::Dword(std::string name, DWORD value) {
  RegValue v{std::move(name), REG_DWORD, {}};
  // Lowest byte first, the layout of REG_DWORD: 5000 (0x1388) becomes 88 13 00 00.
  for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<BYTE>(value >> (8 * i)));
  return v;
}

RegValue RegValue::Multi(std::string name, std::initializer_list<const char*> texts) {
  RegValue v{std::move(name), REG_MULTI_SZ, {}};
  for (const char* t : texts) {
    v.data.insert(v.data.end(), t, t + std::strlen(t));
    v.data.push_back(0);
  }
  v.data.push_back(0);
  return v;
}

RegValue RegValue::Binary(std::string name, std::vector<BYTE> bytes) {
  return RegValue{std::move(name), REG_BINARY, std::move(bytes)};
}

bool WriteRegValues(HKEY key, const std::vector<RegValue>& values) {
  for (const RegValue& v : values)
    if (RegSetValueEx(key, v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size())) !=
        ERROR_SUCCESS)
      return false;
  return true;
}

bool CreateKeyWithValues(const std::string& path, const std::vector<RegValue>& values) {
  HKEY key = nullptr;
  const std::string full = std::string(kControlSetPath) + "\\" + path;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, full.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                     &key, nullptr) != ERROR_SUCCESS)
    return false;
  const bool ok = WriteRegValues(key, values);
  RegCloseKey(key);
  return ok;
}

std::vector<std::string> SubkeyNames(HKEY key) {
  std::vector<std::string> names;
  char name[256];
  for (DWORD i = 0;; ++i) {
    DWORD size = sizeof name;
    if (RegEnumKeyEx(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, size);
  }
  return names;
}

std::string QueryText(HKEY key, const char* name, DWORD capacity) {
  // One byte more than the query may fill, so a 0 follows even data stored without one. Data
  // longer than capacity makes the query fail, which gives an empty result, not a shortened one.
  std::vector<char> buffer(capacity + 1, 0);
  DWORD size = capacity;
  DWORD type = 0;
  if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size) != ERROR_SUCCESS)
    return {};
  return std::string(buffer.data(), strnlen(buffer.data(), size));
}

bool DeleteAllSubtrees(HKEY key) {
  bool ok = true;
  DWORD index = 0;
  char child[256];
  while (true) {
    DWORD size = sizeof child;
    if (RegEnumKeyEx(key, index, child, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (!DeleteSubtree(key, std::string(child, size))) {
      ok = false;
      // A deletion moves the later subkeys down, so the index advances only past one that stayed:
      // with a, b, c and a stuck, b and c are both met at index 1.
      ++index;
    }
  }
  return ok;
}

bool DeleteSubtree(HKEY parent, const std::string& name) {
  HKEY key = nullptr;
  bool ok = true;
  if (RegOpenKeyEx(parent, name.c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    ok = DeleteAllSubtrees(key);
    RegCloseKey(key);
  }
  // Tried even after a failure below; ok keeps that failure in the result.
  return RegDeleteKey(parent, name.c_str()) == ERROR_SUCCESS && ok;
}
