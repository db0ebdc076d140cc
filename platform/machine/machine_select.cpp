#include "platform/machine/machine_select.h"

#include <stdlib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/machine/host_machine.h"
#include "platform/machine/registry_store.h"

namespace platform {

namespace {

std::shared_ptr<Machine> BuildDefaultMachine() {
  const char* world = std::getenv("QV_WORLD");
  if (world && *world) return LoadWorldFile(world);
  return std::make_shared<HostMachine>();
}

// Installs the builder before any ordinary static initialiser can ask for the machine.
struct InstallBuilder {
  InstallBuilder() { Machine::SetDefaultBuilder(&BuildDefaultMachine); }
};
__attribute__((init_priority(101))) InstallBuilder g_installBuilder;

}  // namespace

// Every program and test that links qv_platform is linked with this symbol undefined, so that the
// linker takes this object from the archive even when nothing else in it is called.
extern "C" {
extern const char qv_platform_world_builder;
const char qv_platform_world_builder = 1;
}

Machine& LoadCurrentMachineOrExit() {
  // A file-size limit (ulimit -f) makes a write fail with EFBIG, as a full disk would, instead of
  // ending the program: the machine's own files are written from here on.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return Machine::Current();
  } catch (const WorldError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::fflush(stderr);
    std::exit(2);
  }
}

void WriteComputerNameKey(Machine& machine) {
  Registry& reg = machine.registry();
  std::string name = machine.facts().computerName;
  std::vector<BYTE> data(name.begin(), name.end());
  data.push_back(0);
  Registry::KeyPtr key;
  bool created = false;
  if (reg.CreateKey(reg.Root(RegistryRoot::LocalMachine), "SYSTEM\\ControlSet001\\Control\\ComputerName\\ComputerName",
                    key, created) != 0 && !key)
    return;
  RegistryValue current;
  if (reg.GetValue(key, "ComputerName", &current) == 0 && current.type == 1 && current.data == data) return;
  reg.SetValue(key, "ComputerName", 1, data.data(), static_cast<DWORD>(data.size()));
}

ScopedMachine::ScopedMachine() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qv-machine-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary state folder");
  tempDir_ = tmpl;
  machine_ = std::make_shared<EmulatedMachine>(tempDir_);
  previous_ = Machine::SetCurrent(machine_);
}

ScopedMachine::ScopedMachine(std::shared_ptr<Machine> machine) : machine_(std::move(machine)) {
  previous_ = Machine::SetCurrent(machine_);
}

ScopedMachine::~ScopedMachine() {
  Machine::SetCurrent(previous_);
  machine_.reset();
  if (!tempDir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(tempDir_, ec);
  }
}

}  // namespace platform
