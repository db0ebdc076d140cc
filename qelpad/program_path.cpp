/*
 * Translates a host file path into a drive-letter path by comparing it with the host folder of
 * each drive, and uses this to give the running program its machine name. Both sides are made
 * canonical first, so links and dots do not spoil the comparison.
 */
#include "qelpad/program_path.h"

#include <filesystem>

#include "platform/machine/file_system.h"
#include "platform/machine/machine.h"

namespace qelpad {

std::string MachinePathOf(const std::string& hostPath) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string path = fs::weakly_canonical(hostPath, ec).string();
  platform::Machine& machine = platform::Machine::Current();
  char best = 0;
  std::string rest;
  std::size_t bestLength = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    auto drive = machine.Drive(letter);
    const std::string host = drive ? drive->HostRoot() : std::string();
    if (host.empty()) continue;
    const std::string root = fs::weakly_canonical(host, ec).string();
    // The closing slash keeps /mnt/d from matching /mnt/data/x.
    const std::string prefix = root == "/" ? root : root + "/";
    // A longer root replaces a shorter one; with equal roots the earlier letter stays.
    if (path.rfind(prefix, 0) != 0 || (best && root.size() <= bestLength)) continue;
    best = letter;
    bestLength = root.size();
    rest = path.substr(prefix.size());
  }
  if (!best) return {};
  for (char& c : rest)
    if (c == '/') c = '\\';
  return std::string(1, best) + ":\\" + rest;
}

void NameRunningProgram() {
  platform::Machine& machine = platform::Machine::Current();
  // A name that is already set is kept.
  if (!machine.ModuleFileName().empty()) return;
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return;
  const std::string path = MachinePathOf(self);
  if (!path.empty()) machine.SetModuleFileName(path);
}

}  // namespace qelpad
