#include <map>

#include "platform/win/mfc_files.h"
#include "platform/win/tests/file_test_fixture.h"

namespace {

class FileFind : public FileFixture {
 protected:
  void SetUp() override {
    FileFixture::SetUp();
    WriteHost("cfg/A.cfg", "12345");
    WriteHost("cfg/b.CFG", "1");
    WriteHost("cfg/default.ini", "");
    WriteHost("cfg/CodeSwap/A/x.bin", "");
    machine().SetCurrentDirectoryPath("T:\\cfg");
  }

  struct Seen {
    std::string path, title;
    bool dir, dots;
    ULONGLONG length;
  };

  // The class library's loop: FindFile, then FindNextFile until it answers FALSE, reading the
  // entry it moved to each time (also after the FALSE).
  std::map<std::string, Seen> Walk(const char* pattern) {
    std::map<std::string, Seen> seen;
    CFileFind finder;
    BOOL more = finder.FindFile(pattern);
    while (more) {
      more = finder.FindNextFile();
      seen[finder.GetFileName().str()] = {finder.GetFilePath().str(), finder.GetFileTitle().str(),
                                          finder.IsDirectory() != 0, finder.IsDots() != 0, finder.GetLength()};
    }
    return seen;
  }
};

TEST_F(FileFind, LoopVisitsEveryEntryIncludingTheLast) {
  auto seen = Walk("T:\\cfg\\*.cfg");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen["A.cfg"].path, "T:\\cfg\\A.cfg");
  EXPECT_EQ(seen["A.cfg"].title, "A");
  EXPECT_EQ(seen["A.cfg"].length, 5u);
  EXPECT_FALSE(seen["A.cfg"].dir);
  EXPECT_EQ(seen["b.CFG"].path, "T:\\cfg\\b.CFG");

  auto all = Walk(nullptr);  // "*.*" in the current directory
  ASSERT_EQ(all.size(), 6u);
  EXPECT_TRUE(all["."].dots);
  EXPECT_TRUE(all[".."].dots);
  EXPECT_TRUE(all["CodeSwap"].dir);
  EXPECT_FALSE(all["CodeSwap"].dots);
  EXPECT_EQ(all["default.ini"].title, "default");
  EXPECT_EQ(all["CodeSwap"].path, "T:\\cfg\\CodeSwap");

  auto one = Walk("codeswap\\a\\*.bin");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one.begin()->second.path, "T:\\cfg\\codeswap\\a\\x.bin");
}

TEST_F(FileFind, SingleEntryAndNoEntry) {
  CFileFind finder;
  ASSERT_TRUE(finder.FindFile("T:\\cfg\\DEFAULT.INI"));
  EXPECT_EQ(finder.GetFileName(), "");  // nothing before the first FindNextFile
  EXPECT_FALSE(finder.FindNextFile());  // the only entry is also the last one...
  EXPECT_EQ(finder.GetFileName(), "default.ini");  // ...and still valid, with the name as stored
  EXPECT_FALSE(finder.FindNextFile());
  finder.Close();
  EXPECT_FALSE(finder.FindFile("T:\\cfg\\*.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(finder.FindFile("T:\\nowhere\\*.*"));
  EXPECT_FALSE(finder.FindNextFile());
}

}  // namespace
