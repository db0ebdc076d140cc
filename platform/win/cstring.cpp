/*
 * Implements the searching, cutting, editing and formatting operations of CString on its single
 * std::string member. Operations that extract text return new strings, while the case and trim
 * operations change the object and return it for chaining. Work is done byte by byte and only
 * ASCII letters change case, so double-byte characters get no special treatment. Positions are int
 * with -1 for "not found", and most out-of-range positions are clamped before they reach
 * std::string, whose substr and insert throw on them.
 */
#include "platform/win/cstring.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
// strchr also matches the set's own terminator, so without the zero test an embedded zero byte
// would belong to any set. A null set contains nothing.
bool InSet(char c, const char* set) { return set && c != '\0' && std::strchr(set, c) != nullptr; }
}  // namespace

int CString::Compare(const char* s) const {
  int r = std::strcmp(s_.c_str(), s ? s : "");
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Letters are compared in lower case, which decides where punctuation sorts: '_' (0x5F) comes
// before "A", compared as 0x61. Bytes from 0x80 up sort after ASCII because the comparison is
// unsigned.
int CString::CompareNoCase(const char* s) const {
  const char* a = s_.c_str();
  const char* b = s ? s : "";
  for (;; ++a, ++b) {
    unsigned char ca = static_cast<unsigned char>(Lower(*a));
    unsigned char cb = static_cast<unsigned char>(Lower(*b));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

CString CString::Left(int n) const {
  if (n <= 0) return CString();
  return CString(s_.substr(0, static_cast<std::size_t>(n)));
}

CString CString::Right(int n) const {
  if (n <= 0) return CString();
  if (n >= GetLength()) return *this;
  return CString(s_.substr(s_.size() - static_cast<std::size_t>(n)));
}

// A start past the end makes the count negative, which the two-argument form turns into an empty
// result. For "abcde", Mid(2) asks for 3 bytes and gives "cde".
CString CString::Mid(int first) const { return Mid(first, GetLength() - (first < 0 ? 0 : first)); }

CString CString::Mid(int first, int count) const {
  // A negative start moves to 0 without shortening count, so Mid(-2, 3) still returns the first
  // three bytes.
  if (first < 0) first = 0;
  if (count < 0) count = 0;
  if (first >= GetLength()) return CString();
  return CString(s_.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count)));
}

int CString::Find(char ch, int start) const {
  if (start < 0) start = 0;
  if (start >= GetLength()) return -1;
  auto p = s_.find(ch, static_cast<std::size_t>(start));
  return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::Find(const char* sub, int start) const {
  if (!sub) return -1;
  if (start < 0) start = 0;
  // Unlike the single-character search, a start equal to the length is allowed, so an empty sub is
  // found there: position 3 in "abc".
  if (start > GetLength()) return -1;
  auto p = s_.find(sub, static_cast<std::size_t>(start));
  return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::ReverseFind(char ch) const {
  auto p = s_.rfind(ch);
  return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::FindOneOf(const char* set) const {
  if (!set) return -1;
  auto p = s_.find_first_of(set);
  return p == std::string::npos ? -1 : static_cast<int>(p);
}

CString& CString::MakeUpper() {
  for (auto& c : s_) c = Upper(c);
  return *this;
}

CString& CString::MakeLower() {
  for (auto& c : s_) c = Lower(c);
  return *this;
}

CString& CString::MakeReverse() {
  std::reverse(s_.begin(), s_.end());
  return *this;
}

CString& CString::TrimLeft() {
  std::size_t i = 0;
  while (i < s_.size() && IsSpace(s_[i])) ++i;
  s_.erase(0, i);
  return *this;
}

CString& CString::TrimRight() {
  while (!s_.empty() && IsSpace(s_.back())) s_.pop_back();
  return *this;
}

// Trimming the right end first leaves fewer bytes for the left erase to move.
CString& CString::Trim() { return TrimRight().TrimLeft(); }

CString& CString::TrimLeft(char ch) {
  std::size_t i = 0;
  while (i < s_.size() && s_[i] == ch) ++i;
  s_.erase(0, i);
  return *this;
}

CString& CString::TrimRight(char ch) {
  while (!s_.empty() && s_.back() == ch) s_.pop_back();
  return *this;
}

CString& CString::TrimLeft(const char* set) {
  std::size_t i = 0;
  while (i < s_.size() && InSet(s_[i], set)) ++i;
  s_.erase(0, i);
  return *this;
}

CString& CString::TrimRight(const char* set) {
  while (!s_.empty() && InSet(s_.back(), set)) s_.pop_back();
  return *this;
}

int CString::Replace(char from, char to) {
  int n = 0;
  for (auto& c : s_)
    if (c == from) {
      c = to;
      ++n;
    }
  return n;
}

int CString::Replace(const char* from, const char* to) {
  if (!from || !*from) return 0;
  // Copies are taken because from or to may point into this string's own buffer, which the loop
  // rewrites.
  std::string f(from), t(to ? to : "");
  int n = 0;
  std::size_t pos = 0;
  while ((pos = s_.find(f, pos)) != std::string::npos) {
    s_.replace(pos, f.size(), t);
    // Stepping over the inserted text keeps it from being searched again; replacing "a" with "aa"
    // would otherwise never end.
    pos += t.size();
    ++n;
  }
  return n;
}

int CString::Remove(char ch) {
  auto before = s_.size();
  s_.erase(std::remove(s_.begin(), s_.end(), ch), s_.end());
  return static_cast<int>(before - s_.size());
}

int CString::Insert(int index, char ch) {
  // Positions outside the string insert at the nearer end, so a large index appends.
  index = std::clamp(index, 0, GetLength());
  s_.insert(static_cast<std::size_t>(index), 1, ch);
  return GetLength();
}

int CString::Insert(int index, const char* s) {
  index = std::clamp(index, 0, GetLength());
  s_.insert(static_cast<std::size_t>(index), s ? s : "");
  return GetLength();
}

int CString::Delete(int index, int count) {
  if (index < 0) index = 0;
  if (count > 0 && index < GetLength()) s_.erase(static_cast<std::size_t>(index), static_cast<std::size_t>(count));
  return GetLength();
}

CString CString::SpanIncluding(const char* set) const {
  std::size_t i = 0;
  while (i < s_.size() && InSet(s_[i], set)) ++i;
  return CString(s_.substr(0, i));
}

CString CString::SpanExcluding(const char* set) const {
  std::size_t i = 0;
  while (i < s_.size() && !InSet(s_[i], set)) ++i;
  return CString(s_.substr(0, i));
}

// Runs of delimiters are skipped, so empty tokens are not returned. With "a,,b" and ",", start
// goes 0 to 2 giving "a", then 5 giving "b"; the next call sets start to -1 and returns an empty
// string. Callers loop until start is -1.
CString CString::Tokenize(const char* delims, int& start) const {
  if (start < 0 || start >= GetLength()) {
    start = -1;
    return CString();
  }
  std::size_t i = static_cast<std::size_t>(start);
  while (i < s_.size() && InSet(s_[i], delims)) ++i;
  if (i >= s_.size()) {
    start = -1;
    return CString();
  }
  std::size_t j = i;
  while (j < s_.size() && !InSet(s_[j], delims)) ++j;
  start = static_cast<int>(j + 1);
  return CString(s_.substr(i, j - i));
}

void CString::FormatV(const char* fmt, va_list args) {
  if (!fmt) {
    s_.clear();
    return;
  }
  va_list copy;
  // The measuring pass uses up its argument list, so it works on a copy and leaves args for the
  // writing pass.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n < 0) {
    s_.clear();
    return;
  }
  // Formatting into a separate buffer lets an argument point at this string's own text, which
  // stays intact until the assign. The extra byte holds the terminator vsnprintf writes.
  std::vector<char> buf(static_cast<std::size_t>(n) + 1);
  std::vsnprintf(buf.data(), buf.size(), fmt, args);
  s_.assign(buf.data(), static_cast<std::size_t>(n));
}

void CString::Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  FormatV(fmt, args);
  va_end(args);
}

void CString::AppendFormat(const char* fmt, ...) {
  CString tail;
  va_list args;
  va_start(args, fmt);
  tail.FormatV(fmt, args);
  va_end(args);
  s_ += tail.s_;
}

// Growing fills with zero bytes and raises the reported length until ReleaseBuffer sets it again.
// After "abc", GetBuffer(10) reports 10; writing "hello" with its terminator and releasing gives
// 5. The pointer is good only until the string is next changed.
char* CString::GetBuffer(int minLength) {
  if (minLength > GetLength()) s_.resize(static_cast<std::size_t>(minLength));
  return s_.data();
}

char* CString::GetBufferSetLength(int length) {
  s_.resize(static_cast<std::size_t>(length < 0 ? 0 : length));
  return s_.data();
}

void CString::ReleaseBuffer(int newLength) {
  if (newLength < 0) {
    auto z = s_.find('\0');
    if (z != std::string::npos) s_.resize(z);
  } else if (static_cast<std::size_t>(newLength) <= s_.size()) {
    s_.resize(static_cast<std::size_t>(newLength));
  }
}
