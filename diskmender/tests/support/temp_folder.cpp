/*
 * Creates an empty host folder under a unique name and offers it to the emulated machine as a C:
 * path. Enter switches the machine there, and the destructor switches back before deleting it.
 */
#include "diskmender/tests/support/temp_folder.h"

#include <unistd.h>

#include <atomic>
#include <fstream>

#include "platform/machine/machine.h"

namespace dmtest {

TempFolder::TempFolder(const std::string& tag) {
  static std::atomic<int> serial{0};
  // The process id separates parallel test programs, and the serial separates folders within one.
  dir_ = std::filesystem::temp_directory_path() /
         ("qv_diskmender_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  windows_ = "C:" + dir_.string();
  for (char& c : windows_)
    if (c == '/') c = '\\';
}

TempFolder::~TempFolder() {
  if (entered_) platform::Machine::Current().SetCurrentDirectoryPath(previous_);
  // The error-code form keeps a failed delete from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void TempFolder::Write(const std::string& relative, const std::string& bytes) const {
  const auto path = dir_ / relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void TempFolder::Enter() {
  auto& machine = platform::Machine::Current();
  if (!entered_) previous_ = machine.CurrentDirectory();
  machine.SetCurrentDirectoryPath(windows_);
  entered_ = true;
}

}  // namespace dmtest
