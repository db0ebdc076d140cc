// Replacing a host file whole: the old or the new contents, no temporary beside it, errno and a
// message naming the file on failure.
#include "base/replace_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Lists direct entries only; a file inside a subfolder would not appear.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST(ReplaceFileContents, OldOrNewAndNothingBeside) {
  // mkdtemp writes the chosen name over the XXXXXX in place, so the template has to be a
  // modifiable string.
  std::string tmpl = (fs::temp_directory_path() / "qv-replace-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(tmpl.data()));
  const fs::path dir = tmpl;
  struct Case {
    const char* what;
    bool existing;
    const char* name;
    qv::ReplaceFileWay way;
    bool ok;
    // Compared only when ok is false.
    int errnoAfter;
  } cases[] = {
      {"a new file, synced", false, "a.txt", {}, true, 0},
      {"replacing, synced", true, "a.txt", {}, true, 0},
      {"replacing with another temporary and no sync", true, "b.json", {".new", false}, true, 0},
      {"a missing folder", false, "none/c.txt", {}, false, ENOENT},
      {"a folder in the target's place", false, "sub", {".new", false}, false, EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the replacement runs.
    if (c.existing) std::ofstream(dir / c.name, std::ios::binary) << "the old contents";
    const std::set<std::string> before = Names(dir);
    std::string error;
    errno = 0;
    EXPECT_EQ(qv::ReplaceFileContents((dir / c.name).string(), "new", error, c.way), c.ok);
    if (c.ok) {
      EXPECT_EQ(Read(dir / c.name), "new");
      EXPECT_EQ(error, "");
      std::set<std::string> after = Names(dir);
      // The target's name is taken out of both sets because a new file is absent from the earlier
      // one; whatever else differs is a leftover.
      after.erase(c.name);
      std::set<std::string> expected = before;
      expected.erase(c.name);
      EXPECT_EQ(after, expected) << "a temporary stayed";
    } else {
      // The missing folder fails when the temporary is opened. The folder in the target's place
      // fails only at the rename, after the temporary was written, so there the listing below
      // proves that it was removed.
      EXPECT_EQ(errno, c.errnoAfter);
      EXPECT_NE(error.find(std::strerror(c.errnoAfter)), std::string::npos) << error;
      EXPECT_EQ(Names(dir), before) << "a temporary stayed";
    }
  }
  fs::remove_all(dir);
}

}  // namespace
