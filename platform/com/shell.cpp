/*
 * Resolves special folders to machine paths, creates them on demand, and provides a
 * reference-counted object that collects shortcut properties and writes them as a .lnk file. A
 * folder request goes from number to path, through folder creation, into a block from the shared
 * allocator, which the caller later hands back to that allocator. Both interfaces of the link
 * object work on the same in-memory properties; nothing reaches the disk until Save looks up the
 * target, encodes the data and writes the file.
 */
#include "platform/com/shell.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/com/shell_link_format.h"
#include "platform/machine/machine.h"
#include "platform/win/codepage.h"

// An item list here carries the folder's machine path; the shell allocator frees it.
struct ITEMIDLIST {
  // Zero-terminated, so the longest path it takes is MAX_PATH - 1 characters.
  char path[MAX_PATH];
};

namespace {

class ShellAllocator final : public IMalloc {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMalloc) ? this : nullptr;
    return *object ? S_OK : E_NOINTERFACE;
  }
  // The allocator is a function-local static that no reference count can destroy, so AddRef and
  // Release return a constant.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  // malloc(0) may return null; asking for one byte instead lets callers read null as out of
  // memory.
  void* Alloc(SIZE_T size) override { return std::malloc(size ? size : 1); }
  void Free(void* block) override { std::free(block); }
};

ShellAllocator& Allocator() {
  static ShellAllocator allocator;
  return allocator;
}

// Creates the missing levels from the top down, since CreateDirectory makes one level at a time.
// The search starts at index 3 to skip the root's backslash: "C:\\a\\b" finds the one at index 4,
// handles "C:\\a", then handles the whole path when no backslash is left.
bool MakeFolders(const std::string& path) {
  // "C:\\a\\b": each level after the drive.
  for (std::size_t at = path.find('\\', 3); ; at = path.find('\\', at + 1)) {
    const std::string part = at == std::string::npos ? path : path.substr(0, at);
    const DWORD attributes = GetFileAttributes(part.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES && !CreateDirectory(part.c_str(), nullptr)) return false;
    // A plain file in the place of a folder stops the walk; levels made before it stay.
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    if (at == std::string::npos) return true;
  }
}

std::string Ansi(LPCOLESTR wide) {
  if (!wide) return {};
  // With a length of -1 the count includes the terminator: "ab" gives n = 3, and the final resize
  // to 2 drops it.
  const int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide, -1, text.data(), n, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(n - 1));
  return text;
}

// Cuts text that does not fit and still reports S_OK: "abcdef" with size 4 gives "abc" and a
// terminator.
HRESULT CopyOut(const std::string& text, LPSTR out, int size) {
  if (!out || size <= 0) return E_INVALIDARG;
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(out, text.data(), n);
  out[n] = 0;
  return S_OK;
}

class ShellLink final : public IShellLinkA, public IPersistFile {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IShellLinkA))
      *object = static_cast<IShellLinkA*>(this);
    else if (IsEqualGUID(riid, IID_IPersistFile))
      *object = static_cast<IPersistFile*>(this);
    else
      *object = nullptr;
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  // The object lives on the heap and deletes itself with the last reference, so the count is kept
  // in a local for the return.
  ULONG Release() override {
    const ULONG left = --references_;
    if (!left) delete this;
    return left;
  }

  HRESULT SetPath(LPCSTR file) override { return Set(link_.targetPath, file); }
  HRESULT SetArguments(LPCSTR arguments) override { return Set(link_.arguments, arguments); }
  HRESULT SetWorkingDirectory(LPCSTR folder) override { return Set(link_.workingDirectory, folder); }
  HRESULT SetDescription(LPCSTR name) override { return Set(link_.description, name); }
  HRESULT SetIconLocation(LPCSTR file, int index) override {
    link_.iconIndex = index;
    return Set(link_.iconLocation, file);
  }
  HRESULT SetShowCmd(int show) override {
    link_.showCommand = show;
    return S_OK;
  }
  HRESULT GetPath(LPSTR file, int size, WIN32_FIND_DATAA*, DWORD) override {
    return CopyOut(link_.targetPath, file, size);
  }
  HRESULT GetArguments(LPSTR arguments, int size) override { return CopyOut(link_.arguments, arguments, size); }

  HRESULT Save(LPCOLESTR fileName, BOOL) override {
    const std::string name = Ansi(fileName);
    // An empty name stands for a null pointer, an empty string or a failed conversion alike.
    if (name.empty()) return E_INVALIDARG;
    // The target's facts go into a copy, so each Save looks them up afresh and link_ keeps just
    // what the setters stored.
    platform::shell::ShellLinkData link = link_;
    DescribeTarget(link);
    const std::vector<BYTE> bytes = platform::shell::EncodeShellLink(link, CP_ACP);
    HANDLE file = CreateFile(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return E_FAIL;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    // A short write counts as a failure too, and the partial file is removed so that no truncated
    // link stays behind.
    if (!ok || written != bytes.size()) {
      DeleteFile(name.c_str());
      return E_FAIL;
    }
    return S_OK;
  }

 private:
  // Null is refused before the assignment, because a std::string cannot be built from it; the
  // field then keeps its old value.
  static HRESULT Set(std::string& field, LPCSTR text) {
    if (!text) return E_INVALIDARG;
    field = text;
    return S_OK;
  }

  // The link records what the target is: its attributes, size and times, and its volume.
  static void DescribeTarget(platform::shell::ShellLinkData& link) {
    WIN32_FIND_DATAA data{};
    HANDLE find = FindFirstFile(link.targetPath.c_str(), &data);
    // A target that cannot be found is no error: the link keeps the defaults of ShellLinkData and
    // is still written.
    if (find != INVALID_HANDLE_VALUE) {
      FindClose(find);
      link.fileAttributes = data.dwFileAttributes;
      link.fileSize = data.nFileSizeLow;
      link.creationTime = data.ftCreationTime;
      link.accessTime = data.ftLastAccessTime;
      link.writeTime = data.ftLastWriteTime;
    }
    // Only a path with a drive letter has a volume to ask about; a path such as
    // "\\\\server\\share" keeps the default volume fields.
    if (link.targetPath.size() < 2 || link.targetPath[1] != ':') return;
    const char root[4] = {link.targetPath[0], ':', '\\', 0};
    link.driveType = GetDriveType(root);
    char label[MAX_PATH] = {};
    DWORD serial = 0;
    if (GetVolumeInformation(root, label, sizeof label, &serial, nullptr, nullptr, nullptr, 0)) {
      link.volumeSerial = serial;
      link.volumeLabel = label;
    }
  }

  // Starts at 1 for the creator's own reference, which CreateShellLink gives up once the query is
  // done.
  std::atomic<ULONG> references_{1};
  platform::shell::ShellLinkData link_;
};

}  // namespace

