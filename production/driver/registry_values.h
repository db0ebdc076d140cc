// Typed registry values as the driver installer and the storage registry functions write them:
// strings with their terminating 0, multi-strings ending with an empty string.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/win/registry.h"

inline constexpr const char* kControlSetPath = "SYSTEM\\CurrentControlSet";
inline constexpr const char* kUsbClassGuidText = "{36FC9E60-C465-11CF-8056-444553540000}";
inline constexpr const char* kDiskClassGuidText = "{4D36E967-E325-11CE-BFC1-08002BE10318}";
inline constexpr const char* kCdromClassGuidText = "{4D36E965-E325-11CE-BFC1-08002BE10318}";
inline constexpr const char* kUsbInterfaceGuidText = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

struct RegValue {
  std::string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;

  static RegValue Text(std::string name, const std::string& text, DWORD type = REG_SZ);
  static RegValue Dword(std::string name, DWORD value);
  static RegValue Multi(std::string name, std::initializer_list<const char*> texts);
  static RegValue Binary(std::string name, std::vector<BYTE> bytes);
};

// Writes the values in order; false at the first that fails.
bool WriteRegValues(HKEY key, const std::vector<RegValue>& values);
// Creates HKLM\SYSTEM\CurrentControlSet\<path> (and the keys on the way) and writes the values.
bool CreateKeyWithValues(const std::string& path, const std::vector<RegValue>& values);

// The names of the key's subkeys, in enumeration order.
std::vector<std::string> SubkeyNames(HKEY key);
// The value as text (REG_SZ data up to its 0), at most capacity bytes; empty when missing.
std::string QueryText(HKEY key, const char* name, DWORD capacity = 500);
// Deletes the subkey with its whole subtree, leaves first; false when any part stays.
bool DeleteSubtree(HKEY parent, const std::string& name);
// Deletes every subkey of the key with its subtree. A subkey that cannot be removed is stepped
// over instead of being tried again for ever; false when one stays.
bool DeleteAllSubtrees(HKEY key);
