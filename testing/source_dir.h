// Where the source tree is, for tests that read fixtures and the sample installation.
// ctest gives QV_SOURCE_DIR; a test started by hand falls back to the path it was compiled from,
// which is only absolute when ccache did not rewrite it.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace qvtest {

inline std::filesystem::path SourceDir(const char* thisFile, int levelsBelowRoot) {
  if (const char* dir = std::getenv("QV_SOURCE_DIR"); dir && *dir) return dir;
  std::filesystem::path p = std::filesystem::absolute(thisFile).parent_path();
  for (int i = 0; i < levelsBelowRoot; ++i) p = p.parent_path();
  return p;
}

}  // namespace qvtest
