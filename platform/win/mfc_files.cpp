/*
 * Implements the MFC file classes over the Win32 file calls. CFile wraps one handle: Open reports
 * failure by its return value and an optional exception object, while its other operations throw
 * CFileException built from the last error. CStdioFile adds text translation and a read and a
 * write buffer above that handle; at most one of them holds data, because reads flush pending
 * writes first and writes give back unread input first. CFileFind walks a folder search one entry
 * ahead, so that it can tell the caller whether more entries follow.
 */
#include "platform/win/mfc_files.h"

#include <cstring>

namespace {

constexpr LONG kErrorNegativeSeek = 131;

// The callers pass GetLastError() straight after the failing call, before anything else can
// replace the code.
[[noreturn]] void ThrowFile(LONG osError, const CString& name) {
  throw CFileException(CFileException::OsErrorToException(osError), osError, name);
}

}  // namespace

// Many system codes fold into one cause, so the exact code travels beside it in the exception. An
// existing file, for example, counts as accessDenied.
int CFileException::OsErrorToException(LONG osError) {
  switch (osError) {
    case NO_ERROR: return none;
    case ERROR_FILE_NOT_FOUND: return fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: return badPath;
    case ERROR_TOO_MANY_OPEN_FILES: return tooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return accessDenied;
    case ERROR_INVALID_HANDLE: return invalidFile;
    case ERROR_CURRENT_DIRECTORY: return removeCurrentDir;
    case ERROR_SEEK:
    case kErrorNegativeSeek: return badSeek;
    case ERROR_CRC:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
    case ERROR_NOT_READY: return hardIO;
    case ERROR_SHARING_VIOLATION: return sharingViolation;
    case ERROR_LOCK_VIOLATION: return lockViolation;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return diskFull;
    case ERROR_HANDLE_EOF: return endOfFile;
    default: return genericException;
  }
}

// ---- CFile

CFile::CFile() = default;

CFile::CFile(LPCSTR fileName, UINT openFlags) {
  // Open leaves no handle behind when it fails, which matters because the destructor does not run
  // for a constructor that throws.
  CFileException e;
  if (!Open(fileName, openFlags, &e)) throw e;
}

CFile::~CFile() {
  if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
  m_hFile = INVALID_HANDLE_VALUE;
}

