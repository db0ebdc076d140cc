// The drive's "Outlook Data" folder, the account folders under it and the two files in each.
#pragma once

#include <string>

namespace mailbridge {

extern std::string g_baseFolder;
extern const char* const g_fileStem;

void SetMailBaseFolder(char drive);
std::string GetAccountFolderName();
// An empty or null name is this computer's account folder.
std::string GetAccountFolderPath(const char* account);
std::string GetStoreFilePath(const char* account);
std::string GetIndexFilePath(const char* account);
// An account folder name from outside that stays one level below the base folder.
bool IsPlainAccountName(const char* account);
// Creates every missing level of a folder path; 1 when at least one level was created.
int CreateFolderPath(const char* path);

}  // namespace mailbridge
