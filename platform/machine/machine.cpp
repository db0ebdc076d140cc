/*
 * Holds the process-wide current machine and the state that every kind of machine shares.
 * Current() builds a machine on first use through the installed builder, while SetCurrent() swaps
 * in another and hands back the old one. The accessors defined here for facts, drives, current
 * folder and devices each take the machine's own mutex and return copies or shared pointers, so a
 * result stays usable after the lock is gone.
 */
#include "platform/machine/machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <stdexcept>

namespace platform {

namespace {
// Host path "/a/b" in Windows form on drive C:, which is the host's root.
std::string HostCwdAsWindowsPath() {
  char buf[PATH_MAX];
  // If the folder cannot be read, the root stands in and the result is "C:\".
  std::string p = getcwd(buf, sizeof buf) ? buf : "/";
  std::string w = "C:";
  for (char c : p) w += (c == '/') ? '\\' : c;
  if (w == "C:") w = "C:\\";
  return w;
}
struct CurrentMachine {
  std::mutex mutex;
  std::shared_ptr<Machine> machine;
  std::atomic<Machine*> fast{nullptr};
};

CurrentMachine& Slot() {
  static CurrentMachine* slot = new CurrentMachine;  // never destroyed: threads may ask during exit
  return *slot;
}

// Constant-initialised: null, not garbage, for a static initialiser that asks before the builder
// library has installed itself.
constinit std::atomic<Machine::Builder> g_defaultBuilder{nullptr};

}  // namespace

void Machine::SetDefaultBuilder(Builder builder) { g_defaultBuilder.store(builder); }

// The atomic pointer spares later calls the mutex; its acquire pairs with the release store, so a
// thread that sees the pointer also sees the finished machine. The reference does not own the
// machine, which must be kept alive elsewhere once SetCurrent replaces it.
Machine& Machine::Current() {
  auto& s = Slot();
  if (Machine* m = s.fast.load(std::memory_order_acquire)) return *m;
  std::lock_guard lock(s.mutex);
  if (!s.machine) {
    Builder build = g_defaultBuilder.load();
    if (!build) throw std::logic_error("no machine is set and no machine builder is linked (qv_platform_world)");
    // Runs with the slot's mutex held, so a builder must not call Current() or SetCurrent(). If it
    // throws, the slot stays empty and the next call tries again.
    s.machine = build();
    s.fast.store(s.machine.get(), std::memory_order_release);
  }
  return *s.machine;
}

// Passing null empties the slot, and the next Current() builds a default machine. The caller
// receives ownership of the previous one, so its destructor does not run under this lock.
std::shared_ptr<Machine> Machine::SetCurrent(std::shared_ptr<Machine> machine) {
  auto& s = Slot();
  std::lock_guard lock(s.mutex);
  auto previous = std::move(s.machine);
  s.machine = std::move(machine);
  s.fast.store(s.machine.get(), std::memory_order_release);
  return previous;
}

Machine::Machine() : currentDir_(HostCwdAsWindowsPath()) {}
Machine::~Machine() = default;

std::string Machine::NamedObjectFolder() const {
  struct stat st;
  if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return "/tmp";
}

SystemFacts Machine::facts() const {
  std::lock_guard lock(mutex_);
  return facts_;
}

void Machine::SetFacts(const SystemFacts& facts) {
  std::lock_guard lock(mutex_);
  facts_ = facts;
}

void Machine::MountDrive(char letter, std::shared_ptr<FileSystem> fs) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  // DriveMask shifts by letter minus 'A', so only 'A' to 'Z' may become keys.
  if (letter < 'A' || letter > 'Z') return;
  std::lock_guard lock(mutex_);
  if (fs)
    drives_[letter] = std::move(fs);
  else
    drives_.erase(letter);
}

void Machine::UnmountDrive(char letter) { MountDrive(letter, nullptr); }

std::shared_ptr<FileSystem> Machine::Drive(char letter) const {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  std::lock_guard lock(mutex_);
  auto it = drives_.find(letter);
  return it == drives_.end() ? nullptr : it->second;
}

DWORD Machine::DriveMask() const {
  std::lock_guard lock(mutex_);
  DWORD mask = 0;
  // With A: and C: mounted this gives 1 | 4 = 5.
  for (auto& [letter, fs] : drives_) mask |= 1u << (letter - 'A');
  return mask;
}

std::string Machine::CurrentDirectory() const {
  std::lock_guard lock(mutex_);
  return currentDir_;
}

void Machine::SetCurrentDirectoryPath(const std::string& windowsPath) {
  std::lock_guard lock(mutex_);
  currentDir_ = windowsPath;
}

void Machine::SetDeviceNamespace(std::shared_ptr<DeviceNamespace> ns) {
  std::lock_guard lock(mutex_);
  devices_ = std::move(ns);
}

std::shared_ptr<DeviceNamespace> Machine::Devices() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

}  // namespace platform
