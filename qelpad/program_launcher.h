// How the utility starts another program: a command line in a working folder, as a new process
// with a normal window. Tests install a recorder in place of the machine's process starter.
#pragma once

#include <string>

class ProgramLauncher {
 public:
  virtual ~ProgramLauncher() = default;
  // True when the process was started.
  virtual bool Start(const std::string& commandLine, const std::string& workingFolder) = 0;
};

// The launcher in use: the machine's process starter unless another is installed.
ProgramLauncher& CurrentLauncher();
// Installs a launcher (null: none); returns the previous one. The caller keeps ownership.
ProgramLauncher* SetProgramLauncher(ProgramLauncher* launcher);
