/*
 * Gives a test a private directory on the host, named by tag and process id, and its path in the
 * machine's form. Enter makes it the machine's current directory; the destructor undoes that and
 * deletes the folder.
 */
#include "production/run/tests/support/working_folder.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/machine/machine.h"

WorkingFolder::WorkingFolder(const std::string& tag) {
  dir_ = std::filesystem::temp_directory_path() / ("qv_prodrun_" + tag + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  windows_ = "C:" + dir_.string();
  for (char& c : windows_)
    if (c == '/') c = '\\';
}

WorkingFolder::~WorkingFolder() {
  if (entered_) platform::Machine::Current().SetCurrentDirectoryPath(previous_);
  std::error_code ec;
  // The error code overload reports a failed removal without throwing from the destructor.
  std::filesystem::remove_all(dir_, ec);
}

void WorkingFolder::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream(dir_ / name, std::ios::binary) << bytes;
}

std::string WorkingFolder::Read(const std::string& name) const {
  std::ifstream in(dir_ / name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WorkingFolder::Enter() {
  auto& machine = platform::Machine::Current();
  // Saved on the first call only, or a second Enter would record this folder as the previous one.
  if (!entered_) previous_ = machine.CurrentDirectory();
  machine.SetCurrentDirectoryPath(windows_);
  entered_ = true;
}
