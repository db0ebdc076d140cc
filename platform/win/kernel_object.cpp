#include "platform/win/kernel_object.h"

#include <vector>

namespace platform {

BOOL KernelObject::Read(void*, DWORD, DWORD* done, OVERLAPPED*) {
  if (done) *done = 0;
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}

BOOL KernelObject::Write(const void*, DWORD, DWORD* done, OVERLAPPED*) {
  if (done) *done = 0;
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}

BOOL KernelObject::Ioctl(DWORD, void*, DWORD, void*, DWORD, DWORD* returned, OVERLAPPED*) {
  if (returned) *returned = 0;
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}

// Never destroyed: a thread still running while the process exits (a detached worker ending, say)
// may lock and notify them after static destructors have run.
std::mutex& Dispatcher::Mutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::condition_variable& Dispatcher::Changed() {
  static auto* cv = new std::condition_variable;
  return *cv;
}

namespace {

// Handle values are (slot + 1) * 4, as on Windows they are multiples of four and never 0 or -1.
struct HandleTable {
  std::mutex mutex;
  std::vector<std::shared_ptr<KernelObject>> slots;
  std::vector<std::size_t> freeSlots;
  std::size_t open = 0;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // never destroyed: handles may be closed during exit
  return *table;
}

bool SlotOf(HANDLE h, std::size_t& slot) {
  auto v = reinterpret_cast<std::uintptr_t>(h);
  if (v == 0 || v % 4 != 0 || h == INVALID_HANDLE_VALUE) return false;
  slot = v / 4 - 1;
  return true;
}

}  // namespace

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
  if (!object) return nullptr;
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  std::size_t slot;
  if (!t.freeSlots.empty()) {
    slot = t.freeSlots.back();
    t.freeSlots.pop_back();
    t.slots[slot] = std::move(object);
  } else {
    slot = t.slots.size();
    t.slots.push_back(std::move(object));
  }
  ++t.open;
  return reinterpret_cast<HANDLE>((slot + 1) * 4);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE h) {
  std::size_t slot;
  if (!SlotOf(h, slot)) return nullptr;
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  if (slot >= t.slots.size()) return nullptr;
  return t.slots[slot];
}

std::size_t OpenHandleCount() {
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  return t.open;
}

}  // namespace platform

BOOL CloseHandle(HANDLE h) {
  using namespace platform;
  std::size_t slot;
  std::shared_ptr<KernelObject> object;
  if (SlotOf(h, slot)) {
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    if (slot < t.slots.size() && t.slots[slot]) {
      object = std::move(t.slots[slot]);
      t.slots[slot].reset();
      t.freeSlots.push_back(slot);
      --t.open;
    }
  }
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Other handles may share the object (named objects): only the last one closes it.
  if (object.use_count() == 1) object->OnLastHandleClosed();
  return TRUE;
}
