/*
 * Implements the COM basics over plain heap memory and a process-wide class table. Factories are
 * registered per machine; CoCreateInstance looks one up for the current machine and lets it build
 * the object, but only on a thread whose CoInitialize count is above zero. GUIDs serve as table
 * keys in their text form. BSTRs carry their byte count in front of the text, so they must be made
 * and freed by the functions here.
 */
#include "platform/com/com.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/com/shell.h"
#include "platform/machine/machine.h"
#include "platform/win/codepage.h"

_com_error::~_com_error() = default;

void _com_issue_error(HRESULT hr) { throw _com_error(hr); }

// Leaves out untouched unless the whole text is valid.
bool GuidFromString(const std::string& text, GUID& out) {
  std::string t = text;
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return false;
  std::string hex;
  for (char c : t)
    if (c != '-') hex += c;
  // A dash outside the four fixed places passes the checks above but leaves fewer than 32 digits,
  // which the loop below would overrun.
  if (hex.size() != 32) return false;
  BYTE b[16];
  for (int i = 0; i < 16; ++i) {
    unsigned v = 0;
    for (int k = 0; k < 2; ++k) {
      char c = hex[2 * i + k];
      unsigned d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return false;
      v = v * 16 + d;
    }
    b[i] = static_cast<BYTE>(v);
  }
  // The text has the high byte first: 00020400 gives bytes 00 02 04 00 and Data1 0x00020400.
  // Shifts keep this independent of the processor's byte order.
  out.Data1 = (DWORD{b[0]} << 24) | (DWORD{b[1]} << 16) | (DWORD{b[2]} << 8) | b[3];
  out.Data2 = static_cast<WORD>((b[4] << 8) | b[5]);
  out.Data3 = static_cast<WORD>((b[6] << 8) | b[7]);
  std::memcpy(out.Data4, b + 8, 8);
  return true;
}

std::string GuidToString(const GUID& g) {
  // The text takes 38 characters and a NUL. Digits are upper case throughout, so equal GUIDs give
  // equal table keys.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

GUID MakeGuid(const char* text) {
  GUID g{};
  if (!GuidFromString(text, g)) std::abort();
  return g;
}

// A BSTR points just past a 32-bit byte count; the text ends in a NUL that the count leaves out.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  // For 3 characters this is 4 + 4 * 2 = 12 bytes, and the stored count is 6.
  auto* block = static_cast<std::uint32_t*>(std::malloc(sizeof(std::uint32_t) + (length + 1) * sizeof(OLECHAR)));
  if (!block) return nullptr;
  block[0] = length * sizeof(OLECHAR);
  BSTR s = reinterpret_cast<BSTR>(block + 1);
  // Null text gives a zeroed string of that length for the caller to fill, as BstrFromAnsi does.
  if (text) std::memcpy(s, text, length * sizeof(OLECHAR));
  else std::memset(s, 0, length * sizeof(OLECHAR));
  s[length] = 0;
  return s;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  UINT n = 0;
  while (text[n]) ++n;
  return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR text) {
  // malloc returned the address of the count, so that is what free must get.
  if (text) std::free(reinterpret_cast<std::uint32_t*>(text) - 1);
}

UINT SysStringLen(BSTR text) { return text ? reinterpret_cast<std::uint32_t*>(text)[-1] / sizeof(OLECHAR) : 0; }

// Every ANSI code page keeps the first 128 characters where ASCII has them; EntryIDs and most names
// are such texts and need no conversion through the code page.
BSTR BstrFromAnsi(std::string_view text) {
  if (text.empty()) return SysAllocStringLen(nullptr, 0);
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    BSTR s = SysAllocStringLen(nullptr, static_cast<UINT>(text.size()));
    if (s) std::copy(text.begin(), text.end(), s);
    return s;
  }
  // The first call only measures. With an explicit length no NUL is counted; SysAllocStringLen
  // adds it.
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  BSTR s = SysAllocStringLen(nullptr, static_cast<UINT>(n));
  if (s && n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), s, n);
  return s;
}

std::string AnsiFromBstr(BSTR text) {
  UINT len = SysStringLen(text);
  if (!len) return {};
  if (std::all_of(text, text + len, [](OLECHAR c) { return c < 0x80; })) return std::string(text, text + len);
  int n = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(len), out.data(), n, nullptr, nullptr);
  return out;
}

// Releases nothing, so a VARIANT that owns something goes through VariantClear instead.
void VariantInit(VARIANT* v) {
  v->vt = VT_EMPTY;
  v->lVal = 0;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  // Only strings and interface pointers own anything. punkVal also reads a VT_DISPATCH pointer,
  // since IDispatch derives from IUnknown.
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  else if ((v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) && v->punkVal) v->punkVal->Release();
  VariantInit(v);
  return S_OK;
}

namespace {

thread_local int t_initCount = 0;

struct ClassTable {
  std::mutex mutex;
  std::map<const platform::Machine*, std::map<std::string, platform::com::ClassFactory>> byMachine;
};
ClassTable& Classes() {
  static ClassTable* table = new ClassTable;  // outlives every static object that may release
  return *table;
}

}  // namespace

// Nested calls return S_FALSE but still count, so each needs its own CoUninitialize.
HRESULT CoInitialize(void*) { return t_initCount++ ? S_FALSE : S_OK; }
HRESULT OleInitialize(void* reserved) { return CoInitialize(reserved); }
void CoUninitialize() {
  if (t_initCount > 0) --t_initCount;
}
void OleUninitialize() { CoUninitialize(); }

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!t_initCount) return CO_E_NOTINITIALIZED;
  if (!(context & CLSCTX_ALL)) return E_INVALIDARG;
  // Copied out under the lock and called after it is released, so a factory may itself create or
  // register classes without deadlocking on the mutex.
  platform::com::ClassFactory factory;
  {
    ClassTable& t = Classes();
    std::lock_guard lock(t.mutex);
    auto m = t.byMachine.find(&platform::Machine::Current());
    if (m != t.byMachine.end()) {
      auto c = m->second.find(GuidToString(clsid));
      if (c != m->second.end()) factory = c->second;
    }
  }
  // The shell's own classes are on every machine.
  if (!factory && IsEqualGUID(clsid, CLSID_ShellLink)) factory = platform::shell::CreateShellLink;
  if (!factory) return REGDB_E_CLASSNOTREG;
  // Checked after the lookup, so an unregistered class reports REGDB_E_CLASSNOTREG even when outer
  // is given.
  if (outer) return static_cast<HRESULT>(0x80040110);  // CLASS_E_NOAGGREGATION
  return factory(riid, object);
}

HRESULT OleRun(IUnknown* object) { return object ? S_OK : E_INVALIDARG; }

namespace platform::com {

// A second registration replaces the first, and one for CLSID_ShellLink takes precedence over the
// built-in class. Removing an absent class does nothing.
void RegisterClassObject(const Machine& machine, const CLSID& clsid, ClassFactory factory) {
  ClassTable& t = Classes();
  std::lock_guard lock(t.mutex);
  if (factory) {
    t.byMachine[&machine][GuidToString(clsid)] = std::move(factory);
  } else {
    auto m = t.byMachine.find(&machine);
    if (m != t.byMachine.end()) m->second.erase(GuidToString(clsid));
  }
}

}  // namespace platform::com
