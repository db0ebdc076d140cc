#include "testing/temp_folder/temp_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace qvtest {

TempFolder::TempFolder(const std::string& tag) {
  // Tags may be parameterized test names ("Case/0x3185"); a slash would name a folder below.
  std::string name = tag;
  for (char& c : name)
    if (c == '/') c = '_';
  // Digits only after the tag: some programs' path handling is tested with these folders, and
  // mkdir's refusal of an existing name keeps two processes or two objects apart.
  static std::atomic<unsigned> serial{0};
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    dir_ = base / (name + "_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    if (::mkdir(dir_.c_str(), 0700) == 0) break;
    if (errno != EEXIST) throw std::system_error(errno, std::generic_category(), "mkdir " + dir_.string());
  }
  path_ = dir_.string();
  windows_ = "C:" + path_;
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
