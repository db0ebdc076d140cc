// SHChangeNotify: what a program tells the shell about files it created or removed. There is no
// shell here to refresh its views, so every notice is recorded for the tests to read.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/ui_types.h"

inline constexpr LONG SHCNE_CREATE = 0x00000002;
inline constexpr LONG SHCNE_DELETE = 0x00000004;
inline constexpr UINT SHCNF_IDLIST = 0x0000;
inline constexpr UINT SHCNF_PATHA = 0x0001;
inline constexpr UINT SHCNF_PATH = SHCNF_PATHA;

// With SHCNF_PATH the items are NUL-terminated paths (either may be null); other kinds are recorded
// without their items.
void SHChangeNotify(LONG event, UINT flags, LPCVOID item1, LPCVOID item2);

namespace platform::ui {

struct ShellChangeRecord {
  LONG event = 0;
  UINT flags = 0;
  std::string path1;
  std::string path2;
};

std::vector<ShellChangeRecord> ShellChanges();
void ClearShellChanges();

}  // namespace platform::ui
