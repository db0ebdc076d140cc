// Keys whose access list refuses a program: read-only keys and keys that cannot be opened.
#include <gtest/gtest.h>

#include "platform/machine/machine_select.h"
#include "platform/machine/registry_store.h"
#include "platform/win/registry.h"

namespace {

using platform::Registry;

// The caller owns the handle and closes it. A failed create is recorded as a test failure, but the
// test goes on.
HKEY Create(const char* path) {
  HKEY k = nullptr;
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS)
      << path;
  return k;
}

TEST(RegAccess, ReadOnlyAndNoAccessKeysRefuseWhatTheirListForbids) {
  platform::ScopedMachine scope(std::make_shared<platform::EmulatedMachine>(""));
  Registry& reg = scope.machine().registry();
  // Both children are made before the lists change, because creating a key below a read-only one
  // is refused.
  RegCloseKey(Create("SYSTEM\\A\\RO\\Child"));
  RegCloseKey(Create("SYSTEM\\A\\NA\\Child"));
  // Opened with full access while that is still allowed. The later refusals through ro show that
  // the list is checked at each change, not just when the key is opened.
  HKEY ro = Create("SYSTEM\\A\\RO");
  const BYTE one = 1;
  ASSERT_EQ(RegSetValueEx(ro, "v", 0, REG_BINARY, &one, 1), ERROR_SUCCESS);
  auto root = reg.Root(platform::RegistryRoot::LocalMachine);
  ASSERT_EQ(reg.SetKeyAccess(root, "SYSTEM\\A\\RO", Registry::KeyAccess::ReadOnly), ERROR_SUCCESS);
  ASSERT_EQ(reg.SetKeyAccess(root, "SYSTEM\\A\\NA", Registry::KeyAccess::NoAccess), ERROR_SUCCESS);
  EXPECT_EQ(reg.SetKeyAccess(root, "SYSTEM\\A\\Missing", Registry::KeyAccess::NoAccess), ERROR_FILE_NOT_FOUND);

  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\A\\RO", 0, KEY_READ, &k), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(RegSetValueEx(ro, "w", 0, REG_BINARY, &one, 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValue(ro, "v"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyEx(ro, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_ACCESS_DENIED);
  // Also removes the last subkey of RO, so the refusal on the next line comes from the access list
  // and not from the rule against deleting a key with subkeys.
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SYSTEM\\A\\RO\\Child"), ERROR_SUCCESS) << "the child's own list";
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SYSTEM\\A\\RO"), ERROR_ACCESS_DENIED);
  RegCloseKey(ro);

  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\A\\NA", 0, KEY_READ, &k), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\A\\NA", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_ACCESS_DENIED);
  // The child opens although its parent on the path refuses to.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\A\\NA\\Child", 0, KEY_READ, &k), ERROR_SUCCESS);
  RegCloseKey(k);

  // With full access back, the same delete that was refused above succeeds.
  ASSERT_EQ(reg.SetKeyAccess(root, "SYSTEM\\A\\RO", Registry::KeyAccess::Full), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SYSTEM\\A\\RO"), ERROR_SUCCESS);
}

}  // namespace
