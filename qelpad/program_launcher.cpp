#include "qelpad/program_launcher.h"

#include <atomic>

namespace {

class NoLauncher : public ProgramLauncher {
 public:
  bool Start(const std::string&, const std::string&) override { return false; }
};

NoLauncher g_none;
std::atomic<ProgramLauncher*> g_launcher{nullptr};

}  // namespace

ProgramLauncher& CurrentLauncher() {
  ProgramLauncher* l = g_launcher.load();
  return l ? *l : g_none;
}

ProgramLauncher* SetProgramLauncher(ProgramLauncher* launcher) { return g_launcher.exchange(launcher); }
