// A fresh emulated machine for the installer tests: its registry in memory, a working folder and a
// Windows folder (INF, System32\Drivers) in a temporary host folder, and the registry dump lines
// that the tests compare with tables written from the driver's value tables.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "platform/machine/machine_select.h"
#include "platform/machine/registry_store.h"
#include "testing/temp_folder/temp_folder.h"

namespace drvtest {

class DriverMachine {
 public:
  DriverMachine();

  // Windows 2000 (NT 5.0) or XP (NT 5.1).
  void SetWindows2000(bool w2k);
  void WriteWorkFile(const std::string& relative, const std::string& bytes) const;
  void WriteWindowsFile(const std::string& relative, const std::string& bytes) const;
  std::string ReadHost(const std::filesystem::path& path) const;
  // The sample installation's template and driver image, copied into the working folder's inf.
  void InstallSampleDriverFiles() const;

  // Dump lines of the machine's registry that begin with one of the prefixes.
  std::set<std::string> Dump(std::initializer_list<std::string> prefixes) const;
  // Keys below HKLM\<under> (paths relative to HKLM) that hold values or have no subkeys.
  std::set<std::string> LeafKeys(const std::string& under) const;

  platform::ScopedMachine scope;
  qvtest::TempFolder folder{"qv_driver"};
  std::filesystem::path root;
  std::filesystem::path work;
  std::filesystem::path windows;
};

// Below HKLM: creates the key and, with a name, sets a REG_SZ value; sets a key's access list.
void PutValue(const std::string& path, const std::string& name, const std::string& text);
void SetAccess(const std::string& path, platform::Registry::KeyAccess access);

// Dump lines in the registry's dump form.
std::string SzLine(const std::string& key, const std::string& name, const std::string& text,
                   const char* type = "REG_SZ");
std::string DwordLine(const std::string& key, const std::string& name, std::uint32_t value);
std::string MultiLine(const std::string& key, const std::string& name, std::initializer_list<std::string> texts);
std::string HexLine(const std::string& key, const std::string& name, const std::string& spacedHex);
std::string KeyLine(const std::string& key);

// "" when equal, else the lines missing from actual ("- ") and those it has beyond expected ("+ ").
std::string LineDiff(const std::set<std::string>& actual, const std::set<std::string>& expected);

// Source tree file (QV_SOURCE_DIR).
std::filesystem::path SourcePath(const std::string& relative);

}  // namespace drvtest
