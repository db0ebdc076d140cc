#include "platform/machine/host_machine.h"

#include "platform/machine/machine_select.h"

#include "platform/dev/serial_host_ports.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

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
  if (gethostname(host, sizeof host - 1) == 0 && host[0]) {
    std::string name;
    for (char* p = host; *p && *p != '.' && name.size() < 15; ++p)
      name += (*p >= 'a' && *p <= 'z') ? static_cast<char>(*p - 'a' + 'A') : *p;
    f.computerName = name;
  }
  const char* locale = std::getenv("LC_ALL");
  if (!locale || !*locale) locale = std::getenv("LC_MESSAGES");
  if (!locale || !*locale) locale = std::getenv("LANG");
  f.systemLanguage = f.userLanguage = LanguageFromLocale(locale);
  f.ansiCodePage = AnsiCodePageForLanguage(f.systemLanguage);
  return f;
}

HostMachine::HostMachine() {
  SetFacts(HostSystemFacts());
  // COM ports: the host ttys that QV_COM_PORTS names ("COM1=/dev/ttyUSB0;COM3=/dev/ttyS2").
  const char* comPorts = std::getenv("QV_COM_PORTS");
  if (comPorts && *comPorts && !Devices()) {
    std::vector<std::string> errors;
    auto ports = ParseHostSerialSetting(comPorts, errors);
    for (const auto& e : errors) std::fprintf(stderr, "QV_COM_PORTS: %s\n", e.c_str());
    auto registry = std::make_shared<DeviceRegistry>();
    RegisterHostSerialPorts(*this, *registry, ports);
    SetDeviceNamespace(registry);
  }
}
HostMachine::~HostMachine() = default;

std::string HostMachine::DefaultRegistryPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string base;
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
  if (made) WriteComputerNameKey(*this);
  return *registry_;
}

}  // namespace platform
