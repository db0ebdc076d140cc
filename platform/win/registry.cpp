/*
 * Answers the registry calls by turning an HKEY into a store and a key in it, then passing the
 * work to that store. Resolve does this for predefined and opened keys alike, so the calls that
 * follow it need not tell them apart. Opening or creating a key wraps the result in a
 * RegistryKeyObject and returns a new handle, which lives until RegCloseKey. Results come back as
 * return codes, and the reserved, access and security arguments have no effect here.
 */
#include "platform/win/registry.h"

#include <cstring>
#include <memory>

#include "platform/machine/machine.h"
#include "platform/machine/registry_store.h"
#include "platform/win/kernel_object.h"

namespace platform {

namespace {

// What an opened HKEY refers to: a key together with the store it belongs to, so that a handle
// alone is enough for later calls.
class RegistryKeyObject : public KernelObject {
 public:
  RegistryKeyObject(std::shared_ptr<Registry> registry, Registry::KeyPtr key)
      : registry(std::move(registry)), key(std::move(key)) {}
  const char* TypeName() const override { return "registry key"; }
  std::shared_ptr<Registry> registry;  // keeps the store alive while the key is open
  Registry::KeyPtr key;
};

// The outcome of Resolve. Both members hold shared ownership, so the key and its store stay alive
// for the whole call even if another thread closes the handle meanwhile.
struct Resolved {
  std::shared_ptr<Registry> registry;
  Registry::KeyPtr key;
};

// Compares with zero-extended values, as registry.h defines them; a sign-extended handle would
// fall to the default. root is set only when the answer is true.
bool Predefined(HKEY h, RegistryRoot& root) {
  switch (reinterpret_cast<ULONG_PTR>(h)) {
    case 0x80000000u: root = RegistryRoot::ClassesRoot; return true;
    case 0x80000001u: root = RegistryRoot::CurrentUser; return true;
    case 0x80000002u: root = RegistryRoot::LocalMachine; return true;
    case 0x80000003u: root = RegistryRoot::Users; return true;
    case 0x80000005u: root = RegistryRoot::CurrentConfig; return true;
    default: return false;
  }
}

// Predefined keys are tried first because they are not in the handle table. On failure r is not
// filled in, so callers return the error before using it.
LONG Resolve(HKEY h, Resolved& r) {
  RegistryRoot root;
  if (Predefined(h, root)) {
    Registry& reg = Machine::Current().registry();
    r.registry = reg.shared_from_this();
    r.key = reg.Root(root);
    return ERROR_SUCCESS;
  }
  auto obj = LookupHandleAs<RegistryKeyObject>(h);
  if (!obj) return ERROR_INVALID_HANDLE;
  r.registry = obj->registry;
  r.key = obj->key;
  return ERROR_SUCCESS;
}

// The new handle shares the store of the key it was opened from, and does not depend on that
// parent handle staying open.
HKEY NewHandle(const Resolved& base, Registry::KeyPtr key) {
  return RegisterHandle(std::make_shared<RegistryKeyObject>(base.registry, std::move(key)));
}

// Copies name with its terminator into a buffer of *size characters; *size becomes its length.
LONG CopyName(const std::string& name, LPSTR out, LPDWORD size) {
  if (!out || !size) return ERROR_INVALID_PARAMETER;
  // The count given must include the terminator, the count returned does not: "Run" needs 4 and
  // sets *size to 3. When the buffer is too short, neither it nor *size changes.
  if (*size < name.size() + 1) return ERROR_MORE_DATA;
  std::memcpy(out, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

}  // namespace

}  // namespace platform

using namespace platform;

LONG RegOpenKeyEx(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
  // The result is cleared before anything else can fail, so the caller finds a null handle after
  // each later error.
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Resolved base;
  if (LONG e = Resolve(key, base)) return e;
  Registry::KeyPtr k;
  if (LONG e = base.registry->OpenKey(base.key, subKey ? subKey : "", k)) return e;
  *result = NewHandle(base, k);
  return ERROR_SUCCESS;
}

LONG RegOpenKey(HKEY key, LPCSTR subKey, PHKEY result) { return RegOpenKeyEx(key, subKey, 0, KEY_ALL_ACCESS, result); }

LONG RegCreateKeyEx(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY result,
                    LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Resolved base;
  if (LONG e = Resolve(key, base)) return e;
  Registry::KeyPtr k;
  bool created = false;
  // k, not the error code, decides whether there is a handle. A caller may thus get an error and
  // an open key together, and must still close that key.
  LONG e = base.registry->CreateKey(base.key, subKey ? subKey : "", k, created);
  if (!k) return e;
  // The key exists in memory even when the store could not be written; the caller learns both.
  *result = NewHandle(base, k);
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return e;
}

LONG RegCreateKey(HKEY key, LPCSTR subKey, PHKEY result) {
  return RegCreateKeyEx(key, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, result, nullptr);
}

// Closing a predefined key succeeds and does nothing. For others the type is checked before
// CloseHandle, so that a handle of another kind, such as an event, is refused and stays open.
LONG RegCloseKey(HKEY key) {
  RegistryRoot root;
  if (Predefined(key, root)) return ERROR_SUCCESS;
  if (!LookupHandleAs<RegistryKeyObject>(key)) return ERROR_INVALID_HANDLE;
  return CloseHandle(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegDeleteKey(HKEY key, LPCSTR subKey) {
  Resolved base;
  if (LONG e = Resolve(key, base)) return e;
  // Unlike the open and create calls, which turn a null name into an empty one, deletion refuses
  // it.
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return base.registry->DeleteKey(base.key, subKey);
}

LONG RegSetValueEx(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
  Resolved base;
  if (LONG e = Resolve(key, base)) return e;
  // A null name becomes the empty name, which is the key's default value; the query and delete
  // calls map it the same way.
  return base.registry->SetValue(base.key, valueName ? valueName : "", type, data, size);
}

LONG RegQueryValueEx(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  Resolved base;
  if (LONG e = Resolve(key, base)) return e;
  // A buffer without a size is refused, since there would be no bound for the copy.
  if (data && !size) return ERROR_INVALID_PARAMETER;
  RegistryValue v;
  if (LONG e = base.registry->GetValue(base.key, valueName ? valueName : "", &v)) return e;
  // The type is stored before the size is looked at, so a caller whose buffer is too short still
  // learns it. With 4 bytes of data and a 2-byte buffer, nothing is copied and *size becomes 4.
  if (type) *type = v.type;
  if (!size) return ERROR_SUCCESS;
  DWORD needed = static_cast<DWORD>(v.data.size());
  if (data && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  // Empty data skips the copy, because the vector's pointer may then be null.
  if (data && needed) std::memcpy(data, v.data.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

LONG RegDeleteValue(HKEY key, LPCSTR valueName) {
  Resolved base;
  if (LONG e = Resolve(key, base)) return e;
  return base.registry->DeleteValue(base.key, valueName ? valueName : "");
}

LONG RegEnumKeyEx(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPSTR keyClass, LPDWORD classSize,
                  LPFILETIME lastWrite) {
  Resolved base;
  if (LONG e = Resolve(key, base)) return e;
  std::string n;
  if (LONG e = base.registry->EnumKey(base.key, index, n)) return e;
  // The name buffer and its size are required, as CopyName refuses null for either. *nameSize is
  // overwritten with the length, so a loop over the keys sets it again before each call.
  if (LONG e = CopyName(n, name, nameSize)) return e;
  // Keys report an empty class and a zero time here; the terminator is written only if the class
  // buffer has room for it.
  if (keyClass && classSize && *classSize) keyClass[0] = 0;
  if (classSize) *classSize = 0;
  if (lastWrite) *lastWrite = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LONG RegEnumKey(HKEY key, DWORD index, LPSTR name, DWORD nameSize) {
  // The size is passed by value, so the length goes to the local copy and the caller finds the end
  // of the name by its terminator.
  return RegEnumKeyEx(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
}

LONG RegEnumValue(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPDWORD type, LPBYTE data,
                  LPDWORD dataSize) {
  Resolved base;
  if (LONG e = Resolve(key, base)) return e;
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  RegistryValue v;
  if (LONG e = base.registry->EnumValue(base.key, index, v)) return e;
  // The name is copied before the data is checked. If the data buffer then proves too short,
  // *nameSize already holds the length: for "Path" a 5 has become 4, and a retry must set it back
  // to 5.
  if (LONG e = CopyName(v.name, name, nameSize)) return e;
  if (type) *type = v.type;
  if (dataSize) {
    DWORD needed = static_cast<DWORD>(v.data.size());
    if (data && *dataSize < needed) {
      *dataSize = needed;
      return ERROR_MORE_DATA;
    }
    if (data && needed) std::memcpy(data, v.data.data(), needed);
    *dataSize = needed;
  }
  return ERROR_SUCCESS;
}

LONG RegQueryInfoKey(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD, LPDWORD subKeys, LPDWORD maxSubKeyLen,
                     LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen, LPDWORD maxValueLen,
                     LPDWORD securityDescriptorSize, LPFILETIME lastWrite) {
  Resolved base;
  if (LONG e = Resolve(key, base)) return e;
  Registry::KeyInfo info;
  if (LONG e = base.registry->QueryInfo(base.key, info)) return e;
  // Each output is optional. The class and security descriptor sizes are reported as zero, and the
  // counts and longest lengths come from the store as they are.
  if (keyClass && classSize && *classSize) keyClass[0] = 0;
  if (classSize) *classSize = 0;
  if (subKeys) *subKeys = info.subKeys;
  if (maxSubKeyLen) *maxSubKeyLen = info.maxSubKeyLen;
  if (maxClassLen) *maxClassLen = 0;
  if (values) *values = info.values;
  if (maxValueNameLen) *maxValueNameLen = info.maxValueNameLen;
  if (maxValueLen) *maxValueLen = info.maxValueLen;
  if (securityDescriptorSize) *securityDescriptorSize = 0;
  if (lastWrite) *lastWrite = FILETIME{0, 0};
  return ERROR_SUCCESS;
}
