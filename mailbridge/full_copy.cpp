#include <string>
#include <utility>
#include <vector>

#include "mailbridge/mail_copy.h"
#include "mailbridge/mail_paths.h"
#include "mailbridge/outlook_session.h"
#include "platform/ui/message_box.h"
#include "platform/ui/raw_resources.h"
#include "platform/ui/wait_cursor.h"

namespace mailbridge {

int CreateStoreFromTemplate() {
  HMODULE module = MailBridgeModule();
  HRSRC res = FindResource(module, MAKEINTRESOURCE(1000), "SyncMail");
  DWORD size = res ? SizeofResource(module, res) : 0;
  HGLOBAL loaded = size ? LoadResource(module, res) : nullptr;
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) {
    AfxMessageBox("Create Outlook personal file failed.");
    return 0;
  }
  CreateFolderPath(GetAccountFolderPath(nullptr).c_str());
  bool ok = false;
  try {
    CFile file;
    CFileException e;
    // Written over in place and cut to the template's length: the same bytes as a file made anew,
    // without the drive giving back the old file's blocks and taking them again on every copy.
    if (file.Open(GetStoreFilePath(nullptr).c_str(),
                  CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite | CFile::typeBinary, &e)) {
      try {
        file.Write(bytes, size);
        file.SetLength(size);
        file.Close();
        ok = true;
      } catch (const CFileException&) {
        file.Abort();
      }
    }
  } catch (const CFileException&) {
  }
  if (!ok) {
    AfxMessageBox("Please close Outlook application, then try again.");
    return 0;
  }
  return 1;
}

namespace {

// A new folder of that kind's item type in the collection; throws as the collection's members do.
ComPtr<MAPIFolder> AddFolderOfKind(_Folders* folders, const std::string& name, long kind) {
  VARIANT type;
  switch (kind) {
    case 6: case 9: case 10: case 11: case 12: case 13: case 16:
      type.vt = VT_INT;
      type.intVal = static_cast<INT>(kind);
      break;
    default:
      type.vt = VT_ERROR;
      type.scode = DISP_E_PARAMNOTFOUND;
  }
  return folders->Add(name, type);
}

// The drive store's top-level folders by name, read once: one is looked up for every folder of the
// user's, and a search of the collection each time would read every name again for each.
class TopFolders {
 public:
  TopFolders(MAPIFolder* root, ComPtr<_Folders> folders) : root_(root), folders_(std::move(folders)) {
    if (!folders_) return;
    try {
      for (ComPtr<MAPIFolder> f = folders_->GetFirst(); f; f = folders_->GetNext())
        known_.emplace_back(f->GetName(), f);
      listed_ = true;
    } catch (const _com_error&) {
      known_.clear();
    }
  }
  // As FindOrCreateFolder: the first folder of that name, else a new one.
  ComPtr<MAPIFolder> FindOrCreate(const std::string& name, long kind) {
    if (!listed_) return FindOrCreateFolder(root_, name, kind);
    if (name.empty()) return nullptr;
    for (auto& [known, folder] : known_)
      if (known == name) return folder;
    try {
      ComPtr<MAPIFolder> made = AddFolderOfKind(folders_.get(), name, kind);
      if (made) known_.emplace_back(name, made);
      return made;
    } catch (const _com_error&) {
      return nullptr;
    }
  }

 private:
  MAPIFolder* root_;
  ComPtr<_Folders> folders_;
  std::vector<std::pair<std::string, ComPtr<MAPIFolder>>> known_;
  bool listed_ = false;
};

}  // namespace

ComPtr<MAPIFolder> FindOrCreateFolder(MAPIFolder* parent, const std::string& name, long kind) {
  if (!parent || name.empty()) return nullptr;
  try {
    ComPtr<_Folders> folders = parent->GetFolders();
    if (!folders) return nullptr;
    for (ComPtr<MAPIFolder> f = folders->GetFirst(); f; f = folders->GetNext())
      if (f->GetName() == name) return f;
    return AddFolderOfKind(folders.get(), name, kind);
  } catch (const _com_error&) {
    return nullptr;
  }
}

