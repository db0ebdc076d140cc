// Helpers of the configuration tests: scratch folders, files, the sample installation, a fixed clock.
#pragma once

#include <string>

#include "testing/temp_folder/temp_folder.h"

namespace cfgtest {

// A fresh folder below the temporary directory, removed with everything in it at the end of the scope.
using TempDir = qvtest::TempFolder;

// Makes a host folder the process's current directory for the scope.
class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::string& hostPath);
  ~ScopedCurrentDirectory();

 private:
  std::string previous_;
};

void WriteHostFile(const std::string& path, const std::string& bytes);
std::string ReadHostFile(const std::string& path);
bool HostFileExists(const std::string& path);
// The sample installation of the source tree (install/).
std::string InstallDir();
// Freezes the machine's wall clock at a UTC date and time (local time = UTC).
void FreezeClock(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);

}  // namespace cfgtest
