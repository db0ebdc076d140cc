/*
 * Presents the running Linux host through the Machine interface. Construction fills in the facts
 * from the host name and the environment, then sets up device lookup with serial ports ahead of
 * USB. The registry comes later: the first call to registry() loads it under registryMutex_ and
 * then writes the computer name into it, so the facts must be set before that call.
 */
#include "platform/machine/host_machine.h"

#include "platform/machine/machine_select.h"

#include "platform/dev/device_registry.h"
#include "platform/machine/serial_host_ports.h"
#include "platform/machine/sysfs_usb.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// Matches by prefix, so an encoding suffix does not matter: "zh_TW.UTF-8" gives 1028 and "de_AT"
// gives 1031. A null, empty or unlisted locale falls back to 1033.
LANGID LanguageFromLocale(const char* locale) {
  if (!locale || !*locale) return 1033;
  std::string l(locale);
  if (l.rfind("zh_TW", 0) == 0 || l.rfind("zh_HK", 0) == 0) return 1028;
  if (l.rfind("zh_CN", 0) == 0 || l.rfind("zh_SG", 0) == 0) return 2052;
  if (l.rfind("ja", 0) == 0) return 1041;
  if (l.rfind("ko", 0) == 0) return 1042;
  if (l.rfind("de", 0) == 0) return 1031;
  if (l.rfind("fr", 0) == 0) return 1036;
  return 1033;
}

}  // namespace

UINT AnsiCodePageForLanguage(LANGID lang) {
  if (lang == 1028) return 950;
  if (lang == 2052) return 936;
  return 1252;
}

SystemFacts HostSystemFacts() {
  SystemFacts f;
  char host[256] = {};
  // The buffer is zeroed and its last byte is held back, so the name ends in a null even if
  // gethostname cuts it short.
  if (gethostname(host, sizeof host - 1) == 0 && host[0]) {
    std::string name;
    // Keeps the first label only, at most 15 characters, in ASCII capitals: "devbox.lan" becomes
    // "DEVBOX".
    for (char* p = host; *p && *p != '.' && name.size() < 15; ++p)
      name += (*p >= 'a' && *p <= 'z') ? static_cast<char>(*p - 'a' + 'A') : *p;
    f.computerName = name;
  }
  if (const char* user = std::getenv("USER"); user && *user) f.userName = user;
  const char* locale = std::getenv("LC_ALL");
  // A variable that is set but empty counts as unset, so the next one is tried.
  if (!locale || !*locale) locale = std::getenv("LC_MESSAGES");
  if (!locale || !*locale) locale = std::getenv("LANG");
  f.systemLanguage = f.userLanguage = LanguageFromLocale(locale);
  f.ansiCodePage = AnsiCodePageForLanguage(f.systemLanguage);
  return f;
}

namespace {

// Serial ports by name first, then the USB devices that sysfs shows.
class HostDevices : public DeviceNamespace {
 public:
  HostDevices(std::shared_ptr<DeviceRegistry> serial, std::shared_ptr<SysfsDevices> usb)
      : serial_(std::move(serial)), usb_(std::move(usb)) {}
  std::shared_ptr<KernelObject> OpenDevice(const std::string& path, DWORD access, DWORD share, DWORD flags,
                                           DWORD& err) override {
    // Contains decides the route, so a path the serial registry knows does not fall through to USB
    // even when opening it fails.
    if (serial_ && serial_->Contains(path)) return serial_->OpenDevice(path, access, share, flags, err);
    if (usb_) return usb_->OpenDevice(path, access, share, flags, err);
    err = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }

 private:
  std::shared_ptr<DeviceRegistry> serial_;
  std::shared_ptr<SysfsDevices> usb_;
};

}  // namespace

HostMachine::HostMachine() {
  SetFacts(HostSystemFacts());
  // COM ports: the host ttys that QV_COM_PORTS names ("COM1=/dev/ttyUSB0;COM3=/dev/ttyS2").
  std::shared_ptr<DeviceRegistry> serial;
  const char* comPorts = std::getenv("QV_COM_PORTS");
  if (comPorts && *comPorts) {
    std::vector<std::string> errors;
    auto ports = ParseHostSerialSetting(comPorts, errors);
    // Errors are only reported; whatever ports the parser returned are still registered.
    for (const auto& e : errors) std::fprintf(stderr, "QV_COM_PORTS: %s\n", e.c_str());
    serial = std::make_shared<DeviceRegistry>();
    RegisterHostSerialPorts(*this, *serial, ports);
  }
  // The USB tree and its drives, read from sysfs when a program looks.
  auto usb = SysfsDevices::Attach(*this);
  SetDeviceNamespace(std::make_shared<HostDevices>(std::move(serial), std::move(usb)));
}
HostMachine::~HostMachine() = default;

std::string HostMachine::DefaultRegistryPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string base;
  // A relative XDG_STATE_HOME is ignored. If HOME is missing as well, the base becomes
  // /tmp/.local/state.
  if (state && *state == '/') {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "/tmp") + "/.local/state";
  }
  return base + "/qv47xx/registry.json";
}

Registry& HostMachine::registry() {
  bool made = false;
  {
    std::lock_guard lock(registryMutex_);
    if (!registry_) {
      auto path = DefaultRegistryPath();
      try {
        registry_ = std::make_shared<Registry>(path);
      } catch (const std::exception& e) {
        // Keep the unreadable file for inspection and go on with an empty registry.
        std::string aside = path + ".unreadable";
        std::rename(path.c_str(), aside.c_str());
        std::fprintf(stderr, "%s (kept as %s)\n", e.what(), aside.c_str());
        registry_ = std::make_shared<Registry>(path);
      }
      made = true;
    }
  }
  // Must run after the lock is released: WriteComputerNameKey calls registry() again, and
  // registryMutex_ is not recursive. That inner call finds registry_ set, so its own made stays
  // false and the recursion ends there.
  if (made) WriteComputerNameKey(*this);
  return *registry_;
}

}  // namespace platform