namespace platform::shell {

HRESULT CreateShellLink(REFIID riid, void** object) {
  auto* link = new (std::nothrow) ShellLink;
  if (!link) return E_OUTOFMEMORY;
  const HRESULT hr = link->QueryInterface(riid, object);
  // On success the query raised the count to 2, and this leaves 1 for the caller. On failure the
  // count drops from 1 to 0, which deletes the object.
  link->Release();
  return hr;
}

std::string SpecialFolderPath(int folder) {
  const Machine& machine = Machine::Current();
  const SystemFacts facts = machine.facts();
  const std::string windows = machine.WindowsDirectory();
  // Windows 9x keeps the start menu in its own folder; NT gives each user a profile.
  const std::string profile = facts.platformId == 2
                                  ? windows.substr(0, 2) + "\\Documents and Settings\\" + facts.userName
                                  : windows;
  switch (folder) {
    case CSIDL_PROGRAMS:
      return profile + "\\Start Menu\\Programs";
    case CSIDL_STARTUP:
      return profile + "\\Start Menu\\Programs\\Startup";
    case CSIDL_STARTMENU:
      return profile + "\\Start Menu";
    case CSIDL_DESKTOPDIRECTORY:
      return profile + "\\Desktop";
    case CSIDL_FAVORITES:
      return profile + "\\Favorites";
    case CSIDL_PERSONAL:
      // Outside the NT family this folder sits at the drive's root rather than under the Windows
      // folder: "C:\\WINDOWS" gives "C:\\My Documents".
      return facts.platformId == 2 ? profile + "\\My Documents" : windows.substr(0, 2) + "\\My Documents";
    default:
      return {};
  }
}

}  // namespace platform::shell

HRESULT SHGetSpecialFolderLocation(HWND, int folder, LPITEMIDLIST* list) {
  if (!list) return E_INVALIDARG;
  *list = nullptr;
  const std::string path = platform::shell::SpecialFolderPath(folder);
  // An unknown folder number arrives here as an empty path; a path of MAX_PATH characters would
  // leave no room for the terminator.
  if (path.empty() || path.size() >= MAX_PATH) return E_INVALIDARG;
  if (!MakeFolders(path)) return E_FAIL;
  auto* item = static_cast<ITEMIDLIST*>(Allocator().Alloc(sizeof(ITEMIDLIST)));
  if (!item) return E_OUTOFMEMORY;
  // The copy below leaves out the terminator, so the zero fill supplies it.
  std::memset(item, 0, sizeof *item);
  std::memcpy(item->path, path.c_str(), path.size());
  *list = item;
  return S_OK;
}

// The caller's buffer must hold MAX_PATH characters, because the whole array is copied however
// short the path is.
BOOL SHGetPathFromIDList(LPCITEMIDLIST list, LPSTR path) {
  if (!list || !path) return FALSE;
  std::memcpy(path, list->path, MAX_PATH);
  return path[0] != 0;
}

HRESULT SHGetMalloc(IMalloc** allocator) {
  if (!allocator) return E_INVALIDARG;
  *allocator = &Allocator();
  return S_OK;
}
