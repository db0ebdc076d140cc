// The stand-in's automation objects over the stores of mail_store.h.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <new>
#include <typeinfo>
#include <utility>

#include "platform/machine/machine.h"
#include "platform/mailclient/kept_blocks.h"
#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/outlook.h"

namespace platform::mailclient {

namespace {

using ClientPtr = std::shared_ptr<MailClient>;
using Lock = std::lock_guard<std::recursive_mutex>;

// Holds the reference count for every interface an object implements, since one pair of AddRef and
// Release overrides those of all Faces. An object deletes itself at zero, so it must be made with
// new.
template <typename... Faces>
class RefCounted : public Faces... {
 public:
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (!n) {
      // Runs while the derived object is still whole; called from this class's destructor it would
      // no longer reach an override.
      Final();
      delete this;
    }
    return n;
  }

 protected:
  virtual ~RefCounted() = default;
  virtual void Final() {}
  // The interface argument is reserved: anything but IID_NULL is refused, as automation servers do.
  static HRESULT NoMembers(DISPID, REFIID riid) {
    return riid == IID_NULL ? DISP_E_MEMBERNOTFOUND : DISP_E_UNKNOWNINTERFACE;
  }

 private:
  // The first reference belongs to the code that called new, so a new object is handed out without
  // AddRef.
  std::atomic<ULONG> refs_{1};
};

// An object's hold on its client: the client saves once the last of its objects is gone.
class ClientRef {
 public:
  ClientRef(ClientPtr c) : c_(std::move(c)) { c_->Hold(); }  // NOLINT: taken where a ClientPtr is given
  ~ClientRef() { c_->Let(); }
  ClientRef(const ClientRef&) = delete;
  ClientRef& operator=(const ClientRef&) = delete;
  MailClient* operator->() const { return c_.get(); }
  operator const ClientPtr&() const { return c_; }  // NOLINT

 private:
  ClientPtr c_;
};

template <typename I, typename T>
HRESULT Hand(T* self, void** out) {
  *out = static_cast<I*>(self);
  self->AddRef();
  return S_OK;
}

class FolderObject;
class NameSpaceObject;


HRESULT NewFolder(const ClientPtr& c, std::shared_ptr<MailFolder> f, MAPIFolder** out);

// One class serves the item kinds by implementing all their interfaces; QueryInterface then offers
// the typed one that fits the item's class. The object refers to the store's item and remembers
// its move count, by which it knows when it has gone stale.
class ItemObject final : public RefCounted<_AppointmentItem, _ContactItem, _JournalItem, _MailItem, _NoteItem,
                                           _PostItem, _TaskItem, _DistListItem> {
 public:
  ItemObject(ClientPtr c, std::shared_ptr<MailItem> item)
      : c_(std::move(c)), item_(std::move(item)), moves_(item_->moves) {}
  static void* operator new(size_t size) {
    return size == sizeof(ItemObject) ? KeptBlocks<sizeof(ItemObject)>::Take() : ::operator new(size);
  }
  static void operator delete(void* p, size_t size) {
    if (size == sizeof(ItemObject)) KeptBlocks<sizeof(ItemObject)>::Give(p);
    else ::operator delete(p, size);
  }

  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The same face answers for IUnknown whatever the class, since COM compares IUnknown pointers
    // to tell whether two references are one object.
    if (riid == IID_IUnknown || riid == IID_IDispatch) return Hand<_MailItem>(this, out);
    int cls = item_->itemClass;
    // An item of class 26 or 53 flagged withoutInterface refuses its typed interface; its class,
    // EntryID and modification time can still be read through Invoke.
    if ((cls == 26 || cls == 53) && riid == outlook::IID__AppointmentItem && !item_->withoutInterface)
      return Hand<_AppointmentItem>(this, out);
    if (cls == 40 && riid == outlook::IID__ContactItem) return Hand<_ContactItem>(this, out);
    if (cls == 42 && riid == outlook::IID__JournalItem) return Hand<_JournalItem>(this, out);
    if (cls == 43 && riid == outlook::IID__MailItem) return Hand<_MailItem>(this, out);
    if (cls == 44 && riid == outlook::IID__NoteItem) return Hand<_NoteItem>(this, out);
    if (cls == 45 && riid == outlook::IID__PostItem) return Hand<_PostItem>(this, out);
    if ((cls == 48 || cls == 49) && riid == outlook::IID__TaskItem) return Hand<_TaskItem>(this, out);
    if (cls == 69 && riid == outlook::IID__DistListItem) return Hand<_DistListItem>(this, out);
    return E_NOINTERFACE;
  }

