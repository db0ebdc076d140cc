// Whole-file reads and writes through the loading program's file calls, so that the library sees the
// same volumes, drive letters and errors as the program that hands it paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xceedzip {

// False when the file cannot be opened or read to its end.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& data);
// Writes a new file (fails when one exists); a partly written file is removed again.
bool WriteNewFile(const std::string& path, const std::uint8_t* data, std::size_t size);
// Puts `from` in the place of `to`, replacing it.
bool ReplaceFile(const std::string& from, const std::string& to);
bool RemoveFile(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace xceedzip
