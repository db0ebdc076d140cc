/*
 * Reaches the mail client through COM and finds, attaches or detaches the drive store in it.
 * Attaching and detaching each fetch the namespace anew, so no session is kept between calls.
 * Attaching goes by file path but detaching by the root folder's name, g_fileStem. COM errors are
 * caught here and come back as null, 0 or an empty string.
 */
#include "mailbridge/outlook_session.h"

#include "mailbridge/mail_paths.h"
#include "platform/ui/message_box.h"

namespace mailbridge {

ComPtr<_NameSpace> GetMapiNamespace() {
  ComPtr<_Application> app;
  {
    ComPtr<IUnknown> unknown;
    bool ok = SUCCEEDED(CoCreateInstance(outlook::CLSID_Application, nullptr, CLSCTX_ALL, IID_IUnknown,
                                         reinterpret_cast<void**>(unknown.Receive())));
    // The server must be running before it is asked for its _Application interface.
    ok = ok && SUCCEEDED(OleRun(unknown.get()));
    if (ok) app = unknown.As<_Application>(outlook::IID__Application);
  }
  if (!app) {
    AfxMessageBox("Unable to instantiate Outlook.");
    return nullptr;
  }
  try {
    ComPtr<_NameSpace> ns = app->GetNamespace("MAPI");
    if (!ns) AfxMessageBox("Could not find MAPI Namespace.");
    return ns;
  } catch (const _com_error&) {
    return nullptr;
  }
}

ComPtr<MAPIFolder> FindFolderByName(_Folders* folders, const char* name) {
  if (!folders || !name) return nullptr;
  try {
    // GetPrevious continues from the position GetLast set in the same collection object. Walking
    // backwards makes the later of two equal names win.
    for (ComPtr<MAPIFolder> f = folders->GetLast(); f; f = folders->GetPrevious())
      if (f->GetName() == name) return f;
  } catch (const _com_error&) {
  }
  return nullptr;
}

ComPtr<MAPIFolder> OpenSyncStoreRoot(_NameSpace* ns) {
  if (!ns) return nullptr;
  try {
    ComPtr<_Folders> tops = ns->GetFolders();
    return FindFolderByName(tops.get(), g_fileStem);
  } catch (const _com_error&) {
    return nullptr;
  }
}

// `ns` must not be null here; AttachSyncStore checks it first.
int AttachStoreFile(_NameSpace* ns, const std::string& path) {
  try {
    ns->AddStore(path);
    return 1;
  } catch (const _com_error&) {
    AfxMessageBox("Unable to load user personal folder file.");
    return 0;
  }
}

int AttachSyncStore(const char* account) {
  ComPtr<_NameSpace> ns = GetMapiNamespace();
  if (!ns) return 0;
  return AttachStoreFile(ns.get(), GetStoreFilePath(account));
}

// Removes one store per call, so two attached stores need two calls. It returns 0 both when none
// is found and when the removal fails.
int DetachSyncStore() {
  ComPtr<_NameSpace> ns = GetMapiNamespace();
  if (!ns) return 0;
  ComPtr<MAPIFolder> root = OpenSyncStoreRoot(ns.get());
  if (!root) return 0;
  try {
    ns->RemoveStore(root.get());
  } catch (const _com_error&) {
    return 0;
  }
  return 1;
}

std::string DefaultFolderName(_NameSpace* ns, long kind) {
  try {
    ComPtr<MAPIFolder> f = ns->GetDefaultFolder(kind);
    return f ? f->GetName() : std::string();
  } catch (const _com_error&) {
    // A failed call looks the same to the caller as a kind without a folder.
    return {};
  }
}

}  // namespace mailbridge
