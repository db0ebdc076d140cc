// The class library's file classes: CFile, CStdioFile (text mode) and CFileFind.
#pragma once

#include <memory>
#include <vector>

#include "platform/win/cstring.h"
#include "platform/win/files.h"

// Thrown by CFile's members where the class library throws; the programs catch it.
class CFileException {
 public:
  enum { none = 0, genericException = 1, fileNotFound = 2, badPath = 3, tooManyOpenFiles = 4, accessDenied = 5,
         invalidFile = 6, removeCurrentDir = 7, directoryFull = 8, badSeek = 9, hardIO = 10, sharingViolation = 11,
         lockViolation = 12, diskFull = 13, endOfFile = 14 };
  CFileException() = default;
  CFileException(int cause, LONG osError, const CString& fileName)
      : m_cause(cause), m_lOsError(osError), m_strFileName(fileName) {}
  int m_cause = none;
  LONG m_lOsError = 0;
  CString m_strFileName;
  void Delete() {}
  // Maps a Windows error number to a cause.
  static int OsErrorToException(LONG osError);
};

class CFile {
 public:
  enum OpenFlags : UINT {
    modeRead = 0x0000, modeWrite = 0x0001, modeReadWrite = 0x0002,
    shareCompat = 0x0000, shareExclusive = 0x0010, shareDenyWrite = 0x0020, shareDenyRead = 0x0030,
    shareDenyNone = 0x0040, modeNoInherit = 0x0080, modeCreate = 0x1000, modeNoTruncate = 0x2000,
    typeText = 0x4000, typeBinary = 0x8000, osNoBuffer = 0x10000, osWriteThrough = 0x20000,
    osRandomAccess = 0x40000, osSequentialScan = 0x80000
  };
  enum SeekPosition { begin = 0, current = 1, end = 2 };

  CFile();
  CFile(LPCSTR fileName, UINT openFlags);  // throws CFileException on failure
  virtual ~CFile();
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  // Returns FALSE and fills *error (when given) on failure; never throws.
  virtual BOOL Open(LPCSTR fileName, UINT openFlags, CFileException* error = nullptr);
  virtual void Close();  // throws on a failed flush
  virtual void Abort();  // closes, never throws
  virtual UINT Read(void* buffer, UINT count);          // throws on I/O error
  virtual void Write(const void* buffer, UINT count);   // throws on I/O error (disk full...)
  virtual ULONGLONG Seek(LONGLONG offset, UINT from);   // throws
  void SeekToBegin() { Seek(0, begin); }
  ULONGLONG SeekToEnd() { return Seek(0, end); }
  virtual ULONGLONG GetLength() const;
  virtual void SetLength(ULONGLONG length);
  virtual ULONGLONG GetPosition() const;
  virtual void Flush();
  CString GetFilePath() const { return m_strFileName; }
  CString GetFileName() const;
  HANDLE m_hFile = INVALID_HANDLE_VALUE;
  static void Remove(LPCSTR fileName);                       // throws
  static void Rename(LPCSTR oldName, LPCSTR newName);        // throws

 protected:
  CString m_strFileName;
};

class CStdioFile : public CFile {
 public:
  CStdioFile() = default;
  CStdioFile(LPCSTR fileName, UINT openFlags);
  ~CStdioFile() override;

  BOOL Open(LPCSTR fileName, UINT openFlags, CFileException* error = nullptr) override;
  void Close() override;
  void Abort() override;
  // Text mode: CR LF on disk reads as LF; ReadString(CString&) drops the line end, returns FALSE at end.
  BOOL ReadString(CString& line);
  // Reads at most max-1 characters, keeps the '\n' as the class library does; nullptr at end.
  LPSTR ReadString(LPSTR buffer, UINT max);
  // Text mode: each '\n' is written as CR LF.
  void WriteString(LPCSTR text);
  UINT Read(void* buffer, UINT count) override;
  void Write(const void* buffer, UINT count) override;
  ULONGLONG Seek(LONGLONG offset, UINT from) override;
  ULONGLONG GetPosition() const override;
  ULONGLONG GetLength() const override;
  void Flush() override;

 private:
  bool text_ = true;
  std::vector<char> readBuf_;
  std::size_t readPos_ = 0;
  std::vector<char> writeBuf_;
  void FlushWrite();
  void DropRead();
  bool FillRead();
};

class CFileFind {
 public:
  CFileFind();
  ~CFileFind();
  BOOL FindFile(LPCSTR pattern = nullptr, DWORD flags = 0);
  BOOL FindNextFile();  // FALSE when the current entry is the last one (it is still valid)
  void Close();
  CString GetFileName() const;
  CString GetFilePath() const;
  CString GetFileTitle() const;
  CString GetRoot() const;
  ULONGLONG GetLength() const;
  BOOL IsDirectory() const;
  BOOL IsDots() const;
  BOOL IsReadOnly() const;
  BOOL IsHidden() const;
  BOOL IsArchived() const;
  BOOL IsSystem() const;
  DWORD GetAttributes() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
