/*
 * Gives the program one place to start other processes through, with a replaceable implementation.
 * CurrentLauncher returns the installed launcher, or the built-in one that calls CreateProcess
 * when none is set.
 */
#include "qelpad/program_launcher.h"

#include <atomic>

#include "platform/ui/afx.h"
#include "platform/win/files.h"
#include "platform/win/process.h"

namespace {

// The machine's process starter: the command line as Windows would take it, shown normally.
class MachineLauncher : public ProgramLauncher {
 public:
  bool Start(const std::string& commandLine, const std::string& workingFolder) override {
    // CreateProcess may write into its command line, so it gets a modifiable copy.
    std::string line = commandLine;
    STARTUPINFO startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION info{};
    if (!CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       workingFolder.empty() ? nullptr : workingFolder.c_str(), &startup, &info))
      return false;
    CloseHandle(info.hProcess);
    return true;
  }
};

MachineLauncher g_machine;
// Not owned: an installed launcher must outlive its use or be replaced first.
std::atomic<ProgramLauncher*> g_launcher{nullptr};

}  // namespace

ProgramLauncher& CurrentLauncher() {
  ProgramLauncher* l = g_launcher.load();
  return l ? *l : g_machine;
}

// Returns null if the built-in launcher was in use; passing the result back restores the earlier
// state.
ProgramLauncher* SetProgramLauncher(ProgramLauncher* launcher) { return g_launcher.exchange(launcher); }