  // Late-bound access for callers without a typed interface. It reads three properties and refuses
  // calls that lack the property-get flag or a place for the result.
  HRESULT Invoke(DISPID member, REFIID riid, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    Lock lock(c_->mutex());
    if (HRESULT hr = Usable(); FAILED(hr)) return hr;
    if (!(flags & DISPATCH_PROPERTYGET) || !result) return DISP_E_MEMBERNOTFOUND;
    VariantInit(result);
    switch (member) {
      case outlook::DISPID_Class:
        result->vt = VT_I4;
        result->lVal = item_->itemClass;
        return S_OK;
      case outlook::DISPID_EntryID:
        result->vt = VT_BSTR;
        result->bstrVal = BstrFromAnsi(item_->entryId);
        return S_OK;
      case outlook::DISPID_LastModificationTime:
        result->vt = VT_DATE;
        result->date = item_->modified;
        return S_OK;
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

  HRESULT raw_get_EntryID(BSTR* id) override {
    Lock lock(c_->mutex());
    if (HRESULT hr = Usable(); FAILED(hr)) return hr;
    *id = BstrFromAnsi(item_->entryId);
    return S_OK;
  }
  HRESULT raw_get_LastModificationTime(DATE* time) override {
    Lock lock(c_->mutex());
    if (HRESULT hr = Usable(); FAILED(hr)) return hr;
    *time = item_->modified;
    return S_OK;
  }
  // The copy lands in the item's own folder, modified now.
  HRESULT raw_Copy(IDispatch** copy) override {
    Lock lock(c_->mutex());
    if (HRESULT hr = Usable(); FAILED(hr)) return hr;
    MailFolder& f = *item_->folder;
    auto n = f.store->AddItem(f, item_->itemClass, NowOleDate(), item_->subject, item_->withoutInterface);
    c_->Commit();
    *copy = static_cast<_MailItem*>(new ItemObject(c_, std::move(n)));
    return S_OK;
  }
  // The item keeps its data and takes the destination folder and an EntryID of its store; the
  // reference moved through goes stale and a new one is handed out.
  HRESULT raw_Move(MAPIFolder* destination, IDispatch** moved) override;
  HRESULT raw_Delete() override {
    Lock lock(c_->mutex());
    if (HRESULT hr = Usable(); FAILED(hr)) return hr;
    // The store lets go of the item here, but this object's shared pointer keeps it alive, so
    // later calls can still examine it in Usable.
    item_->folder->store->RemoveItem(*item_);
    c_->Commit();
    return S_OK;
  }

  const std::shared_ptr<MailItem>& item() const { return item_; }

 private:
  // Called with the client's mutex held, before the item is used. An item with no folder, or moved
  // since this object was made, is reported as not found. The itemError fault makes items with
  // exactly that subject fail; an empty setting is off, so items without a subject are not hit.
  HRESULT Usable() const {
    if (!item_->folder || item_->moves != moves_) return MAPI_E_NOT_FOUND;
    if (!c_->faults().itemError.empty() && item_->subject == c_->faults().itemError) return E_FAIL;
    return S_OK;
  }

  ClientRef c_;
  std::shared_ptr<MailItem> item_;
  // Copied from the item when the object is made. If it is 0 and a move raises the item's count to
  // 1, this object is stale, while the one raw_Move hands out starts at 1. It is declared after
  // item_, from which it is initialised.
  std::uint32_t moves_;
};

// Walks a copy of the folder's item list. With A, B and C in the folder, deleting A after
// raw_GetFirst leaves B at position 1, so raw_GetNext returns B; on a live list B would have slid
// to 0 and been skipped.
class ItemsObject final : public RefCounted<_Items> {
 public:
  // Copies the list without locking, so the caller holds the mutex, as raw_get_Items does.
  ItemsObject(ClientPtr c, std::shared_ptr<MailFolder> folder)
      : c_(std::move(c)), folder_(std::move(folder)), items_(folder_->items) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == outlook::IID__Items) return Hand<_Items>(this, out);
    return E_NOINTERFACE;
  }
  HRESULT Invoke(DISPID m, REFIID riid, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return NoMembers(m, riid);
  }
  HRESULT raw_GetFirst(IDispatch** item) override {
    pos_ = 0;
    return At(item);
  }
  HRESULT raw_GetNext(IDispatch** item) override {
    ++pos_;
    return At(item);
  }
  HRESULT raw_get_Count(LONG* count) override {
    *count = static_cast<LONG>(items_.size());
    return S_OK;
  }

