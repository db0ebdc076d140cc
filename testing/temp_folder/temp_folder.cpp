#include "testing/temp_folder/temp_folder.h"

#include <stdlib.h>

#include <cerrno>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace qvtest {

TempFolder::TempFolder(const std::string& tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / (tag + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  dir_ = pattern;
  path_ = pattern;
  windows_ = "C:" + pattern;
  for (char& c : windows_)
    if (c == '/') c = '\\';
}

TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void TempFolder::Write(const std::string& relative, const std::string& bytes) const {
  const auto file = dir_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string TempFolder::Read(const std::string& relative) const {
  std::ifstream in(dir_ / relative, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace qvtest
