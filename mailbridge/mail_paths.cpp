#include "mailbridge/mail_paths.h"

#include <cstdio>
#include <cstring>

#include "platform/win/files.h"
#include "platform/win/last_error.h"
#include "platform/win/time_info.h"
#include "platform/win/user_info.h"

namespace mailbridge {

std::string g_baseFolder;
const char* const g_fileStem = "~DuroROD";

void SetMailBaseFolder(char drive) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%c:\\Outlook Data\\", drive);
  g_baseFolder = buf;
}

std::string GetAccountFolderName() {
  char computer[16] = {};
  DWORD size = 16;
  if (!GetComputerName(computer, &size)) computer[0] = 0;
  char user[261] = {};
  size = 261;
  if (!GetUserName(user, &size)) user[0] = 0;
  return std::string(computer) + "-" + user;
}

std::string GetAccountFolderPath(const char* account) {
  std::string name = account && *account ? std::string(account) : GetAccountFolderName();
  return g_baseFolder + name + "\\";
}

std::string GetStoreFilePath(const char* account) { return GetAccountFolderPath(account) + g_fileStem + ".pst"; }
std::string GetIndexFilePath(const char* account) { return GetAccountFolderPath(account) + g_fileStem + ".upi"; }

bool IsPlainAccountName(const char* account) {
  if (!account || !*account) return true;
  if (std::strstr(account, "..")) return false;
  for (const char* p = account; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':') return false;
  }
  return true;
}

int CreateFolderPath(const char* path) {
  if (!path || !*path) return 0;
  std::string rest = path;
  std::string prefix;
  int result = 0;
  auto isSep = [](char c) { return c == '\\' || c == '/'; };
  for (;;) {
    size_t cut = rest.find_first_of("\\/");
    if (cut == std::string::npos) break;  // a last component without a separator names a file
    // The component up to and including its separator.
    const bool onlySeparator = cut == 0;
    prefix += rest.substr(0, cut + 1);
    rest.erase(0, cut + 1);
    size_t n = prefix.size();
    // A doubled separator joins what stands before it to what follows: one level, made at once.
    if (!rest.empty() && (onlySeparator || isSep(rest[0]))) continue;
    // A drive root such as E:\ is never created.
    const size_t last = prefix.find_last_not_of("\\/");
    if (last != std::string::npos && prefix[last] == ':') continue;
    // Separators alone join the next component; a network path's server and share, like a drive
    // root, are joined and never created.
    if (prefix.find_first_not_of("\\/") == std::string::npos) continue;
    if (n >= 2 && isSep(prefix[0]) && isSep(prefix[1])) {
      size_t parts = 0;
      for (size_t i = 2; i < n; ++i)
        if (isSep(prefix[i]) && !isSep(prefix[i - 1])) ++parts;
      if (parts <= 2) continue;
    }
    if (CreateDirectory(prefix.c_str(), nullptr)) {
      result = 1;
    } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  return result;
}

}  // namespace mailbridge
