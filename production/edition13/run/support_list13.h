// Edition 1.3's code-bank support list: the flash part names a code-bank version supports, one
// name fragment per line of "<dir>\codebank\<platform>\<version>\Support_List.txt".
#pragma once

#include <string>
#include <vector>

namespace e13 {

// Completes path (the working directory followed by "\codebank") with the platform folder of the
// controller type, the seven characters after the leading 'C' of the version and the file name;
// false when no list applies (model QV4769, a version not starting with 'C').
bool ReadSupportListFile(const std::string& version, const std::string& controllerType, std::string& path);
// Empties the list and reads every line of the version's list file into it; true when it holds a line.
bool LoadSupportList(const std::string& directory, const std::string& version, const std::string& controllerType,
                     std::vector<std::string>& list);
// Whether some line of the list occurs anywhere in the part name.
bool FindInStringList(const std::string& partName, const std::vector<std::string>& list);

}  // namespace e13
