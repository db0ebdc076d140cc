// Where the running program lies in the machine's drive letters.
#pragma once

#include <string>

namespace qelpad {

// The machine path ("D:\Qelpad.exe") of the host file `hostPath` when it lies below a drive letter's
// host folder (the deepest one wins); empty when no drive holds it.
std::string MachinePathOf(const std::string& hostPath);

// Names the running program by its machine path, so that a copy started from a drive's folder knows
// its drive folder and the Windows folder copy knows itself installed.
void NameRunningProgram();

}  // namespace qelpad