BOOL CFile::Open(LPCSTR fileName, UINT openFlags, CFileException* error) {
  // Reopening closes the previous file first, ignoring any close error.
  if (m_hFile != INVALID_HANDLE_VALUE) Abort();
  auto fail = [&](LONG err) {
    if (error) *error = CFileException(CFileException::OsErrorToException(err), err, m_strFileName);
    return FALSE;
  };
  // Set before the first possible failure, so that the exception can name the file.
  m_strFileName = fileName ? fileName : "";
  if (!fileName) return fail(ERROR_INVALID_PARAMETER);
  char full[MAX_PATH];
  DWORD n = GetFullPathName(fileName, MAX_PATH, full, nullptr);
  // A result of 0 means failure and one of MAX_PATH or more means the buffer was too small; in
  // both cases the name stays as given.
  if (n > 0 && n < MAX_PATH) m_strFileName = CString(full, static_cast<int>(n));

  DWORD access;
  // The two access bits allow four values; the one that matches no mode is refused.
  switch (openFlags & 3u) {
    case modeRead: access = GENERIC_READ; break;
    case modeWrite: access = GENERIC_WRITE; break;
    case modeReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    default: return fail(ERROR_INVALID_PARAMETER);
  }
  DWORD share;
  // The flags say what others are denied, while CreateFile wants what they are allowed, hence the
  // inversion: denying write leaves read sharing.
  switch (openFlags & 0x70u) {
    case shareDenyWrite: share = FILE_SHARE_READ; break;
    case shareDenyRead: share = FILE_SHARE_WRITE; break;
    case shareDenyNone: share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
    default: share = 0; break;  // the class library maps compatibility mode to exclusive
  }
  DWORD disposition = OPEN_EXISTING;
  // modeNoTruncate counts only together with modeCreate: it keeps the contents of an existing file
  // where CREATE_ALWAYS would empty it.
  if (openFlags & modeCreate) disposition = (openFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (openFlags & osWriteThrough) flags |= FILE_FLAG_WRITE_THROUGH;
  if (openFlags & osRandomAccess) flags |= FILE_FLAG_RANDOM_ACCESS;
  if (openFlags & osSequentialScan) flags |= FILE_FLAG_SEQUENTIAL_SCAN;
  HANDLE h = CreateFile(fileName, access, share, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(static_cast<LONG>(GetLastError()));
  m_hFile = h;
  return TRUE;
}

void CFile::Close() {
  if (m_hFile == INVALID_HANDLE_VALUE) return;
  BOOL ok = CloseHandle(m_hFile);
  // Taken before the string work below, which might change the last error.
  DWORD err = GetLastError();
  // The object counts as closed even if the close failed, so the destructor will not close the
  // same handle value again. The name is copied before it is emptied because the exception needs
  // it.
  m_hFile = INVALID_HANDLE_VALUE;
  CString name = m_strFileName;
  m_strFileName.Empty();
  if (!ok) ThrowFile(static_cast<LONG>(err), name);
}

void CFile::Abort() {
  if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
  m_hFile = INVALID_HANDLE_VALUE;
  m_strFileName.Empty();
}

UINT CFile::Read(void* buffer, UINT count) {
  // A zero count returns before the handle is touched, so it succeeds even on a closed file.
  if (count == 0) return 0;
  DWORD got = 0;
  if (!ReadFile(m_hFile, buffer, count, &got, nullptr)) ThrowFile(static_cast<LONG>(GetLastError()), m_strFileName);
  return got;
}

void CFile::Write(const void* buffer, UINT count) {
  if (count == 0) return;
  DWORD put = 0;
  if (!WriteFile(m_hFile, buffer, count, &put, nullptr)) ThrowFile(static_cast<LONG>(GetLastError()), m_strFileName);
  // The system call succeeded but stored fewer bytes than asked. There is no system code for that,
  // so -1 stands in its place.
  if (put != count) throw CFileException(CFileException::diskFull, -1, m_strFileName);
}

ULONGLONG CFile::Seek(LONGLONG offset, UINT from) {
  LARGE_INTEGER d, pos;
  d.QuadPart = offset;
  // from goes through unchanged as the move method, so begin, current and end must equal
  // FILE_BEGIN, FILE_CURRENT and FILE_END.
  if (!SetFilePointerEx(m_hFile, d, &pos, from)) ThrowFile(static_cast<LONG>(GetLastError()), m_strFileName);
  return static_cast<ULONGLONG>(pos.QuadPart);
}

ULONGLONG CFile::GetLength() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(m_hFile, &size)) ThrowFile(static_cast<LONG>(GetLastError()), m_strFileName);
  return static_cast<ULONGLONG>(size.QuadPart);
}

void CFile::SetLength(ULONGLONG length) {
  // The end of file is set at the handle's position, so the seek must come first; the position
  // stays there afterwards. The qualified call bypasses an override in a derived class.
  CFile::Seek(static_cast<LONGLONG>(length), begin);
  if (!SetEndOfFile(m_hFile)) ThrowFile(static_cast<LONG>(GetLastError()), m_strFileName);
}

ULONGLONG CFile::GetPosition() const {
  LARGE_INTEGER zero, pos;
  zero.QuadPart = 0;
  // Moving by zero from the current position changes nothing and reports where the handle stands.
  if (!SetFilePointerEx(m_hFile, zero, &pos, FILE_CURRENT))
    ThrowFile(static_cast<LONG>(GetLastError()), m_strFileName);
  return static_cast<ULONGLONG>(pos.QuadPart);
}

void CFile::Flush() {
  if (m_hFile == INVALID_HANDLE_VALUE) return;
  if (!FlushFileBuffers(m_hFile)) ThrowFile(static_cast<LONG>(GetLastError()), m_strFileName);
}

CString CFile::GetFileName() const {
  const std::string& s = m_strFileName.str();
  // Both separators count: "C:\a\b.txt" gives "b.txt", and a name without a separator is returned
  // whole.
  auto pos = s.find_last_of("\\/");
  return CString(pos == std::string::npos ? s : s.substr(pos + 1));
}

void CFile::Remove(LPCSTR fileName) {
  if (!DeleteFile(fileName)) ThrowFile(static_cast<LONG>(GetLastError()), fileName);
}

void CFile::Rename(LPCSTR oldName, LPCSTR newName) {
  if (!MoveFile(oldName, newName)) ThrowFile(static_cast<LONG>(GetLastError()), oldName);
}

