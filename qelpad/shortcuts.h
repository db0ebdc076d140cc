// The utility's shortcuts: "QelPad Utility.lnk" in the start menu's Programs folder to the installed
// program, and "Logout.lnk" at the root of the zone the drive shows after a login.
#pragma once

#include <string>

// Programs folder + "\QelPad Utility.lnk" to target; nothing when the folder cannot be found.
void CreateProgramsShortcut(const std::string& target);
// "%c:\Logout.lnk" on the drive found last, to target with the arguments. Failures are silent.
void CreateLogoutShortcut(const std::string& target, const std::string& arguments);
// The Programs folder's shortcut path; empty when the folder cannot be found.
std::string ProgramsShortcutPath();
