// What the run tests on two-hub lines share: the hubs' names, the line's configuration and a
// reader of the files the tool or the drives leave on the host.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace scantest {

inline constexpr const char* kHubA = "USB#Vid_05e3&Pid_0608#5&1&0&1";
inline constexpr const char* kHubB = "USB#Vid_05e3&Pid_0608#5&1&0&2";
inline constexpr const char* kConfig = "QV4764_SLC_4G.cfg";

inline std::string ReadHost(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace scantest