// ---- CStdioFile: the C runtime's stream in text mode, over the file handle.

namespace {
constexpr std::size_t kStdioBuffer = 4096;
}

CStdioFile::CStdioFile(LPCSTR fileName, UINT openFlags) {
  CFileException e;
  if (!Open(fileName, openFlags, &e)) throw e;
}

CStdioFile::~CStdioFile() {
  // Flushes here because the base destructor knows nothing of the write buffer.
  if (m_hFile != INVALID_HANDLE_VALUE) {
    try {
      FlushWrite();
    } catch (const CFileException&) {
      // A destructor cannot report it; Close() does.
    }
  }
  writeBuf_.clear();
  readBuf_.clear();
  readPos_ = 0;
  CFile::Abort();
}

BOOL CStdioFile::Open(LPCSTR fileName, UINT openFlags, CFileException* error) {
  if (m_hFile != INVALID_HANDLE_VALUE) {
    try {
      FlushWrite();  // reopening must not drop what was written to the previous file
    } catch (const CFileException&) {
    }
  }
  readBuf_.clear();
  writeBuf_.clear();
  readPos_ = 0;
  // Text mode is the default; only typeBinary turns it off.
  text_ = !(openFlags & typeBinary);
  return CFile::Open(fileName, openFlags & ~static_cast<UINT>(typeText | typeBinary), error);
}

void CStdioFile::Close() {
  if (m_hFile == INVALID_HANDLE_VALUE) return;
  try {
    FlushWrite();
  } catch (const CFileException&) {
    // The handle is closed even when the last flush fails; the flush error is then passed on to
    // the caller.
    readBuf_.clear();
    readPos_ = 0;
    CFile::Abort();
    throw;
  }
  readBuf_.clear();
  readPos_ = 0;
  CFile::Close();
}

void CStdioFile::Abort() {
  // Unlike Close, this discards buffered writes.
  writeBuf_.clear();
  readBuf_.clear();
  readPos_ = 0;
  CFile::Abort();
}

void CStdioFile::FlushWrite() {
  if (writeBuf_.empty()) return;
  std::vector<char> pending;
  // Swapping empties the member before the write, so data whose write throws is not sent a second
  // time by a later Flush, Close or destructor.
  pending.swap(writeBuf_);
  CFile::Write(pending.data(), static_cast<UINT>(pending.size()));
}

void CStdioFile::DropRead() {
  std::size_t unread = readBuf_.size() - readPos_;
  readBuf_.clear();
  readPos_ = 0;
  // The handle stands at the end of what was buffered, ahead of the reader. After filling 4096
  // bytes and consuming 100, it moves back by 3996 so that the next write lands at 100.
  if (unread) CFile::Seek(-static_cast<LONGLONG>(unread), current);
}

bool CStdioFile::FillRead() {
  // Called once the buffer is used up, so nothing unread is overwritten. It is sized for a full
  // read, then cut to what arrived; at the end of the file it is left empty.
  readBuf_.resize(kStdioBuffer);
  readPos_ = 0;
  UINT got = 0;
  try {
    got = CFile::Read(readBuf_.data(), static_cast<UINT>(readBuf_.size()));
  } catch (...) {
    // Otherwise the 4096 filler bytes would look like data read from the file.
    readBuf_.clear();
    throw;
  }
  readBuf_.resize(got);
  return got > 0;
}

namespace {
// Next character of a text-mode stream: CR LF reads as LF; a lone CR is kept.
template <class Peek, class Take>
int NextChar(bool text, Peek peek, Take take) {
  int c = peek();
  if (c < 0) return -1;
  take();
  // This second peek may refill the buffer, so a CR LF pair split between two fills is still
  // joined. A CR as the last byte of the file is returned as it is.
  if (text && c == '\r' && peek() == '\n') {
    take();
    return '\n';
  }
  return c;
}
}  // namespace

BOOL CStdioFile::ReadString(CString& line) {
  // Pending writes must reach the file before the handle is used for reading.
  FlushWrite();
  std::string s;
  // Tells an empty line from the end of the file: "a\n\nb" gives "a", "" and "b" with TRUE, then
  // FALSE.
  bool any = false;
  auto peek = [&]() -> int {
    if (readPos_ >= readBuf_.size() && !FillRead()) return -1;
    // The unsigned cast keeps byte 0xFF at 255, apart from the -1 that marks the end.
    return static_cast<unsigned char>(readBuf_[readPos_]);
  };
  auto take = [&] { ++readPos_; };
  for (;;) {
    int c = NextChar(text_, peek, take);
    if (c < 0) break;
    any = true;
    if (c == '\n') break;
    s.push_back(static_cast<char>(c));
  }
  line = CString(std::move(s));
  return any ? TRUE : FALSE;
}

