/*
 * Gives the configuration tests control over their surroundings: host files, the process's current
 * directory and the emulated machine's clock. ScopedCurrentDirectory puts the former directory
 * back when its scope ends. FreezeClock has no such undo here, so its setting stays on the current
 * machine.
 */
#include "testing/config_files/config_test_support.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/machine/machine.h"
#include "platform/win/files.h"

namespace cfgtest {

ScopedCurrentDirectory::ScopedCurrentDirectory(const std::string& hostPath) {
  char buf[MAX_PATH] = {};
  GetCurrentDirectory(sizeof buf, buf);
  previous_ = buf;
  SetCurrentDirectory(hostPath.c_str());
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() { SetCurrentDirectory(previous_.c_str()); }

// Creates missing parent folders first, since opening the stream would not; binary mode keeps line
// endings as given.
void WriteHostFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// A file that cannot be opened yields an empty string, just as an empty file does.
std::string ReadHostFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool HostFileExists(const std::string& path) { return std::filesystem::exists(path); }

std::string InstallDir() {
  if (const char* src = std::getenv("QV_SOURCE_DIR")) return std::string(src) + "/install";
  // This file lies at production/config/tests/support/ of the source tree.
  std::filesystem::path here(__FILE__);
  return (here.parent_path() / "../../../../install").lexically_normal().string();
}

void FreezeClock(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC whatever the host's time zone; year 2026, month 12 arrive as
  // 126 and 11.
  std::int64_t seconds = timegm(&tm);
  auto& clock = platform::Machine::Current().clock();
  clock.SetUtcOffsetMinutes(0);
  clock.SetWallStart(seconds * 1000, true);
}

}  // namespace cfgtest
