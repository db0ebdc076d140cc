// CString: the class library's ANSI string, a byte string in the program's code page.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/win/win_types.h"

// Wraps one std::string that holds all the state, so copying, moving and destruction are the
// compiler's own. Null character pointers are taken as empty text in construction, assignment and
// comparison, and indexes are checked instead of trusted. Lengths and positions count bytes, so a
// double-byte character counts as two.
class CString {
 public:
  CString() = default;
  CString(const char* s) : s_(s ? s : "") {}
  // Copies exactly len bytes, embedded zeros included, so s must have that many readable. A
  // negative len gives an empty string.
  CString(const char* s, int len) : s_(s ? std::string(s, static_cast<std::size_t>(len < 0 ? 0 : len)) : std::string()) {}
  CString(char ch, int repeat = 1) : s_(static_cast<std::size_t>(repeat < 0 ? 0 : repeat), ch) {}
  CString(const std::string& s) : s_(s) {}
  CString(std::string&& s) : s_(std::move(s)) {}
  CString(std::string_view s) : s_(s) {}

  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  // Out-of-range indexes read as a zero byte, so a scan that stops at '\0' also ends at the
  // length.
  char GetAt(int i) const { return (i >= 0 && i < GetLength()) ? s_[static_cast<std::size_t>(i)] : '\0'; }
  void SetAt(int i, char ch) {
    if (i >= 0 && i < GetLength()) s_[static_cast<std::size_t>(i)] = ch;
  }
  // Returns a copy of the byte; writing goes through SetAt, which ignores indexes outside the
  // string.
  char operator[](int i) const { return GetAt(i); }

  // The pointer belongs to this string and is lost when the string is changed or destroyed, so one
  // taken from a temporary must not outlive the expression.
  operator const char*() const { return s_.c_str(); }
  const char* GetString() const { return s_.c_str(); }
  const std::string& str() const { return s_; }
  // Gives direct write access to the stored text; changes made here are seen at once by the other
  // methods.
  std::string& str() { return s_; }

  CString& operator=(const char* s) {
    s_ = s ? s : "";
    return *this;
  }
  CString& operator=(char ch) {
    s_.assign(1, ch);
    return *this;
  }
  CString& operator+=(const CString& o) {
    s_ += o.s_;
    return *this;
  }
  CString& operator+=(const char* s) {
    if (s) s_ += s;
    return *this;
  }
  CString& operator+=(char ch) {
    s_ += ch;
    return *this;
  }

  int Compare(const char* s) const;
  int CompareNoCase(const char* s) const;

  CString Left(int n) const;
  CString Right(int n) const;
  CString Mid(int first) const;
  CString Mid(int first, int count) const;

  int Find(char ch, int start = 0) const;
  int Find(const char* sub, int start = 0) const;
  int ReverseFind(char ch) const;
  int FindOneOf(const char* set) const;

  CString& MakeUpper();
  CString& MakeLower();
  CString& MakeReverse();
  CString& TrimLeft();
  CString& TrimRight();
  CString& Trim();
  CString& TrimLeft(char ch);
  CString& TrimRight(char ch);
  CString& TrimLeft(const char* set);
  CString& TrimRight(const char* set);

  int Replace(char from, char to);
  int Replace(const char* from, const char* to);
  int Remove(char ch);
  int Insert(int index, char ch);
  int Insert(int index, const char* s);
  int Delete(int index, int count = 1);

  CString SpanIncluding(const char* set) const;
  CString SpanExcluding(const char* set) const;
  CString Tokenize(const char* delims, int& start) const;

  // The attribute counts the implicit this as argument 1, so fmt is 2 and the first formatted
  // value 3. It lets the compiler check arguments against the format.
  void Format(const char* fmt, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  void FormatV(const char* fmt, va_list args);
  void AppendFormat(const char* fmt, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;

  // Direct buffer access as the class library offers it: GetBuffer(n) gives at least n+1 writable
  // bytes; ReleaseBuffer(-1) takes the length up to the first zero byte.
  char* GetBuffer(int minLength = 0);
  char* GetBufferSetLength(int length);
  void ReleaseBuffer(int newLength = -1);

 private:
  std::string s_;
};

inline CString operator+(const CString& a, const CString& b) { return CString(a.str() + b.str()); }
inline CString operator+(const CString& a, const char* b) { return CString(a.str() + (b ? b : "")); }
inline CString operator+(const char* a, const CString& b) { return CString(std::string(a ? a : "") + b.str()); }
inline CString operator+(const CString& a, char b) { return CString(a.str() + b); }
inline CString operator+(char a, const CString& b) { return CString(std::string(1, a) + b.str()); }
// Compares the full stored length, embedded zeros included, whereas Compare stops at the first
// zero byte.
inline bool operator==(const CString& a, const CString& b) { return a.str() == b.str(); }
inline bool operator==(const CString& a, const char* b) { return a.str() == (b ? b : ""); }
inline bool operator!=(const CString& a, const CString& b) { return !(a == b); }
inline bool operator!=(const CString& a, const char* b) { return !(a == b); }
inline bool operator<(const CString& a, const CString& b) { return a.str() < b.str(); }