void CopyFolderItems(MAPIFolder* source, MAPIFolder* destination, CSyncIndexFile* file, std::optional<double> lower,
                     std::optional<double> upper) {
  if (!source || !destination) return;
  try {
    if (ComPtr<_Items> items = source->GetItems()) {
      std::vector<ComPtr<IDispatch>> list;
      for (ComPtr<IDispatch> it = items->GetFirst(); it; it = items->GetNext()) list.push_back(std::move(it));
      // Each listed item is let go once it is copied: the list of a large folder then never holds
      // every item's object at once, and each freed object's room serves the next item's copy.
      for (auto& it : list) {
        CopyStoreItem(it.get(), destination, file, nullptr, lower, upper);
        it.Reset();
      }
    }
    ComPtr<_Folders> subs = source->GetFolders();
    if (!subs) return;
    for (ComPtr<MAPIFolder> sub = subs->GetFirst(); sub; sub = subs->GetNext()) {
      ComPtr<MAPIFolder> dest = FindOrCreateFolder(destination, sub->GetName(), 3);
      CopyFolderItems(sub.get(), dest.get(), file, lower, upper);
    }
  } catch (const _com_error&) {
  }
}

int RunFullCopy(std::optional<double> lower, std::optional<double> upper) {
  CWaitCursor wait;
  if (!CreateStoreFromTemplate()) return 0;
  CSyncIndexFile indexFile;
  if (!indexFile.CreateIndexFile(true)) return 0;
  ComPtr<_NameSpace> ns = GetMapiNamespace();
  if (!ns) return 0;
  if (!AttachStoreFile(ns.get(), GetStoreFilePath(nullptr))) return 0;
  try {
    ComPtr<MAPIFolder> driveRoot = OpenSyncStoreRoot(ns.get());
    // The drive store cannot be found: nothing was copied, which is a failure.
    if (!driveRoot) return 0;
    ComPtr<_Folders> driveTops = driveRoot->GetFolders();
    if (!driveTops) {
      ns->RemoveStore(driveRoot.get());
      return 1;
    }
    constexpr size_t kKnown = std::size(MAIL_FOLDER_KINDS) - 1;
    std::string names[kKnown];
    for (size_t i = 0; i < kKnown; ++i) names[i] = DefaultFolderName(ns.get(), MAIL_FOLDER_KINDS[i]);
    std::string deletedItems = DefaultFolderName(ns.get(), 3);
    ComPtr<MAPIFolder> inbox;
    try {
      inbox = ns->GetDefaultFolder(6);
    } catch (const _com_error&) {
    }
    if (!inbox) return 0;
    ComPtr<MAPIFolder> userRoot = inbox->GetParent().As<MAPIFolder>(outlook::IID_MAPIFolder);
    if (!userRoot) return 0;
    ComPtr<_Folders> userTops = userRoot->GetFolders();
    if (!userTops) return 0;
    TopFolders driveFolders(driveRoot.get(), driveTops);
    for (ComPtr<MAPIFolder> f = userTops->GetFirst(); f; f = userTops->GetNext()) {
      std::string name = f->GetName();
      if (name == deletedItems) continue;
      long kind = 3;
      for (size_t i = 0; i < kKnown; ++i) {
        if (names[i] == name) {
          kind = MAIL_FOLDER_KINDS[i];
          break;
        }
      }
      ComPtr<MAPIFolder> dest = driveFolders.FindOrCreate(name, kind);
      CopyFolderItems(f.get(), dest.get(), &indexFile, lower, upper);
    }
    ns->RemoveStore(driveRoot.get());
    return 1;
  } catch (const _com_error&) {
    return 0;
  } catch (const CFileException&) {
    return 0;
  }
}

}  // namespace mailbridge
