// Starting the utility again: the installed copy with -p after the first run, the program's own
// file with -k when the panel closes for a restart.
#pragma once

#include <string>

// Starts program with the command line "\"program\" switchText" (quoted, so that a Windows folder
// with blanks still names the program), the Windows folder as working folder, shown normally.
bool StartUtility(const std::string& program, const char* switchText);
