// The mail client's object model as its automation clients see it: the class id of the
// application, the interfaces and their ids, and wrappers that raise _com_error on failure.
#pragma once

#include <string>

#include "platform/com/com.h"

// Lets a client walk from the application to a namespace, its folders and their items, then read,
// copy, move or delete those items. The raw_ calls are pure virtual: they return an HRESULT and
// hand results back through out pointers. Inline wrappers over them check the HRESULT first and
// then return a plain value or an owning ComPtr, so errors travel as exceptions. The interfaces
// hold no state. The order of the virtual declarations is the vtable layout, so reordering or
// inserting one breaks callers and implementers that are not rebuilt together.
struct _Folders;
struct _Items;
struct MAPIFolder;
struct _NameSpace;

namespace outlook {
// All these ids share one tail and differ only in the first field; this one reads
// {0006F03A-0000-0000-C000-000000000046} as text. A class id selects what to create, while the
// IID_ values are what QueryInterface compares.
inline constexpr GUID CLSID_Application{0x0006F03A, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID__Application{0x00063001, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID__NameSpace{0x00063002, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID__Folders{0x00063040, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_MAPIFolder{0x00063006, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID__Items{0x00063041, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID__AppointmentItem{0x00063033, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID__ContactItem{0x00063021, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID__JournalItem{0x00063022, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID__MailItem{0x00063034, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID__NoteItem{0x00063025, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID__PostItem{0x00063024, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID__TaskItem{0x00063035, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID__DistListItem{0x00063081, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Dispatch ids of the properties every item answers through IDispatch.
inline constexpr DISPID DISPID_Class = 0xF00A;
// This and the modification time can also be read through a typed item interface; the dispatch id
// serves callers that hold only an IDispatch, such as for an item with MailItem::withoutInterface
// set.
inline constexpr DISPID DISPID_EntryID = 0xF01E;
inline constexpr DISPID DISPID_LastModificationTime = 0x3008;

// Takes over a BSTR and gives its narrow text.
inline std::string TakeBstr(BSTR b) {
  std::string s = AnsiFromBstr(b);
  // The text has been copied into the std::string by now, so the caller must not use or free the
  // BSTR afterwards.
  SysFreeString(b);
  return s;
}
}  // namespace outlook

struct __attribute__((visibility("default"))) _Application : IDispatch {
  virtual HRESULT raw_GetNamespace(BSTR type, _NameSpace** ns) = 0;
  ComPtr<_NameSpace> GetNamespace(const std::string& type) {
    BSTR b = BstrFromAnsi(type);
    _NameSpace* ns = nullptr;
    HRESULT hr = raw_GetNamespace(b, &ns);
    // Freed before ComCheck, because ComCheck throws on a failed HRESULT and the string would then
    // leak.
    SysFreeString(b);
    ComCheck(hr);
    // Adopt takes over the reference the raw call handed out; adding another here would keep the
    // object alive for good.
    return ComPtr<_NameSpace>::Adopt(ns);
  }

 protected:
  // Protected and not virtual: nobody can delete through an interface pointer, so lifetime stays
  // with AddRef and Release.
  ~_Application() = default;
};

struct __attribute__((visibility("default"))) _Folders : IDispatch {
  // The call takes no position, so the place in the walk belongs to the object: keep one _Folders
  // pointer for a whole loop.
  virtual HRESULT raw_GetFirst(MAPIFolder** f) = 0;
  virtual HRESULT raw_GetNext(MAPIFolder** f) = 0;
  virtual HRESULT raw_GetLast(MAPIFolder** f) = 0;
  virtual HRESULT raw_GetPrevious(MAPIFolder** f) = 0;
  // type: the folder's default item kind, or a VT_ERROR variant (DISP_E_PARAMNOTFOUND) when left out.
  virtual HRESULT raw_Add(BSTR name, VARIANT type, MAPIFolder** f) = 0;
  ComPtr<MAPIFolder> GetFirst() { return Get(&_Folders::raw_GetFirst); }
  ComPtr<MAPIFolder> GetNext() { return Get(&_Folders::raw_GetNext); }
  ComPtr<MAPIFolder> GetLast() { return Get(&_Folders::raw_GetLast); }
  ComPtr<MAPIFolder> GetPrevious() { return Get(&_Folders::raw_GetPrevious); }
  ComPtr<MAPIFolder> Add(const std::string& name, const VARIANT& type) {
    BSTR b = BstrFromAnsi(name);
    MAPIFolder* f = nullptr;
    // The variant goes by value but stays the caller's to clear; only the name made here is freed
    // below.
    HRESULT hr = raw_Add(b, type, &f);
    SysFreeString(b);
    ComCheck(hr);
    return ComPtr<MAPIFolder>::Adopt(f);
  }

 protected:
  ~_Folders() = default;

 private:
  // The member pointer names a virtual function, so the call still reaches the implementing
  // class's override.
  ComPtr<MAPIFolder> Get(HRESULT (_Folders::*m)(MAPIFolder**)) {
    // Starts null so that a call that succeeds without setting it gives an empty ComPtr, not a
    // stray pointer.
    MAPIFolder* f = nullptr;
    ComCheck((this->*m)(&f));
    return ComPtr<MAPIFolder>::Adopt(f);
  }
};

struct __attribute__((visibility("default"))) _Items : IDispatch {
  virtual HRESULT raw_GetFirst(IDispatch** item) = 0;
  virtual HRESULT raw_GetNext(IDispatch** item) = 0;
  // Has no throwing wrapper, so a caller must check the HRESULT before using the count.
  virtual HRESULT raw_get_Count(LONG* count) = 0;
  ComPtr<IDispatch> GetFirst() {
    IDispatch* d = nullptr;
    ComCheck(raw_GetFirst(&d));
    return ComPtr<IDispatch>::Adopt(d);
  }
  ComPtr<IDispatch> GetNext() {
    IDispatch* d = nullptr;
    ComCheck(raw_GetNext(&d));
    return ComPtr<IDispatch>::Adopt(d);
  }

 protected:
  ~_Items() = default;
};

struct __attribute__((visibility("default"))) MAPIFolder : IDispatch {
  virtual HRESULT raw_get_Name(BSTR* name) = 0;
  virtual HRESULT raw_get_Folders(_Folders** folders) = 0;
  virtual HRESULT raw_get_Items(_Items** items) = 0;
  virtual HRESULT raw_get_Parent(IDispatch** parent) = 0;
  virtual HRESULT raw_get_DefaultItemType(LONG* type) = 0;
  std::string GetName() {
    BSTR b = nullptr;
    ComCheck(raw_get_Name(&b));
    return outlook::TakeBstr(b);
  }
  ComPtr<_Folders> GetFolders() {
    _Folders* f = nullptr;
    ComCheck(raw_get_Folders(&f));
    return ComPtr<_Folders>::Adopt(f);
  }
  ComPtr<_Items> GetItems() {
    _Items* i = nullptr;
    ComCheck(raw_get_Items(&i));
    return ComPtr<_Items>::Adopt(i);
  }
  // The result is typed only as IDispatch; a caller that needs a folder has to query for
  // IID_MAPIFolder.
  ComPtr<IDispatch> GetParent() {
    IDispatch* d = nullptr;
    ComCheck(raw_get_Parent(&d));
    return ComPtr<IDispatch>::Adopt(d);
  }

 protected:
  ~MAPIFolder() = default;
};

struct __attribute__((visibility("default"))) _NameSpace : IDispatch {
  virtual HRESULT raw_get_Folders(_Folders** folders) = 0;
  virtual HRESULT raw_GetDefaultFolder(LONG kind, MAPIFolder** folder) = 0;
  virtual HRESULT raw_AddStore(VARIANT store) = 0;
  virtual HRESULT raw_RemoveStore(MAPIFolder* folder) = 0;
  ComPtr<_Folders> GetFolders() {
    _Folders* f = nullptr;
    ComCheck(raw_get_Folders(&f));
    return ComPtr<_Folders>::Adopt(f);
  }
  // The kind matches a seed folder's "default" number: with the example in mail_store.h, 6 gives
  // the Inbox.
  ComPtr<MAPIFolder> GetDefaultFolder(LONG kind) {
    MAPIFolder* f = nullptr;
    ComCheck(raw_GetDefaultFolder(kind, &f));
    return ComPtr<MAPIFolder>::Adopt(f);
  }
  void AddStore(const std::string& path) {
    VARIANT v;
    // The tag must agree with the member set next, since VariantClear reads it to decide what to
    // free.
    v.vt = VT_BSTR;
    v.bstrVal = BstrFromAnsi(path);
    HRESULT hr = raw_AddStore(v);
    // Frees the BSTR held by the variant, again ahead of the check that may throw.
    VariantClear(&v);
    ComCheck(hr);
  }
  // The folder is only lent: the caller's reference remains and still has to be released.
  void RemoveStore(MAPIFolder* folder) { ComCheck(raw_RemoveStore(folder)); }

 protected:
  ~_NameSpace() = default;
};

// The members the item kinds share; each kind is its own interface with its own id.
struct __attribute__((visibility("default"))) OutlookItemMembers : IDispatch {
  virtual HRESULT raw_get_EntryID(BSTR* id) = 0;
  virtual HRESULT raw_get_LastModificationTime(DATE* time) = 0;
  virtual HRESULT raw_Copy(IDispatch** copy) = 0;
  virtual HRESULT raw_Move(MAPIFolder* destination, IDispatch** moved) = 0;
  virtual HRESULT raw_Delete() = 0;
  std::string GetEntryID() {
    BSTR b = nullptr;
    ComCheck(raw_get_EntryID(&b));
    return outlook::TakeBstr(b);
  }
  DATE GetLastModificationTime() {
    DATE d = 0;
    ComCheck(raw_get_LastModificationTime(&d));
    return d;
  }
  ComPtr<IDispatch> Copy() {
    IDispatch* d = nullptr;
    ComCheck(raw_Copy(&d));
    return ComPtr<IDispatch>::Adopt(d);
  }
  // Carry on with the returned object: a move makes references taken earlier stale (see
  // MailItem::moves), and an EntryID read before it no longer names the item.
  ComPtr<IDispatch> Move(MAPIFolder* destination) {
    IDispatch* d = nullptr;
    ComCheck(raw_Move(destination, &d));
    return ComPtr<IDispatch>::Adopt(d);
  }
  void Delete() { ComCheck(raw_Delete()); }

 protected:
  ~OutlookItemMembers() = default;
};

// The kinds add no virtual functions, so their vtables are laid out alike and only the type and
// interface id tell them apart. A member added to OutlookItemMembers reaches all of them.
#define QV_OUTLOOK_ITEM_INTERFACE(Name)                                     \
  struct __attribute__((visibility("default"))) Name : OutlookItemMembers { \
   protected:                                                               \
    ~Name() = default;                                                      \
  }
QV_OUTLOOK_ITEM_INTERFACE(_AppointmentItem);
QV_OUTLOOK_ITEM_INTERFACE(_ContactItem);
QV_OUTLOOK_ITEM_INTERFACE(_JournalItem);
QV_OUTLOOK_ITEM_INTERFACE(_MailItem);
QV_OUTLOOK_ITEM_INTERFACE(_NoteItem);
QV_OUTLOOK_ITEM_INTERFACE(_PostItem);
QV_OUTLOOK_ITEM_INTERFACE(_TaskItem);
QV_OUTLOOK_ITEM_INTERFACE(_DistListItem);
#undef QV_OUTLOOK_ITEM_INTERFACE
