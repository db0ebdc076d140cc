// The full copy to the drive store and the synchronisation back from it.
#pragma once

#include <optional>
#include <string>

#include "mailbridge/item_transfer.h"
#include "mailbridge/sync_index.h"
#include "platform/mailclient/outlook.h"

namespace mailbridge {

// The default-folder kinds recognised by name among the user's top-level folders, ended by 3.
inline constexpr long MAIL_FOLDER_KINDS[] = {4, 5, 6, 9, 10, 11, 12, 13, 16, 3};

int CreateStoreFromTemplate();
ComPtr<MAPIFolder> FindOrCreateFolder(MAPIFolder* parent, const std::string& name, long kind);
void CopyFolderItems(MAPIFolder* source, MAPIFolder* destination, CSyncIndexFile* file, std::optional<double> lower,
                     std::optional<double> upper);
int RunFullCopy(std::optional<double> lower, std::optional<double> upper);

void SyncFolder(MAPIFolder* source, MAPIFolder* destination, CMailIndex& index);
int RunIncrementalSync();

// The pause between folders of a synchronisation, in milliseconds of the machine's clock.
inline constexpr DWORD kSyncFolderPauseMs = 300;

// The library's own module handle, under which its resources are registered.
HMODULE MailBridgeModule();

}  // namespace mailbridge
