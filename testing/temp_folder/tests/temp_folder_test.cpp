// The shared scratch folders: unique below $TMPDIR, removed with their content, and the working
// folder's hold on the machine's current directory.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/machine/machine_select.h"
#include "testing/temp_folder/temp_folder.h"
#include "testing/temp_folder/working_folder.h"

namespace {

namespace fs = std::filesystem;

// Points $TMPDIR at a folder of the test's own for the scope, so that what lands there is seen.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::string& dir) {
    if (const char* old = ::getenv("TMPDIR")) previous_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (previous_) ::setenv("TMPDIR", previous_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> previous_;
};

TEST(TempFolder, EachIsAFreshFolderBelowTmpdirNamedByItsTag) {
  qvtest::TempFolder outer("outer");
  ScopedTmpdir tmpdir(outer.path());
  qvtest::TempFolder a("sc_run"), b("sc_run");
  for (const auto* f : {&a, &b}) {
    EXPECT_TRUE(fs::is_directory(f->host())) << f->path();
    EXPECT_EQ(f->host().parent_path(), outer.host());
    EXPECT_EQ(f->host().filename().string().rfind("sc_run_", 0), 0u) << f->path();
    EXPECT_TRUE(fs::is_empty(f->host()));
  }
  EXPECT_NE(a.path(), b.path());
  // A parameterized test's name holds a slash: still one folder directly below.
  qvtest::TempFolder c("Case/0x31851109");
  EXPECT_EQ(c.host().parent_path(), outer.host());
  EXPECT_TRUE(fs::is_directory(c.host()));
}

TEST(TempFolder, GoesWithEverythingInIt) {
  fs::path kept;
  {
    qvtest::TempFolder folder("gone");
    kept = folder.host();
    folder.Write("a/b/c.bin", std::string("\0\x01\xff", 3));
    fs::create_directories(kept / "empty" / "deeper");
    ASSERT_TRUE(fs::exists(kept / "a" / "b" / "c.bin"));
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TempFolder, PathsAndFilesBelowIt) {
  qvtest::TempFolder folder("paths");
  EXPECT_EQ(folder.path(), folder.host().string());
  EXPECT_EQ(folder / "x.ini", folder.path() + "/x.ini");

  // The machine's form: C: before the host path, backslashes for slashes.
  std::string expected = "C:";
  for (char c : folder.path()) expected += c == '/' ? '\\' : c;
  EXPECT_EQ(folder.windows(), expected);

  folder.Write("sub/dir/data.bin", std::string("A\r\nB\0C", 6));
  std::ifstream in(folder.host() / "sub" / "dir" / "data.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("A\r\nB\0C", 6));
  EXPECT_EQ(folder.Read("sub/dir/data.bin"), std::string("A\r\nB\0C", 6));
  EXPECT_EQ(folder.Read("missing.bin"), "");
}

TEST(WorkingFolder, IsTheMachinesCurrentDirectoryUntilItGoes) {
  platform::ScopedMachine scope;
  auto& machine = scope.machine();
  const std::string before = machine.CurrentDirectory();
  fs::path host;
  {
    WorkingFolder folder("enter");
    host = folder.host();
    EXPECT_EQ(machine.CurrentDirectory(), before) << "not before Enter";
    folder.Enter();
    EXPECT_EQ(machine.CurrentDirectory(), folder.windows());
    folder.Enter();  // twice: the directory from before the first still comes back
  }
  EXPECT_EQ(machine.CurrentDirectory(), before);
  EXPECT_FALSE(fs::exists(host));
}

}  // namespace
