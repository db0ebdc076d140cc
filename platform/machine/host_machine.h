// This Linux host as the machine: its clock, its name and language, a registry kept under the
// user's state folder ($XDG_STATE_HOME or ~/.local/state, "qv47xx/registry.json").
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/machine/machine.h"
#include "platform/machine/registry_store.h"

namespace platform {

class HostMachine : public Machine {
 public:
  HostMachine();
  ~HostMachine() override;

  bool IsEmulated() const override { return false; }
  // Read on first use, so that a program that never touches the registry never reads the file.
  Registry& registry() override;

  static std::string DefaultRegistryPath();

 private:
  std::mutex registryMutex_;
  std::shared_ptr<Registry> registry_;
};

// The Windows ANSI code page of a language: 1028 -> 950, 2052 -> 936, else 1252.
UINT AnsiCodePageForLanguage(LANGID lang);

// Facts of this host: host name as the computer name, language from LC_ALL/LC_MESSAGES/LANG.
SystemFacts HostSystemFacts();

}  // namespace platform