 private:
  // Items moved away or deleted since the snapshot are passed over.
  HRESULT At(IDispatch** item) {
    Lock lock(c_->mutex());
    while (pos_ < items_.size() && items_[pos_]->folder != folder_.get()) ++pos_;
    *item = pos_ < items_.size() ? static_cast<_MailItem*>(new ItemObject(c_, items_[pos_])) : nullptr;
    // The end of the list is a success with a null item.
    return S_OK;
  }
  ClientRef c_;
  std::shared_ptr<MailFolder> folder_;
  std::vector<std::shared_ptr<MailItem>> items_;
  size_t pos_ = 0;
};

// A folder collection: a folder's sub-folders, or with no parent the roots of the namespace's stores.
class FoldersObject final : public RefCounted<_Folders> {
 public:
  FoldersObject(ClientPtr c, std::shared_ptr<MailFolder> parent) : c_(std::move(c)), parent_(std::move(parent)) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == outlook::IID__Folders)
      return Hand<_Folders>(this, out);
    return E_NOINTERFACE;
  }
  HRESULT Invoke(DISPID m, REFIID riid, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return NoMembers(m, riid);
  }
  HRESULT raw_GetFirst(MAPIFolder** f) override { return At(0, f); }
  HRESULT raw_GetNext(MAPIFolder** f) override { return At(pos_ + 1, f); }
  HRESULT raw_GetLast(MAPIFolder** f) override {
    Lock lock(c_->mutex());
    size_t count = parent_ ? parent_->folders.size() : 1 + c_->attached().size();
    // At takes the mutex again, which works because it is recursive. An empty list gives index -1
    // and so a null folder with S_OK.
    return At(static_cast<std::ptrdiff_t>(count) - 1, f);
  }
  HRESULT raw_GetPrevious(MAPIFolder** f) override { return At(pos_ - 1, f); }
  HRESULT raw_Add(BSTR name, VARIANT type, MAPIFolder** f) override {
    Lock lock(c_->mutex());
    *f = nullptr;
    if (!parent_) return E_FAIL;
    std::string n = AnsiFromBstr(name);
    if (n.empty()) return E_INVALIDARG;
    for (auto& sub : parent_->folders)
      if (sub->name == n) return E_FAIL;  // a folder of that name exists
    // -1 means that no type was given, and is handed to AddFolder as it is. COM passes an omitted
    // optional argument as VT_ERROR, so that is accepted like VT_EMPTY.
    int t = -1;
    if (type.vt == VT_INT || type.vt == VT_I4) t = type.lVal;
    else if (type.vt != VT_ERROR && type.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
    auto made = parent_->store->AddFolder(*parent_, n, t);
    c_->Commit();
    return NewFolder(c_, std::move(made), f);
  }

 private:
  std::vector<std::shared_ptr<MailFolder>> List() const {
    if (parent_) return parent_->folders;
    // The user's own store comes first, then the attached ones in their order.
    std::vector<std::shared_ptr<MailFolder>> roots{c_->user().root};
    for (auto& s : c_->attached()) roots.push_back(s->root);
    return roots;
  }
  // A folder's sub-folders are read in place: a search by name steps through them one call at a
  // time, and a copy of the list for each step would cost the whole list every step.
  HRESULT At(std::ptrdiff_t i, MAPIFolder** f) {
    Lock lock(c_->mutex());
    // The position is stored even when it is out of range: stepping back from 0 leaves -1, and the
    // next raw_GetNext asks for 0 again.
    pos_ = i;
    *f = nullptr;
    if (parent_) {
      if (i < 0 || i >= static_cast<std::ptrdiff_t>(parent_->folders.size())) return S_OK;
      return NewFolder(c_, parent_->folders[static_cast<size_t>(i)], f);
    }
    auto list = List();
    if (i < 0 || i >= static_cast<std::ptrdiff_t>(list.size())) return S_OK;
    return NewFolder(c_, list[static_cast<size_t>(i)], f);
  }
  ClientRef c_;
  std::shared_ptr<MailFolder> parent_;
  std::ptrdiff_t pos_ = 0;
};

