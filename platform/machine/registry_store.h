// The machine's registry: a tree of keys with typed values, kept in one file.
// Key and value names compare without regard to case and keep the case they were given.
// Subkeys enumerate sorted case-insensitively (as Windows does), values in creation order.
// Every change is written to the file at once (temporary file + rename), so a program that
// ends at any moment leaves a whole registry behind.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/win_types.h"

namespace platform {

enum class RegistryRoot { ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig };

struct RegistryValue {
  std::string name;
  DWORD type = 0;
  std::vector<BYTE> data;
};

class Registry : public std::enable_shared_from_this<Registry> {
 public:
  struct Key;
  using KeyPtr = std::shared_ptr<Key>;

  // An empty file path keeps the registry in memory only. Otherwise the file is read when it exists.
  // A file that cannot be read as a registry throws std::runtime_error naming it.
  explicit Registry(std::string filePath = {});
  ~Registry();

  const std::string& FilePath() const { return file_; }

  KeyPtr Root(RegistryRoot root);

  // The calls below answer Windows error numbers (ERROR_SUCCESS on success). When a change cannot
  // be written to the file it stays in memory and the call answers ERROR_CANTWRITE.
  // Paths are key names separated by '\'; an empty path is the key itself.
  LONG OpenKey(const KeyPtr& base, std::string_view path, KeyPtr& out);
  LONG CreateKey(const KeyPtr& base, std::string_view path, KeyPtr& out, bool& created);
  // Deletes a key that has no subkeys (ERROR_ACCESS_DENIED otherwise, and for a root).
  LONG DeleteKey(const KeyPtr& base, std::string_view path);
  LONG SetValue(const KeyPtr& key, std::string_view name, DWORD type, const BYTE* data, DWORD size);
  // A null value answers the type and size only.
  LONG GetValue(const KeyPtr& key, std::string_view name, RegistryValue* value);
  LONG DeleteValue(const KeyPtr& key, std::string_view name);
  LONG EnumKey(const KeyPtr& key, DWORD index, std::string& name);
  LONG EnumValue(const KeyPtr& key, DWORD index, RegistryValue& value);

  struct KeyInfo {
    DWORD subKeys = 0;
    DWORD maxSubKeyLen = 0;
    DWORD values = 0;
    DWORD maxValueNameLen = 0;
    DWORD maxValueLen = 0;
  };
  LONG QueryInfo(const KeyPtr& key, KeyInfo& info);

  // What a key's access list allows a program, for keys that only the system may change:
  // ReadOnly refuses creating subkeys, deleting the key and changing its values; NoAccess also
  // refuses opening it (ERROR_ACCESS_DENIED). Not kept in the file.
  enum class KeyAccess { Full, ReadOnly, NoAccess };
  LONG SetKeyAccess(const KeyPtr& base, std::string_view path, KeyAccess access);

  // Sorted lines "HKLM\path\key : name = TYPE value" ("@" for the default value); a key without
  // values gives the line "HKLM\path\key". Each line ends with '\n'.
  std::string Dump() const;

 private:
  LONG SaveLocked();
  void LoadFile();
  KeyPtr Walk(const KeyPtr& base, std::string_view path, bool create, bool& created, LONG& err);

  mutable std::mutex mutex_;
  std::string file_;
  std::map<RegistryRoot, KeyPtr> roots_;
};

const char* RegistryTypeName(DWORD type);

}  // namespace platform
