// The shell calls that programs use for shortcuts: special folders as item lists, the shell
// allocator, and the shell link object (IShellLinkA with IPersistFile) that writes real .lnk files.
#pragma once

#include <string>

#include "platform/com/com.h"
#include "platform/win/files.h"

using LPCOLESTR = const OLECHAR*;

struct ITEMIDLIST;
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;

inline constexpr int CSIDL_PROGRAMS = 0x0002;
inline constexpr int CSIDL_STARTUP = 0x0007;
inline constexpr int CSIDL_STARTMENU = 0x000B;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr int CSIDL_FAVORITES = 0x0006;

inline constexpr GUID CLSID_ShellLink{0x00021401, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IShellLinkA{0x000214EE, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IShellLink = IID_IShellLinkA;
inline constexpr GUID IID_IPersistFile{0x0000010B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IMalloc{0x00000002, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct __attribute__((visibility("default"))) IMalloc : IUnknown {
  virtual void* Alloc(SIZE_T size) = 0;
  virtual void Free(void* block) = 0;

 protected:
  ~IMalloc() = default;
};

struct __attribute__((visibility("default"))) IShellLinkA : IUnknown {
  virtual HRESULT SetPath(LPCSTR file) = 0;
  virtual HRESULT SetArguments(LPCSTR arguments) = 0;
  virtual HRESULT SetWorkingDirectory(LPCSTR folder) = 0;
  virtual HRESULT SetDescription(LPCSTR name) = 0;
  virtual HRESULT SetIconLocation(LPCSTR file, int index) = 0;
  virtual HRESULT SetShowCmd(int show) = 0;
  virtual HRESULT GetPath(LPSTR file, int size, WIN32_FIND_DATAA* data, DWORD flags) = 0;
  virtual HRESULT GetArguments(LPSTR arguments, int size) = 0;

 protected:
  ~IShellLinkA() = default;
};
using IShellLink = IShellLinkA;

struct __attribute__((visibility("default"))) IPersistFile : IUnknown {
  // Writes the object to the file (wide name, machine path); remember makes it the current file.
  virtual HRESULT Save(LPCOLESTR fileName, BOOL remember) = 0;

 protected:
  ~IPersistFile() = default;
};

// The folder of a CSIDL as an item list, freed with the shell allocator. The machine has the
// user's profile folders; a missing one is made as Windows had made it at set-up.
HRESULT SHGetSpecialFolderLocation(HWND owner, int folder, LPITEMIDLIST* list);
BOOL SHGetPathFromIDList(LPCITEMIDLIST list, LPSTR path);
HRESULT SHGetMalloc(IMalloc** allocator);

namespace platform::shell {
// The shell link class, which CoCreateInstance serves on every machine.
HRESULT CreateShellLink(REFIID riid, void** object);
// The special folder's machine path ("C:\\Documents and Settings\\user\\Start Menu\\Programs"), empty
// for a folder this platform does not know.
std::string SpecialFolderPath(int folder);
}  // namespace platform::shell