class NameSpaceObject final : public RefCounted<_NameSpace> {
 public:
  explicit NameSpaceObject(ClientPtr c) : c_(std::move(c)) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == outlook::IID__NameSpace)
      return Hand<_NameSpace>(this, out);
    return E_NOINTERFACE;
  }
  HRESULT Invoke(DISPID m, REFIID riid, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return NoMembers(m, riid);
  }
  HRESULT raw_get_Folders(_Folders** folders) override {
    *folders = new FoldersObject(c_, nullptr);
    return S_OK;
  }
  HRESULT raw_GetDefaultFolder(LONG kind, MAPIFolder** f) override {
    Lock lock(c_->mutex());
    *f = nullptr;
    // A kind outside this list is a bad argument; one in the list that the user's store has no
    // folder for is not found.
    static constexpr int kKinds[] = {3, 4, 5, 6, 9, 10, 11, 12, 13, 16};
    if (std::find(std::begin(kKinds), std::end(kKinds), kind) == std::end(kKinds)) return E_INVALIDARG;
    auto it = c_->user().defaults.find(kind);
    // The table holds weak pointers, so a default folder that has since been destroyed also counts
    // as missing.
    std::shared_ptr<MailFolder> folder = it == c_->user().defaults.end() ? nullptr : it->second.lock();
    if (!folder) return MAPI_E_NOT_FOUND;
    return NewFolder(c_, folder, f);
  }
  HRESULT raw_AddStore(VARIANT store) override {
    if (store.vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
    return c_->Attach(AnsiFromBstr(store.bstrVal));
  }
  HRESULT raw_RemoveStore(MAPIFolder* folder) override;

 private:
  ClientRef c_;
};

class FolderObject final : public RefCounted<MAPIFolder> {
 public:
  FolderObject(ClientPtr c, std::shared_ptr<MailFolder> f) : c_(std::move(c)), f_(std::move(f)) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == outlook::IID_MAPIFolder)
      return Hand<MAPIFolder>(this, out);
    return E_NOINTERFACE;
  }
  HRESULT Invoke(DISPID m, REFIID riid, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return NoMembers(m, riid);
  }
  HRESULT raw_get_Name(BSTR* name) override {
    Lock lock(c_->mutex());
    *name = BstrFromAnsi(f_->name);
    return S_OK;
  }
  HRESULT raw_get_Folders(_Folders** folders) override {
    *folders = new FoldersObject(c_, f_);
    return S_OK;
  }
  HRESULT raw_get_Items(_Items** items) override {
    Lock lock(c_->mutex());
    *items = new ItemsObject(c_, f_);
    return S_OK;
  }
  // A store's root answers the namespace as its parent.
  HRESULT raw_get_Parent(IDispatch** parent) override {
    Lock lock(c_->mutex());
    if (!f_->parent) {
      *parent = new NameSpaceObject(c_);
      return S_OK;
    }
    // The parent is known only by a plain pointer, but a FolderObject needs the shared one, so it
    // is looked up in a list that holds it: the grandparent's folders or, if the parent is itself
    // a root, a list made of the store's root.
    MAPIFolder* p = nullptr;
    for (auto& sib : f_->parent->parent ? f_->parent->parent->folders
                                        : std::vector<std::shared_ptr<MailFolder>>{f_->parent->store->root})
      if (sib.get() == f_->parent) NewFolder(c_, sib, &p);
    *parent = p;
    return p ? S_OK : E_FAIL;
  }
  HRESULT raw_get_DefaultItemType(LONG* type) override {
    *type = f_->type < 0 ? 0 : f_->type;
    return S_OK;
  }
  const std::shared_ptr<MailFolder>& folder() const { return f_; }

 private:
  ClientRef c_;
  std::shared_ptr<MailFolder> f_;
};

// Makes a new object on each call, so two calls for one folder give different COM objects. The
// caller owns the one reference.
HRESULT NewFolder(const ClientPtr& c, std::shared_ptr<MailFolder> f, MAPIFolder** out) {
  *out = new FolderObject(c, std::move(f));
  return S_OK;
}

// Only our own folder objects are accepted where a folder is passed in. The class has no derived
// classes, so its exact type tells it, without a search of the class tree for every item moved.
FolderObject* OwnFolder(MAPIFolder* f) {
  if (!f || typeid(*f) != typeid(FolderObject)) return nullptr;
  return static_cast<FolderObject*>(f);
}

// The checks come before the item is taken, so a refused move changes nothing. Then the item
// leaves its store, its move count goes up, it enters the destination and the client commits.
HRESULT ItemObject::raw_Move(MAPIFolder* destination, IDispatch** moved) {
  Lock lock(c_->mutex());
  *moved = nullptr;
  if (HRESULT hr = Usable(); FAILED(hr)) return hr;
  FolderObject* dest = OwnFolder(destination);
  if (!dest) return E_INVALIDARG;
  MailFolder& to = *dest->folder();
  // The source folder's reference goes over to the destination folder.
  std::shared_ptr<MailItem> held = item_->folder->store->TakeItem(*item_);
  // Makes stale this object and any other opened on the item before; the ItemObject made below
  // reads the new count.
  ++item_->moves;
  to.store->MoveItemIn(to, held ? std::move(held) : item_);
  c_->Commit(to.store);
  *moved = static_cast<_MailItem*>(new ItemObject(c_, item_));
  return S_OK;
}

