/*
 * Exercises the registry calls from the program's side and then the store behind them. Most tests
 * create keys through the Win32 functions on the fixture's machine and check the status codes,
 * sizes and order that come back. The dump test joins the two levels: what the calls wrote must
 * appear in the store's text dump and again in a second Registry loaded from the JSON file. The
 * last two tests build Registry objects directly, to see how a store that cannot be written or
 * parsed reports it.
 */
#include "platform/win/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/machine/machine_select.h"
#include "platform/machine/registry_store.h"

namespace {

// gtest builds a new fixture for each test, so each one runs with its own ScopedMachine. Store
// reaches the registry that the Win32 calls change.
class Reg : public ::testing::Test {
 protected:
  // Uses EXPECT because gtest's ASSERT macros cannot return from a function that has a result;
  // after a failure the test goes on with whatever k holds. The caller closes the handle.
  HKEY Create(HKEY base, const char* path, DWORD* disposition = nullptr) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyEx(base, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &k,
                             disposition),
              ERROR_SUCCESS)
        << path;
    return k;
  }
  platform::Registry& Store() { return machine_.machine().registry(); }
  platform::ScopedMachine machine_;
};

// Copies embedded and final zeros too, which is why the callers give std::string an explicit
// length.
std::vector<BYTE> Bytes(const std::string& s) { return std::vector<BYTE>(s.begin(), s.end()); }

