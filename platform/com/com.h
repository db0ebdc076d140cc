// The COM basics that programs use to reach automation servers: IUnknown, IDispatch, VARIANT, BSTR,
// class and interface ids, CoCreateInstance and OleRun. Servers register their class factories with
// a machine; a failing call raised by a wrapper is a _com_error that the caller catches.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "platform/win/win_types.h"

namespace platform {
class Machine;
}

using HRESULT = LONG;
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using DISPID = LONG;
using DATE = double;
using VARTYPE = unsigned short;
using VARIANT_BOOL = short;
using OLECHAR = char16_t;
using BSTR = OLECHAR*;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = static_cast<HRESULT>(0x80080005);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);
inline constexpr HRESULT MAPI_E_NOT_FOUND = static_cast<HRESULT>(0x8004010F);

inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER |
                                    CLSCTX_REMOTE_SERVER;

inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x400;

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_UNKNOWN = 13,
  VT_INT = 22,
};

struct IDispatch;
struct IUnknown;

struct VARIANT {
  VARTYPE vt = VT_EMPTY;
  union {
    LONG lVal;
    INT intVal;
    SHORT iVal;
    DATE date;
    BSTR bstrVal;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    IUnknown* punkVal;
    IDispatch* pdispVal;
  };
  VARIANT() : lVal(0) {}
};
using VARIANTARG = VARIANT;

struct DISPPARAMS {
  VARIANTARG* rgvarg = nullptr;
  DISPID* rgdispidNamedArgs = nullptr;
  UINT cArgs = 0;
  UINT cNamedArgs = 0;
};
struct EXCEPINFO {
  WORD wCode = 0;
  BSTR bstrSource = nullptr;
  BSTR bstrDescription = nullptr;
  HRESULT scode = 0;
};

inline bool IsEqualGUID(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::equal(std::begin(a.Data4), std::end(a.Data4), std::begin(b.Data4));
}
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional); false when the text is no GUID.
bool GuidFromString(const std::string& text, GUID& out);
std::string GuidToString(const GUID& g);
// For constants written as text; a malformed text is a programming error (aborts).
GUID MakeGuid(const char* text);

struct __attribute__((visibility("default"))) IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};
inline constexpr GUID IID_NULL{};
inline constexpr GUID IID_IUnknown{0x00000000, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IDispatch{0x00020400, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct __attribute__((visibility("default"))) IDispatch : IUnknown {
  // Only Invoke is used by late binding here; GetIDsOfNames and type information are not offered.
  virtual HRESULT Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excepInfo, UINT* argErr) = 0;

 protected:
  ~IDispatch() = default;
};

// BSTR: UTF-16 text with its length kept before the characters; null is the empty text.
BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
// Narrow text in the machine's ANSI code page <-> BSTR.
BSTR BstrFromAnsi(std::string_view text);
std::string AnsiFromBstr(BSTR text);

void VariantInit(VARIANT* v);
HRESULT VariantClear(VARIANT* v);

// The thread's COM: the host initialises it; CoCreateInstance on a thread that has not gives
// CO_E_NOTINITIALIZED.
HRESULT CoInitialize(void* reserved);
HRESULT OleInitialize(void* reserved);
void CoUninitialize();
void OleUninitialize();
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object);
HRESULT OleRun(IUnknown* object);

namespace platform::com {
// Makes an object of a registered class and answers `riid` on it.
using ClassFactory = std::function<HRESULT(REFIID riid, void** object)>;
// Registers (or with an empty factory, removes) a class on a machine.
void RegisterClassObject(const Machine& machine, const CLSID& clsid, ClassFactory factory);
}  // namespace platform::com

// A COM error as the wrappers raise it.
class __attribute__((visibility("default"))) _com_error {
 public:
  explicit _com_error(HRESULT hr) : hr_(hr) {}
  virtual ~_com_error();
  HRESULT Error() const { return hr_; }

 private:
  HRESULT hr_;
};
[[noreturn]] void _com_issue_error(HRESULT hr);
inline void ComCheck(HRESULT hr) {
  if (FAILED(hr)) _com_issue_error(hr);
}

// Holds one reference; Attach takes one over, Detach hands it on.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Adds a reference of its own.
  explicit ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { Reset(); }
  static ComPtr Adopt(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  void Reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  T* Detach() { return std::exchange(p_, nullptr); }
  T** Receive() {
    Reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // QueryInterface; null when the object does not give the interface.
  template <typename U>
  ComPtr<U> As(REFIID riid) const {
    ComPtr<U> out;
    if (p_ && FAILED(p_->QueryInterface(riid, reinterpret_cast<void**>(out.Receive())))) out.Reset();
    return out;
  }

 private:
  T* p_ = nullptr;
};
