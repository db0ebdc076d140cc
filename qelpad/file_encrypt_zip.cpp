// One file through the zip library: loaded from the Windows folder, an instance made, the entries
// called in their order, released again.
#include <cstring>

#include "platform/ui/shell_notify.h"
#include "platform/win/files.h"
#include "platform/win/modules.h"
#include "qelpad/file_encrypt_dlg.h"
#include "qelpad/zip_library.h"

namespace {

bool FileOpens(const std::string& path) {
  HANDLE h = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

bool Exists(const std::string& path) { return GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The folder of a path, made full, with its closing separator.
std::string FullFolderOf(const std::string& path) {
  char full[MAX_PATH * 4] = {};
  LPSTR filePart = nullptr;
  const DWORD n = GetFullPathName(path.c_str(), sizeof full, full, &filePart);
  if (n == 0 || n >= sizeof full) return ".\\";
  std::string f(full);
  const auto cut = f.find_last_of("\\/");
  return cut == std::string::npos ? ".\\" : f.substr(0, cut + 1);
}

// The library, loaded by its full path in the Windows folder (the chooser may have moved the current
// directory), with its table and one instance; released with the object.
class ZipLibrary {
 public:
  explicit ZipLibrary(bool needInit) {
    char windows[MAX_PATH] = {};
    const UINT n = GetWindowsDirectory(windows, sizeof windows);
    if (n == 0 || n >= sizeof windows) return;
    module_ = LoadLibrary((std::string(windows) + "\\" + zipdll::kLibraryName).c_str());
    if (!module_) return;
    if (needInit) init_ = reinterpret_cast<zipdll::InitDll>(GetProcAddress(module_, zipdll::kInitExport));
    table_ = reinterpret_cast<const zipdll::Entry*>(GetProcAddress(module_, zipdll::kTableExport));
    if (!table_ || (needInit && !init_)) return;
    if (auto create = Fn<zipdll::CreateFn>(zipdll::kCreate)) instance_ = create();
  }
  ~ZipLibrary() {
    FreeInstance();
    if (module_) FreeLibrary(module_);
  }
  ZipLibrary(const ZipLibrary&) = delete;
  ZipLibrary& operator=(const ZipLibrary&) = delete;

  bool Ready() const { return instance_ != nullptr; }
  zipdll::Instance instance() const { return instance_; }
  int Init() const { return init_ ? init_() : 0; }

  template <typename F>
  F Fn(int entry) const {
    return table_ ? reinterpret_cast<F>(table_[entry]) : nullptr;
  }
  void Text(int entry, const char* text) const {
    if (auto f = Fn<zipdll::SetTextFn>(entry)) f(instance_, text);
  }
  void Int(int entry, int value) const {
    if (auto f = Fn<zipdll::SetIntFn>(entry)) f(instance_, value);
  }
  void Action(int entry) const {
    if (auto f = Fn<zipdll::ActionFn>(entry)) f(instance_);
  }
  int Work(int entry) const {
    auto f = Fn<zipdll::WorkFn>(entry);
    return f ? f(instance_) : -1;
  }
  void SetCallback() const {
    if (auto f = Fn<zipdll::SetCallbackFn>(zipdll::kSetEventCallback)) f(instance_, &ZipEventCallback);
  }
  void FreeInstance() {
    if (auto f = Fn<zipdll::FreeFn>(zipdll::kFree); f && instance_) f(instance_);
    instance_ = nullptr;
  }

 private:
  HMODULE module_ = nullptr;
  zipdll::InitDll init_ = nullptr;
  const zipdll::Entry* table_ = nullptr;
  zipdll::Instance instance_ = nullptr;
};

}  // namespace

std::string EncryptedName(const std::string& source) { return source + ".~qv"; }

std::string DecryptedName(const std::string& archive) {
  const auto dot = archive.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return archive.substr(0, dot);
}

std::string BackupName(const std::string& target) { return target + ".bak"; }

bool CFileEncryptDlg::EncryptFile(const std::string& source, bool replace) {
  const std::string archive = EncryptedName(source);
  if (FileOpens(archive)) return false;
  ZipLibrary zip(true);
  if (!zip.Ready()) return false;

  std::string scratch = archive;
  char folder[256] = {};
  char name[MAX_PATH] = {};
  const DWORD n = GetTempPath(sizeof folder, folder);
  if (n > 0 && n < sizeof folder && GetTempFileName(folder, "USZ", 0, name) != 0) {
    DeleteFile(name);
    scratch = name;
  }

  m_zipMode = 1;
  zip.Init();
  zip.SetCallback();
  zip.Text(zipdll::kSetZipFilename, scratch.c_str());
  zip.Int(zipdll::kSetSpanning, 0);
  // The source goes only once the archive is in its place, below.
  zip.Int(zipdll::kSetDeleteZippedFiles, 0);
  zip.Action(zipdll::kClearFiles);
  zip.Text(zipdll::kSetFilesToProcess, source.c_str());
  if (!m_password.IsEmpty()) zip.Text(zipdll::kSetPassword, m_password);
  const int result = zip.Work(zipdll::kZip);
  zip.FreeInstance();

  if (result != 0) {
    DeleteFile(scratch.c_str());
    return false;
  }
  if (scratch != archive && !MoveFileEx(scratch.c_str(), archive.c_str(), MOVEFILE_COPY_ALLOWED)) {
    // Nothing of a failed move stays behind; the source is kept.
    DeleteFile(scratch.c_str());
    if (Exists(archive)) DeleteFile(archive.c_str());
    return false;
  }
  SHChangeNotify(SHCNE_CREATE, SHCNF_PATH, archive.c_str(), nullptr);
  if (!replace) return true;
  if (!DeleteFile(source.c_str())) return false;
  SHChangeNotify(SHCNE_DELETE, SHCNF_PATH, source.c_str(), nullptr);
  return true;
}

namespace {

// A new folder beside the archive for the entry to come out in, so that its name is known before it
// meets anything; empty when none can be made.
std::string MakeExtractionFolder(const std::string& folder) {
  for (int i = 0; i < 100; ++i) {
    const std::string d = folder + "~qv" + std::to_string(i);
    if (CreateDirectory(d.c_str(), nullptr)) return d + "\\";
  }
  return {};
}

// The one file the extraction left in `folder`; false when there is not exactly one.
bool OnlyFileIn(const std::string& folder, std::string& name) {
  WIN32_FIND_DATA fd{};
  HANDLE find = FindFirstFile((folder + "*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return false;
  int files = 0;
  do {
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    name = fd.cFileName;
    ++files;
  } while (FindNextFile(find, &fd));
  FindClose(find);
  return files == 1;
}

void RemoveExtractionFolder(const std::string& folder) {
  std::string name;
  while (OnlyFileIn(folder, name) && DeleteFile((folder + name).c_str())) {
  }
  RemoveDirectory(folder.substr(0, folder.size() - 1).c_str());
}

}  // namespace

bool CFileEncryptDlg::DecryptFile(const std::string& archive, bool replace) {
  const std::string folder = FullFolderOf(archive);
  ZipLibrary zip(false);
  if (!zip.Ready()) return false;
  const std::string extraction = MakeExtractionFolder(folder);
  if (extraction.empty()) return false;
  m_zipMode = 0;
  zip.SetCallback();
  zip.Text(zipdll::kSetZipFilename, archive.c_str());
  zip.Int(zipdll::kSetSpanning, 0);
  zip.Text(zipdll::kSetUnzipToFolder, extraction.c_str());
  bool ok = false;
  std::int32_t files = 0, spanned = 0;
  std::int64_t compressed = 0, uncompressed = 0;
  std::int16_t ratio = 0;
  auto info = zip.Fn<zipdll::InformationFn>(zipdll::kGetZipFileInformation);
  if (info && info(zip.instance(), &files, &compressed, &uncompressed, &ratio, &spanned) == 0 && files == 1) {
    if (!m_password.IsEmpty()) zip.Text(zipdll::kSetPassword, m_password);
    ok = zip.Work(zipdll::kUnzip) == 0;
  }
  zip.FreeInstance();

  // The file takes its entry's name beside the archive; whatever has that name is kept as ".bak" with
  // Replace clear (and the file refused when that cannot be done).
  std::string name;
  ok = ok && OnlyFileIn(extraction, name);
  const std::string placed = folder + name;
  bool backedUp = false;
  if (ok && !replace && Exists(placed)) ok = backedUp = MoveFile(placed.c_str(), BackupName(placed).c_str()) != FALSE;
  if (ok)
    ok = MoveFileEx((extraction + name).c_str(), placed.c_str(),
                    replace ? MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED : MOVEFILE_COPY_ALLOWED) != FALSE;
  if (!ok && backedUp && !Exists(placed)) MoveFile(BackupName(placed).c_str(), placed.c_str());
  RemoveExtractionFolder(extraction);
  if (!ok) return false;
  DeleteFile(archive.c_str());
  SHChangeNotify(SHCNE_CREATE, SHCNF_PATH, placed.c_str(), nullptr);
  SHChangeNotify(SHCNE_DELETE, SHCNF_PATH, archive.c_str(), nullptr);
  return true;
}