HRESULT NameSpaceObject::raw_RemoveStore(MAPIFolder* folder) {
  FolderObject* f = OwnFolder(folder);
  if (!f) return E_INVALIDARG;
  return c_->Detach(f->folder().get());
}

// The object a program starts from; the namespace, folders and items are reached through it. Each
// object has its own ClientRef, so those can outlive this one.
class ApplicationObject final : public RefCounted<_Application> {
 public:
  explicit ApplicationObject(ClientPtr c) : c_(std::move(c)) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == outlook::IID__Application)
      return Hand<_Application>(this, out);
    return E_NOINTERFACE;
  }
  HRESULT Invoke(DISPID m, REFIID riid, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return NoMembers(m, riid);
  }
  HRESULT raw_GetNamespace(BSTR type, _NameSpace** ns) override {
    *ns = nullptr;
    if (AnsiFromBstr(type) != "MAPI") return E_INVALIDARG;
    *ns = new NameSpaceObject(c_);
    return S_OK;
  }

 protected:
  // What a session changed is written when its application object goes.
  void Final() override { c_->SaveAll(); }

 private:
  ClientRef c_;
};

std::mutex g_clientsMutex;
std::map<const Machine*, ClientPtr>& Clients() {
  // Never deleted, so that the table can still be used by code that runs while the process's
  // static objects are destroyed.
  static auto* clients = new std::map<const Machine*, ClientPtr>;
  return *clients;
}

}  // namespace

// Builds the machine's mail client and registers the class object that starts it. The store comes
// from the saved user file if that holds a JSON object, else from the seed; the faults come from
// the seed in both cases.
void Install(Machine& machine, const nlohmann::json& seed, const std::string& stateDir) {
  if (!seed.is_object()) throw SeedError("the mail section must be an object");
  MailFaults faults;
  if (seed.contains("faults")) {
    const auto& f = seed["faults"];
    if (!f.is_object()) throw SeedError("/faults: must be an object");
    faults.noStart = f.value("noStart", false);
    faults.addStoreFails = f.value("addStoreFails", false);
    faults.itemError = f.value("itemError", std::string());
  }
  std::string userFile;
  if (!stateDir.empty()) userFile = stateDir + "/mail/user-store.json";
  nlohmann::json doc = seed;
  doc.erase("faults");
  if (!userFile.empty()) {
    std::ifstream in(userFile);
    if (in) {
      // Parsed without exceptions: broken text gives a value that is not an object, and the seed
      // stays in use.
      auto saved = nlohmann::json::parse(in, nullptr, false);
      if (saved.is_object()) doc = saved;
    }
  }
  auto client =
      std::make_shared<MailClient>(StoreFromJson(doc, "", 0x55534552u, OleDateOf(machine.clock())), userFile, faults);
  {
    std::lock_guard lock(g_clientsMutex);
    Clients()[&machine] = client;
  }
  // The registration holds the client weakly, so the table and live objects decide how long it
  // lives.
  std::weak_ptr<MailClient> weak = client;
  com::RegisterClassObject(machine, outlook::CLSID_Application, [weak](REFIID riid, void** out) -> HRESULT {
    ClientPtr c = weak.lock();
    if (!c) return REGDB_E_CLASSNOTREG;
    if (c->faults().noStart) return CO_E_SERVER_EXEC_FAILURE;
    // The new object starts with one reference and QueryInterface adds the caller's. Release then
    // drops the first: after a success one is left, after a failure none, and the object goes.
    auto* app = new ApplicationObject(c);
    HRESULT hr = app->QueryInterface(riid, out);
    app->Release();
    return hr;
  });
}

void Uninstall(Machine& machine) {
  // Removed first so that no new application object starts; objects already handed out keep the
  // client through their ClientRef.
  com::RegisterClassObject(machine, outlook::CLSID_Application, nullptr);
  std::lock_guard lock(g_clientsMutex);
  Clients().erase(&machine);
}

// Null when no client is installed. The returned pointer keeps the client alive even after
// Uninstall.
std::shared_ptr<MailClient> ClientOf(const Machine& machine) {
  std::lock_guard lock(g_clientsMutex);
  auto it = Clients().find(&machine);
  return it == Clients().end() ? nullptr : it->second;
}

}  // namespace platform::mailclient