// All values are set before any is read, so one that overwrote another would be noticed. The table
// includes the unnamed default value and a value with no data.
TEST_F(Reg, ValuesRoundTripEveryType) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\ZIVAZE");
  struct Case {
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
  } cases[] = {
      {"DisplayName", REG_SZ, Bytes(std::string("ZIVAZE USB\0", 11))},
      {"ImagePath", REG_EXPAND_SZ, Bytes(std::string("System32\\DRIVERS\\zivaze.sys\0", 28))},
      {"Multi", REG_MULTI_SZ, Bytes(std::string("USB\\VID_2C5A\0GenDisk\0\0", 23))},
      {"Type", REG_DWORD, {1, 0, 0, 0}},
      {"DriverDateData", REG_BINARY, {0x00, 0x80, 0x8C, 0xA3, 0xC5, 0x94, 0xC6, 0x01}},
      {"Policy", REG_BINARY, {0x00}},
      {"", REG_SZ, Bytes(std::string("default\0", 8))},
      {"Empty", REG_BINARY, {}},
  };
  for (auto& c : cases)
    ASSERT_EQ(RegSetValueEx(k, c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())), ERROR_SUCCESS);
  for (auto& c : cases) {
    DWORD type = 0, size = 0;
    // With no data buffer the call succeeds and reports just the type and the size.
    EXPECT_EQ(RegQueryValueEx(k, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(size, c.data.size()) << c.name;
    // Four spare bytes make the buffer larger than the value, so size has to come back as the
    // stored length and not as the room offered.
    std::vector<BYTE> buf(c.data.size() + 4, 0xEE);
    size = static_cast<DWORD>(buf.size());
    EXPECT_EQ(RegQueryValueEx(k, c.name, nullptr, &type, buf.data(), &size), ERROR_SUCCESS);
    buf.resize(size);
    EXPECT_EQ(buf, c.data) << c.name;
  }
  // A short buffer answers ERROR_MORE_DATA and the size needed.
  BYTE small[4];
  DWORD size = sizeof small;
  EXPECT_EQ(RegQueryValueEx(k, "displayname", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
  // ZIVAZE USB is 10 characters, and the stored zero makes 11.
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(RegQueryValueEx(k, "Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // Setting again replaces type and data.
  DWORD two = 2;
  // The name differs in case from Type, so this must replace that value and not add a second one.
  RegSetValueEx(k, "TYPE", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4);
  DWORD got = 0;
  size = 4;
  EXPECT_EQ(RegQueryValueEx(k, "Type", nullptr, nullptr, reinterpret_cast<BYTE*>(&got), &size), ERROR_SUCCESS);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  // The first close ended the handle, so using it again is reported as an error.
  EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
}

TEST_F(Reg, CreateOpenAndCase) {
  DWORD disp = 0;
  HKEY a = Create(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_2C5A&Pid_7D3B\\01", &disp);
  EXPECT_EQ(disp, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  // The same path in another case opens the existing key.
  HKEY b = Create(HKEY_LOCAL_MACHINE, "system\\currentcontrolset\\enum\\usb\\VID_2C5A&PID_7D3B\\01", &disp);
  EXPECT_EQ(disp, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  HKEY c = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\USB", 0, KEY_READ, &c), ERROR_SUCCESS);
  char name[64];
  // On input the room including the zero, on output the name's length without it: 17 for
  // Vid_2C5A&Pid_7D3B.
  DWORD len = sizeof name;
  EXPECT_EQ(RegEnumKeyEx(c, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Vid_2C5A&Pid_7D3B") << "the first spelling is kept";
  EXPECT_EQ(len, 17u);
  HKEY d = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\Nothing", 0, KEY_READ, &d), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(RegOpenKeyEx(reinterpret_cast<HKEY>(0x7FF0), "x", 0, KEY_READ, &d), ERROR_INVALID_HANDLE);
  // Old forms.
  HKEY e = nullptr;
  EXPECT_EQ(RegCreateKey(HKEY_CURRENT_USER, "Software\\Microsoft\\Driver Signing", &e), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKey(HKEY_CURRENT_USER, "Software\\Microsoft", &d), ERROR_SUCCESS);
  EXPECT_EQ(RegEnumKey(d, 0, name, sizeof name), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Driver Signing");
  // Driver Signing needs 15 bytes with its zero, so 5 are too few.
  EXPECT_EQ(RegEnumKey(d, 0, name, 5), ERROR_MORE_DATA);
  for (HKEY k : {a, b, c, d, e}) RegCloseKey(k);
  // A predefined root can be closed without error, unlike an ordinary handle that is already
  // closed.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(Reg, EnumerationOrder) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Class");
  for (const char* n : {"b", "_x", "C", "A", "a1", "0003"}) RegCloseKey(Create(k, n));
  std::vector<std::string> keys;
  char name[64];
  for (DWORD i = 0;; ++i) {
    // Set again on each pass, because the call overwrites it with the length of the name just
    // returned.
    DWORD len = sizeof name;
    LONG r = RegEnumKeyEx(k, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(r, ERROR_SUCCESS);
    keys.push_back(name);
  }
  // Subkeys are sorted without regard to case, not kept in creation order. The underscore comes
  // after the letters, which fits comparing in upper case: _ is 0x5F, above Z at 0x5A but below a
  // at 0x61.
  EXPECT_EQ(keys, (std::vector<std::string>{"0003", "A", "a1", "b", "C", "_x"}));

  for (const char* n : {"Zeta", "Alpha", "Mid"}) RegSetValueEx(k, n, 0, REG_BINARY, reinterpret_cast<const BYTE*>("x"), 1);
  std::vector<std::string> values;
  for (DWORD i = 0;; ++i) {
    DWORD len = sizeof name, type = 0, size = 0;
    LONG r = RegEnumValue(k, i, name, &len, nullptr, &type, nullptr, &size);
    if (r == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(r, ERROR_SUCCESS);
    EXPECT_EQ(size, 1u);
    values.push_back(name);
  }
  EXPECT_EQ(values, (std::vector<std::string>{"Zeta", "Alpha", "Mid"})) << "values keep creation order";
  DWORD subKeys = 0, nValues = 0, maxSub = 0;
  EXPECT_EQ(RegQueryInfoKey(k, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &nValues, nullptr, nullptr,
                            nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 6u);
  // The longest subkey name is 0003; its terminating zero is not counted.
  EXPECT_EQ(maxSub, 4u);
  EXPECT_EQ(nValues, 3u);
  RegCloseKey(k);
}

// The programs delete a tree by taking subkey 0 again and again, leaves first.
void DeleteTree(HKEY parent, const std::string& path) {
  HKEY k;
  ASSERT_EQ(RegOpenKeyEx(parent, path.c_str(), 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  char name[256];
  while (RegEnumKey(k, 0, name, sizeof name) == ERROR_SUCCESS) DeleteTree(k, name);
  // Closed before the delete, so that the key is not removed while this function still holds it
  // open.
  RegCloseKey(k);
  // The loop above has emptied the key by now, and a key with subkeys would be refused with
  // ERROR_ACCESS_DENIED.
  ASSERT_EQ(RegDeleteKey(parent, path.c_str()), ERROR_SUCCESS) << path;
}

TEST_F(Reg, DeleteRules) {
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, "SYSTEM\\S\\ZIVAZE\\Enum"));
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, "SYSTEM\\S\\ZIVAZE\\Parameters\\Deep"));
  // Kept open while the tree is deleted, to show that an open handle does not block the delete but
  // goes stale: the later write through it gives ERROR_KEY_DELETED.
  HKEY open = Create(HKEY_LOCAL_MACHINE, "SYSTEM\\S\\ZIVAZE\\Security");
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SYSTEM\\S\\ZIVAZE"), ERROR_ACCESS_DENIED) << "has subkeys";
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SYSTEM\\S\\Nothing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValue(open, "Missing"), ERROR_FILE_NOT_FOUND);
  DeleteTree(HKEY_LOCAL_MACHINE, "SYSTEM\\S\\ZIVAZE");
  HKEY k;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\S\\ZIVAZE", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegSetValueEx(open, "x", 0, REG_BINARY, reinterpret_cast<const BYTE*>("x"), 1), ERROR_KEY_DELETED)
      << "a handle to a deleted key";
  RegCloseKey(open);
  HKEY s = Create(HKEY_LOCAL_MACHINE, "SYSTEM\\S");
  RegSetValueEx(s, "v", 0, REG_BINARY, reinterpret_cast<const BYTE*>("x"), 1);
  // Value names ignore case here too, so V deletes v.
  EXPECT_EQ(RegDeleteValue(s, "V"), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueEx(s, "v", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  RegCloseKey(s);
}

TEST_F(Reg, DumpAndReloadFromTheStateFolder) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qelvora\\Qelpad");
  // The sizes in these calls count the terminating zero: Lock is 4 + 1 = 5 bytes.
  RegSetValueEx(k, "LockText", 0, REG_SZ, reinterpret_cast<const BYTE*>("Lock"), 5);
  DWORD h = 18;
  RegSetValueEx(k, "FontHeight", 0, REG_DWORD, reinterpret_cast<BYTE*>(&h), 4);
  BYTE one = 1;
  RegSetValueEx(k, "LockTime", 0, REG_BINARY, &one, 1);
  // Two bytes without a zero are not a complete string, so the dump shows them as hex 61 62 and
  // nothing is lost.
  RegSetValueEx(k, "Unterminated", 0, REG_SZ, reinterpret_cast<const BYTE*>("ab"), 2);
  // The literal's own terminator is the fifth byte and closes the list: a, 0, b, 0, 0.
  RegSetValueEx(k, "List", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>("a\0b\0"), 5);
  RegSetValueEx(k, nullptr, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>("%SystemRoot%"), 13);
  RegCloseKey(k);
  RegCloseKey(Create(HKEY_CLASSES_ROOT, ".~qv\\DefaultIcon"));
  // The dump sorts values by name, unlike RegEnumValue, which keeps creation order: LockText was
  // set first but comes after FontHeight and List. The unnamed value is shown as @ and leads. A
  // key without values gets a line with its path alone, and 18 is printed as 0x00000012.
  std::string expected =
      "HKCR\\.~qv\n"
      "HKCR\\.~qv\\DefaultIcon\n"
      "HKLM\\SOFTWARE\n"
      "HKLM\\SOFTWARE\\Qelvora\n"
      "HKLM\\SOFTWARE\\Qelvora\\Qelpad : @ = REG_EXPAND_SZ \"%SystemRoot%\"\n"
      "HKLM\\SOFTWARE\\Qelvora\\Qelpad : FontHeight = REG_DWORD 0x00000012\n"
      "HKLM\\SOFTWARE\\Qelvora\\Qelpad : List = REG_MULTI_SZ [\"a\",\"b\"]\n"
      "HKLM\\SOFTWARE\\Qelvora\\Qelpad : LockText = REG_SZ \"Lock\"\n"
      "HKLM\\SOFTWARE\\Qelvora\\Qelpad : LockTime = REG_BINARY hex:01\n"
      "HKLM\\SOFTWARE\\Qelvora\\Qelpad : Unterminated = REG_SZ hex:61 62\n";
  EXPECT_EQ(Store().Dump(), expected);

  // No save call comes before this check: the changes themselves must have written the file.
  std::string file = machine_.stateDir() + "/registry.json";
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
  // A second store on the same file, so the equal dump shows what was saved and not what the first
  // one holds in memory.
  platform::Registry reloaded(file);
  EXPECT_EQ(reloaded.Dump(), expected);
  // Enumeration order and case survive the reload.
  std::string first;
  EXPECT_EQ(reloaded.EnumKey(reloaded.Root(platform::RegistryRoot::ClassesRoot), 0, first), ERROR_SUCCESS);
  EXPECT_EQ(first, ".~qv");
}

TEST_F(Reg, UnwritableStoreIsReportedAndKeepsTheChange) {
  // /dev/null is a device and not a folder, so nothing can be created below it and each save has
  // to fail.
  auto reg = std::make_shared<platform::Registry>("/dev/null/cannot/registry.json");
  platform::Registry::KeyPtr key;
  bool created = false;
  EXPECT_EQ(reg->CreateKey(reg->Root(platform::RegistryRoot::LocalMachine), "SOFTWARE\\X", key, created),
            ERROR_CANTWRITE);
  // ERROR_CANTWRITE is about saving: the key is still handed back and can take values in memory,
  // as the dump below shows.
  ASSERT_TRUE(key);
  BYTE b = 1;
  EXPECT_EQ(reg->SetValue(key, "v", REG_BINARY, &b, 1), ERROR_CANTWRITE);
  EXPECT_EQ(reg->Dump(), "HKLM\\SOFTWARE\nHKLM\\SOFTWARE\\X : v = REG_BINARY hex:01\n");
}

TEST_F(Reg, UnreadableStoreIsReported) {
  std::string file = machine_.stateDir() + "/broken.json";
  FILE* f = fopen(file.c_str(), "w");
  fputs("{not json", f);
  fclose(f);
  // The constructor must throw instead of starting with an empty registry, and the message must
  // name the file.
  try {
    platform::Registry r(file);
    FAIL() << "expected an error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(file), std::string::npos);
  }
}

}  // namespace
