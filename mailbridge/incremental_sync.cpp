/*
 * Brings changed and new items from the drive store into the user's own Outlook folders.
 * RunIncrementalSync loads the index, attaches the store and pairs top-level folders by name;
 * SyncFolder then recurses through each pair. The index is shared by the whole walk: it decides
 * which items are skipped, and CopyStoreItem updates it in memory until it is saved at the end.
 */
#include "mailbridge/item_table.h"
#include "mailbridge/mail_copy.h"
#include "mailbridge/mail_paths.h"
#include "mailbridge/outlook_session.h"
#include "platform/ui/wait_cursor.h"
#include "platform/win/threads.h"

namespace mailbridge {

// A COM error ends only this folder's walk, since it is caught here and the caller goes on to the
// next sibling.
void SyncFolder(MAPIFolder* source, MAPIFolder* destination, CMailIndex& index) {
  if (!source || !destination) return;
  try {
    if (ComPtr<_Items> items = source->GetItems()) {
      ComPtr<IDispatch> item = items->GetFirst();
      // A drive folder without items is still walked for its sub-folders, as the full copy does.
      if (item) {
        if (ComPtr<_Items> destItems = destination->GetItems()) {
          // Holds the references behind the raw pointers in destTable, and is filled before any
          // copy or delete alters the folder.
          ItemList destList;
          for (ComPtr<IDispatch> d = destItems->GetFirst(); d; d = destItems->GetNext()) destList.push_back(d);
          ItemTable destTable(destList.size());
          for (auto& d : destList) destTable.Add(ReadItemEntryId(d.get()), d.get());
          for (; item; item = items->GetNext()) {
            MAIL_INDEX_RECORD* rec = index.Lookup(ReadItemEntryId(item.get()));
            if (rec) {
              // An equal time means the drive item is unchanged since it was last copied.
              if (rec->usbModified == ReadItemModified(item.get())) continue;
              IDispatch** pc = destTable.Find(rec->pcEntryId);
              // The old copy is replaced only if its time still matches the index; one edited
              // since then stays, and the drive's version is added beside it.
              if (pc && ReadItemModified(*pc) == rec->pcModified) {
                // Cleared before the list drops its reference, so a later Find cannot return a
                // released item.
                IDispatch* stale = *pc;
                *pc = nullptr;
                DeleteStoreItem(destList, stale);
              }
            }
            CopyStoreItem(item.get(), destination, nullptr, &index, std::nullopt, std::nullopt);
          }
        }
      }
    }
    ComPtr<_Folders> subs = source->GetFolders();
    if (!subs) return;
    for (ComPtr<MAPIFolder> sub = subs->GetFirst(); sub; sub = subs->GetNext()) {
      ComPtr<MAPIFolder> dest = FindOrCreateFolder(destination, sub->GetName(), 3);
      SyncFolder(sub.get(), dest.get(), index);
      Sleep(kSyncFolderPauseMs);
    }
  } catch (const _com_error&) {
  }
}

int RunIncrementalSync() {
  CWaitCursor wait;
  CMailIndex index;
  ComPtr<_NameSpace> ns = GetMapiNamespace();
  if (!ns) return 0;
  try {
    std::string deletedItems = DefaultFolderName(ns.get(), 3);
    ComPtr<MAPIFolder> inbox;
    try {
      inbox = ns->GetDefaultFolder(6);
    } catch (const _com_error&) {
    }
    if (!inbox) return 0;
    ComPtr<MAPIFolder> userRoot = inbox->GetParent().As<MAPIFolder>(outlook::IID_MAPIFolder);
    if (!userRoot) return 0;
    LoadIndexFile(index);
    if (!AttachStoreFile(ns.get(), GetStoreFilePath(nullptr))) return 0;
    ComPtr<MAPIFolder> driveRoot = OpenSyncStoreRoot(ns.get());
    // The drive store cannot be found after attaching it: nothing was brought over.
    if (!driveRoot) return 0;
    if (ComPtr<_Folders> tops = driveRoot->GetFolders()) {
      for (ComPtr<MAPIFolder> f = tops->GetFirst(); f; f = tops->GetNext()) {
        std::string name = f->GetName();
        if (name == deletedItems) continue;
        // Kind 3 makes AddFolderOfKind leave the folder type unspecified.
        ComPtr<MAPIFolder> dest = FindOrCreateFolder(userRoot.get(), name, 3);
        SyncFolder(f.get(), dest.get(), index);
        Sleep(kSyncFolderPauseMs);
      }
    }
    SaveIndexFile(index);
    ns->RemoveStore(driveRoot.get());
    return 1;
  } catch (const _com_error&) {
    return 0;
  } catch (const CFileException&) {
    return 0;
  }
}

}  // namespace mailbridge
