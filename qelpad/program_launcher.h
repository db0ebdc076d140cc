// How the utility starts another program: a command line in a working folder, as a new process
// with a normal window. The machine's process starter is installed here; tests install a recorder.
#pragma once

#include <string>

class ProgramLauncher {
 public:
  virtual ~ProgramLauncher() = default;
  // True when the process was started.
  virtual bool Start(const std::string& commandLine, const std::string& workingFolder) = 0;
};

// The launcher in use; until one is installed, starting fails (nothing runs).
ProgramLauncher& CurrentLauncher();
// Installs a launcher (null: none); returns the previous one. The caller keeps ownership.
ProgramLauncher* SetProgramLauncher(ProgramLauncher* launcher);
