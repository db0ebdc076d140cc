#include "mailbridge/item_transfer.h"

#include <algorithm>
#include <cmath>

namespace mailbridge {

namespace {

// The EntryID and time reads hold a reference of their own while they call; the class read, made
// once for every item moved, uses the caller's.
bool GetProperty(IDispatch* item, DISPID id, VARIANT& out, bool ownReference) {
  if (!item) return false;
  DISPPARAMS none{};
  VariantInit(&out);
  if (ownReference) item->AddRef();
  HRESULT hr = item->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &out, nullptr,
                            nullptr);
  if (ownReference) item->Release();
  return SUCCEEDED(hr);
}

// Takes the text; the client's EntryIDs are short and plain, and go into the id without a string
// of their own.
// Narrowed as read; true when no character was outside ASCII. A fixed count lets the compiler
// take many characters a step.
template <UINT N>
bool NarrowAscii(const OLECHAR* in, char* out) {
  unsigned seen = 0;
  for (UINT i = 0; i < N; ++i) {
    seen |= in[i];
    out[i] = static_cast<char>(in[i]);
  }
  return seen < 0x80;
}

IndexEntryId TakeEntryId(BSTR b) {
  IndexEntryId id;
  UINT len = SysStringLen(b);
  char narrow[32];
  constexpr UINT kClientIdLength = sizeof narrow;
  bool ascii = false;
  if (len == kClientIdLength) {
    ascii = NarrowAscii<kClientIdLength>(b, narrow);
  } else if (len < kClientIdLength) {
    unsigned seen = 0;
    for (UINT i = 0; i < len; ++i) {
      seen |= b[i];
      narrow[i] = static_cast<char>(b[i]);
    }
    ascii = seen < 0x80;
  }
  if (ascii) {
    id = std::string_view(narrow, len);
    SysFreeString(b);
    return id;
  }
  id = AnsiFromBstr(b);
  SysFreeString(b);
  return id;
}

// The typed EntryID read; a failed call raises as the typed members do.
IndexEntryId TypedEntryId(OutlookItemMembers& item) {
  BSTR b = nullptr;
  ComCheck(item.raw_get_EntryID(&b));
  return TakeEntryId(b);
}

ComPtr<OutlookItemMembers> Typed(IDispatch* item, const IID& iid) {
  ComPtr<OutlookItemMembers> typed;
  if (item && SUCCEEDED(item->QueryInterface(iid, reinterpret_cast<void**>(typed.Receive())))) return typed;
  return nullptr;
}

}  // namespace

const IID* ItemInterfaceForClass(long itemClass) {
  switch (itemClass) {
    case 26:
    case 53: return &outlook::IID__AppointmentItem;
    case 40: return &outlook::IID__ContactItem;
    case 42: return &outlook::IID__JournalItem;
    case 43: return &outlook::IID__MailItem;
    case 44: return &outlook::IID__NoteItem;
    case 45: return &outlook::IID__PostItem;
    case 48:
    case 49: return &outlook::IID__TaskItem;
    case 69: return &outlook::IID__DistListItem;
    default: return nullptr;
  }
}

long ReadItemClass(IDispatch* item, bool* ok) {
  VARIANT v;
  bool got = GetProperty(item, outlook::DISPID_Class, v, false);
  if (ok) *ok = got;
  long cls = got && v.vt == VT_I4 ? v.lVal : 0;
  VariantClear(&v);
  return cls;
}

IndexEntryId ReadItemEntryId(IDispatch* item) {
  VARIANT v;
  if (GetProperty(item, outlook::DISPID_EntryID, v, true) && v.vt == VT_BSTR) return TakeEntryId(v.bstrVal);
  VariantClear(&v);
  return IndexEntryId();
}

double ReadItemModified(IDispatch* item) {
  VARIANT v;
  double d = 0.0;
  if (GetProperty(item, outlook::DISPID_LastModificationTime, v, true) && v.vt == VT_DATE) d = v.date;
  VariantClear(&v);
  return d;
}

double OleDateOrder(double date) {
  if (date >= 0) return date;
  double whole = std::trunc(date);
  return whole + (whole - date);
}

ComPtr<IDispatch> CopyStoreItem(IDispatch* item, MAPIFolder* destination, CSyncIndexFile* file, CMailIndex* index,
                                std::optional<double> lower, std::optional<double> upper) {
  bool ok = false;
  long cls = ReadItemClass(item, &ok);
  if (!ok) return nullptr;
  const IID* iid = ItemInterfaceForClass(cls);
  if (!iid) return nullptr;
  try {
    ComPtr<OutlookItemMembers> source = Typed(item, *iid);
    if (!source) return nullptr;
    IndexEntryId sourceId = TypedEntryId(*source.get());
    double sourceTime = source->GetLastModificationTime();
    if (lower && upper) {
      double t = OleDateOrder(sourceTime);
      if (!(OleDateOrder(*lower) <= t && OleDateOrder(*upper) >= t)) return nullptr;
    }
    ComPtr<IDispatch> copyDisp = source->Copy();
    ComPtr<OutlookItemMembers> copy = Typed(copyDisp.get(), *iid);
    if (!copy) return nullptr;
    ComPtr<IDispatch> moved = copy->Move(destination);
    copy->raw_Delete();  // the reference from before the move; its failure is ignored
    ComPtr<OutlookItemMembers> movedTyped = Typed(moved.get(), *iid);
    if (!movedTyped) return moved;
    IndexEntryId copyId = TypedEntryId(*movedTyped.get());
    double copyTime = movedTyped->GetLastModificationTime();
    if (file) {
      file->AppendIndexRecord(sourceId.c_str(), copyId.c_str(), sourceTime, copyTime);
    } else if (index) {
      if (MAIL_INDEX_RECORD* r = index->Lookup(sourceId)) {
        r->pcEntryId = copyId;
        r->pcModified = copyTime;
        r->usbModified = sourceTime;
      } else {
        index->Add(copyId.c_str(), sourceId.c_str(), copyTime, sourceTime);
      }
    }
    return moved;
  } catch (const _com_error&) {
    return nullptr;
  }
}

int DeleteStoreItem(ItemList& list, IDispatch* item) {
  if (!item) return 0;
  // The same reference is found without asking every element for its identity; only an item
  // that another reference stands for in the list needs the identity walk.
  auto found = std::find_if(list.begin(), list.end(), [&](const ComPtr<IDispatch>& e) { return e.get() == item; });
  if (found == list.end()) {
    ComPtr<IUnknown> identity = ComPtr<IDispatch>(item).As<IUnknown>(IID_IUnknown);
    if (identity)
      found = std::find_if(list.begin(), list.end(), [&](const ComPtr<IDispatch>& e) {
        return e.As<IUnknown>(IID_IUnknown).get() == identity.get();
      });
  }
  if (found == list.end()) return 0;
  ComPtr<IDispatch> keep(item);
  list.erase(found);
  bool ok = false;
  long cls = ReadItemClass(item, &ok);
  if (!ok) return 0;
  if (const IID* iid = ItemInterfaceForClass(cls)) {
    try {
      if (ComPtr<OutlookItemMembers> typed = Typed(item, *iid)) typed->Delete();
    } catch (const _com_error&) {
    }
  }
  return 1;
}

}  // namespace mailbridge
