/*
 * Writes shell link files through COM. Both creators work out the link's path first and leave the
 * writing to SaveLink, which returns nothing, so callers cannot tell whether a link was made. COM
 * must already be initialised on the calling thread.
 */
#include "qelpad/shortcuts.h"

#include <cstdio>

#include "platform/com/shell.h"
#include "platform/win/codepage.h"
#include "qelpad/drive_access.h"

namespace {

// Saves a shell link to target (with arguments when given) under linkPath.
void SaveLink(const std::string& linkPath, const std::string& target, const std::string& arguments) {
  IShellLinkA* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLink,
                              reinterpret_cast<void**>(&link))))
    return;
  link->SetPath(target.c_str());
  if (!arguments.empty()) link->SetArguments(arguments.c_str());
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    WCHAR wide[MAX_PATH] = {};
    // IPersistFile takes a wide path. The length -1 converts the closing zero too, and a path that
    // does not fit MAX_PATH yields 0, so nothing is saved.
    if (MultiByteToWideChar(CP_ACP, 0, linkPath.c_str(), -1, wide, MAX_PATH) > 0) file->Save(wide, TRUE);
    file->Release();
  }
  link->Release();
}

}  // namespace

std::string ProgramsShortcutPath() {
  LPITEMIDLIST list = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_PROGRAMS, &list))) return {};
  char folder[MAX_PATH] = {};
  const BOOL found = SHGetPathFromIDList(list, folder);
  // The shell allocated the id list, so its own allocator frees it. This comes before the test of
  // found so that both outcomes release it.
  IMalloc* allocator = nullptr;
  if (SUCCEEDED(SHGetMalloc(&allocator))) {
    allocator->Free(list);
    allocator->Release();
  }
  if (!found) return {};
  return std::string(folder) + "\\QelPad Utility.lnk";
}

void CreateProgramsShortcut(const std::string& target) {
  const std::string path = ProgramsShortcutPath();
  if (!path.empty()) SaveLink(path, target, "");
}

void CreateLogoutShortcut(const std::string& target, const std::string& arguments) {
  // A zero letter means there is no drive to write to; the letter E gives "E:\Logout.lnk".
  if (!g_driveAccess.m_driveLetter) return;
  char path[MAX_PATH];
  std::snprintf(path, sizeof path, "%c:\\%s%s", g_driveAccess.m_driveLetter, "Logout", ".lnk");
  SaveLink(path, target, arguments);
}
