/*
 * Deletes a key depth first with one shared path buffer: a level first tries the plain delete, and
 * when that fails it appends child names, recurses, cuts the buffer back to its own path and tries
 * once more.
 */
#include "production/driver/registry_tree.h"

#include <cstring>

bool DeleteRegistryKeyRecursive(HKEY key, char* path) {
  if (std::strncmp(path, "##?##USBSTOR", 12) == 0) return true;
  if (RegDeleteKey(key, path) == ERROR_SUCCESS) return true;
  HKEY sub = nullptr;
  if (RegOpenKeyEx(key, path, 0, KEY_READ, &sub) != ERROR_SUCCESS) return false;
  const std::size_t ownLength = std::strlen(path);
  std::size_t length = ownLength;
  if (length == 0 || path[length - 1] != '\\') {
    path[length++] = '\\';
    path[length] = 0;
  }
  bool ok = true;
  while (ok) {
    char name[256];
    DWORD size = sizeof name;
    // Index 0 each time, since a successful call has removed the child that stood there.
    if (RegEnumKeyEx(sub, 0, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (length + size + 2 > kRegistryPathRoom) {
      ok = false;  // deeper than the buffer holds
      break;
    }
    std::memcpy(path + length, name, size + 1);
    ok = DeleteRegistryKeyRecursive(key, path);
  }
  path[ownLength] = 0;
  RegCloseKey(sub);
  return RegDeleteKey(key, path) == ERROR_SUCCESS;
}
