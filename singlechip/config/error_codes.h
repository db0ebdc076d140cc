// "ErrorCodes.txt" of the working folder: one description per line, in file order; empty lines and
// lines beginning with '/' are left out.
#pragma once

#include <string>
#include <vector>

// False when the file cannot be opened (lines is then empty).
bool ReadErrorCodeLines(const std::string& path, std::vector<std::string>& lines);