LPSTR CStdioFile::ReadString(LPSTR buffer, UINT max) {
  if (!buffer || max == 0) return nullptr;
  FlushWrite();
  auto peek = [&]() -> int {
    if (readPos_ >= readBuf_.size() && !FillRead()) return -1;
    return static_cast<unsigned char>(readBuf_[readPos_]);
  };
  auto take = [&] { ++readPos_; };
  UINT n = 0;
  bool eof = false;
  // One place is kept for the terminator, and the newline is stored, as with fgets. With max 4,
  // "abcdef\n" comes back as "abc", "def" and "\n".
  while (n + 1 < max) {
    int c = NextChar(text_, peek, take);
    if (c < 0) {
      eof = true;
      break;
    }
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  // Null means the end came before any character. With max 1 the loop does not run and the result
  // is an empty string, not null.
  return (n == 0 && eof) ? nullptr : buffer;
}

void CStdioFile::WriteString(LPCSTR text) {
  if (!text) return;
  // No line end is added, and the terminator is not written.
  Write(text, static_cast<UINT>(std::strlen(text)));
}

UINT CStdioFile::Read(void* buffer, UINT count) {
  FlushWrite();
  auto* out = static_cast<char*>(buffer);
  auto peek = [&]() -> int {
    if (readPos_ >= readBuf_.size() && !FillRead()) return -1;
    return static_cast<unsigned char>(readBuf_[readPos_]);
  };
  auto take = [&] { ++readPos_; };
  UINT n = 0;
  // count applies to characters after translation: in text mode the four bytes "a\r\nb" yield
  // three. A shorter result means the end of the file.
  while (n < count) {
    int c = NextChar(text_, peek, take);
    if (c < 0) break;
    out[n++] = static_cast<char>(c);
  }
  return n;
}

void CStdioFile::Write(const void* buffer, UINT count) {
  if (!readBuf_.empty()) DropRead();
  const auto* p = static_cast<const char*>(buffer);
  for (UINT i = 0; i < count; ++i) {
    // Callers pass plain LF; text that already holds CR LF would get a second CR.
    if (text_ && p[i] == '\n') writeBuf_.push_back('\r');
    writeBuf_.push_back(p[i]);
  }
  // Checked after the whole block is stored, so the buffer may grow past 4096 bytes before it is
  // written out.
  if (writeBuf_.size() >= kStdioBuffer) FlushWrite();
}

ULONGLONG CStdioFile::Seek(LONGLONG offset, UINT from) {
  if (from == current) {
    // A relative move starts from the caller's position, not the handle's, so it becomes absolute
    // while the buffers that GetPosition needs are still intact. Flushing before the seek also
    // makes end include pending writes.
    offset += static_cast<LONGLONG>(GetPosition());
    from = begin;
  }
  FlushWrite();
  readBuf_.clear();
  readPos_ = 0;
  return CFile::Seek(offset, from);
}

ULONGLONG CStdioFile::GetPosition() const {
  ULONGLONG raw = CFile::GetPosition();
  // Unread input lies behind the handle and pending output ahead of it. With the handle at 4096
  // and 3996 bytes unread the answer is 100; with the handle at 0 and 3 bytes pending it is 3.
  // Positions count file bytes, CRs included.
  return raw - (readBuf_.size() - readPos_) + writeBuf_.size();
}

ULONGLONG CStdioFile::GetLength() const {
  ULONGLONG len = CFile::GetLength();
  ULONGLONG pos = GetPosition();
  // Pending writes can reach past the stored end: 5 buffered bytes at the end of a 10-byte file
  // make 15.
  return pos > len ? pos : len;
}

void CStdioFile::Flush() {
  // The stream's own buffer must reach the handle before the system is asked to flush it.
  FlushWrite();
  CFile::Flush();
}

// ---- CFileFind

struct CFileFind::State {
  HANDLE handle = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATA found{};
  // Entry fetched in advance; it moves to found on the next FindNextFile call, and the getters
  // read found alone.
  WIN32_FIND_DATA next{};
  bool haveFound = false;
  bool haveNext = false;
  std::string root;  // folder of the pattern, full path without the trailing backslash
};

CFileFind::CFileFind() : state_(std::make_unique<State>()) {}

CFileFind::~CFileFind() { Close(); }

void CFileFind::Close() {
  if (state_->handle != INVALID_HANDLE_VALUE) FindClose(state_->handle);
  state_->handle = INVALID_HANDLE_VALUE;
  state_->haveFound = state_->haveNext = false;
  state_->root.clear();
}

BOOL CFileFind::FindFile(LPCSTR pattern, DWORD) {
  Close();
  std::string p = pattern ? pattern : "*.*";
  state_->handle = FindFirstFile(p.c_str(), &state_->next);
  if (state_->handle == INVALID_HANDLE_VALUE) return FALSE;
  // The first match waits in next, so the getters answer empty values until FindNextFile is called
  // once.
  state_->haveNext = true;
  char full[MAX_PATH];
  DWORD n = GetFullPathName(p.c_str(), MAX_PATH, full, nullptr);
  std::string f = (n > 0 && n < MAX_PATH) ? std::string(full, n) : p;
  auto pos = f.find_last_of("\\/");
  // For "C:\*.txt" this gives "C:"; GetFilePath puts the separator back.
  state_->root = pos == std::string::npos ? std::string() : f.substr(0, pos);
  return TRUE;
}

// FALSE on the last entry still leaves that entry in found, so callers must use the entry before
// testing the result. A further call also answers FALSE and keeps the last entry.
BOOL CFileFind::FindNextFile() {
  if (state_->handle == INVALID_HANDLE_VALUE || !state_->haveNext) return FALSE;
  state_->found = state_->next;
  state_->haveFound = true;
  state_->haveNext = ::FindNextFile(state_->handle, &state_->next) != FALSE;
  return state_->haveNext ? TRUE : FALSE;
}

CString CFileFind::GetFileName() const { return state_->haveFound ? CString(state_->found.cFileName) : CString(); }

CString CFileFind::GetFilePath() const {
  if (!state_->haveFound) return CString();
  std::string r = state_->root;
  if (!r.empty() && r.back() != '\\' && r.back() != '/') r += '\\';
  return CString(r + state_->found.cFileName);
}

CString CFileFind::GetFileTitle() const {
  std::string name = GetFileName().str();
  // The dot entries are kept whole; cutting at the last dot would turn ".." into ".".
  if (IsDots()) return CString(name);
  auto dot = name.rfind('.');
  // Only the last extension goes: "a.tar.gz" gives "a.tar".
  return CString(dot == std::string::npos ? name : name.substr(0, dot));
}

CString CFileFind::GetRoot() const { return CString(state_->root); }

ULONGLONG CFileFind::GetLength() const {
  if (!state_->haveFound) return 0;
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 5
  // give 4294967301.
  return (static_cast<ULONGLONG>(state_->found.nFileSizeHigh) << 32) | state_->found.nFileSizeLow;
}

// With no current entry the answer is 0, which makes each of the attribute tests below FALSE.
DWORD CFileFind::GetAttributes() const { return state_->haveFound ? state_->found.dwFileAttributes : 0; }
BOOL CFileFind::IsDirectory() const { return (GetAttributes() & FILE_ATTRIBUTE_DIRECTORY) ? TRUE : FALSE; }
BOOL CFileFind::IsReadOnly() const { return (GetAttributes() & FILE_ATTRIBUTE_READONLY) ? TRUE : FALSE; }
BOOL CFileFind::IsHidden() const { return (GetAttributes() & FILE_ATTRIBUTE_HIDDEN) ? TRUE : FALSE; }
BOOL CFileFind::IsArchived() const { return (GetAttributes() & FILE_ATTRIBUTE_ARCHIVE) ? TRUE : FALSE; }
BOOL CFileFind::IsSystem() const { return (GetAttributes() & FILE_ATTRIBUTE_SYSTEM) ? TRUE : FALSE; }

BOOL CFileFind::IsDots() const {
  // Also covers having no current entry, so the name below is read only from a valid one.
  if (!IsDirectory()) return FALSE;
  const char* n = state_->found.cFileName;
  return (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0) ? TRUE : FALSE;
}
