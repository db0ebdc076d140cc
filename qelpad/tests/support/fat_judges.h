// The outside judges of the volumes the drive makers write, for the tests that link
// testing/fat_judges/fat_tools.cpp: mtools and fsck.fat over a cut-out image.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "testing/fat_judges/fat_tools.h"

namespace qelpad::test {

inline std::string HostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The output of an mtools command on the image.
inline std::string Mtools(const std::string& tool, const std::string& image, const std::string& args = "") {
  return fattest::Run("MTOOLS_SKIP_CHECK=1 " + fattest::Tool(tool) + " -i " + fattest::Quote(image) + " " + args)
      .output;
}

// fsck.fat -n finds nothing but the zero label field of the boot sector beside the root's label.
inline void ExpectFsckClean(const std::string& image) {
  auto r = fattest::Run(fattest::Tool("fsck.fat") + " -n " + fattest::Quote(image));
  std::string rest;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.rfind("fsck.fat ", 0) == 0 || line.find("files,") != std::string::npos ||
        line.find("and label '' stored in boot sector and different") != std::string::npos ||
        line.find("Auto-copying volume label from root directory") != std::string::npos ||
        line == "Label '' stored in boot sector is not valid." ||
        line.find("Auto-removing label from boot sector.") != std::string::npos ||
        line.rfind("Leaving filesystem", 0) == 0 || line.rfind("Checking we can access", 0) == 0 ||
        line.rfind("Boot sector contents", 0) == 0)
      continue;
    rest += line + "\n";
  }
  EXPECT_TRUE(r.status == 0 || r.status == 1) << r.output;
  EXPECT_EQ(rest, "") << r.output;
}

}  // namespace qelpad::test
