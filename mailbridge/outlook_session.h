// The mail client's namespace and the drive store in it: found by its root folder's name,
// attached from and detached to its file.
#pragma once

#include <string>

#include "platform/mailclient/outlook.h"

namespace mailbridge {

ComPtr<_NameSpace> GetMapiNamespace();
// The last folder of the collection whose name is `name`, byte for byte; null when none.
ComPtr<MAPIFolder> FindFolderByName(_Folders* folders, const char* name);
ComPtr<MAPIFolder> OpenSyncStoreRoot(_NameSpace* ns);
int AttachStoreFile(_NameSpace* ns, const std::string& path);
int AttachSyncStore(const char* account);
int DetachSyncStore();

// The name of the user's default folder of a kind; empty when there is none.
std::string DefaultFolderName(_NameSpace* ns, long kind);

}  // namespace mailbridge
