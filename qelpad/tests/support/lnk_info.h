// Shell link files read by lnkinfo (liblnk-utils), the outside judge of the shortcuts.
#pragma once

#include <map>
#include <string>

namespace qelpad::test {

bool HaveLnkInfo();
// lnkinfo's "Name : value" lines of a link file ("Local path", "Command line arguments", ...);
// empty when lnkinfo cannot read it.
std::map<std::string, std::string> LnkInfo(const std::string& hostFile);

}  // namespace qelpad::test
