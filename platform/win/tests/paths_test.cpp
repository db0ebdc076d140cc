/*
 * Checks how Windows-style paths turn into a drive, a file system and a path inside it, or into a
 * device path or an error, and how the file calls that take such paths behave. The fixture sets
 * the current directory before a test starts, so relative inputs have fixed answers. Host files
 * are written directly and then looked up through Windows names, which shows the search that
 * ignores case. Wildcard matching is tested alone, without a machine. Some tests change the
 * current directory, a mount or the module name midway, so their statements depend on order.
 */
#include <cstring>

#include "platform/win/file_paths.h"
#include "platform/win/tests/file_test_fixture.h"

using platform::ResolvedPath;
using Kind = ResolvedPath::Kind;

namespace {

// Adds drive D: over a temporary folder of its own, so that paths on a drive other than the
// current one can be tested.
class Paths : public FileFixture {
 protected:
  void SetUp() override {
    FileFixture::SetUp();
    droot_ = MakeTempDir();
    machine().MountDrive('D', std::make_shared<platform::HostFolderFs>(droot_));
    // Two levels deep, so that one ".." still leaves a folder and further ones reach the root.
    machine().SetCurrentDirectoryPath("T:\\work\\main");
  }
  void TearDown() override {
    FileFixture::TearDown();
    // With an error code passed in, a failed removal does not throw out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(droot_, ec);
  }
  std::string droot_;
};

// The input is a std::string because one case holds a NUL in the middle, which a plain C string
// would cut short. The error is compared for invalid paths only.
struct PathCase {
  std::string input;
  Kind kind;
  char drive;
  const char* inner;  // or the device path
  DWORD error;
};

TEST_F(Paths, MapsSeparatorsDrivesDevicesAndDots) {
  // Relative inputs start from T:\work\main: "..\x" gives work/x, while in "..\..\..\..\x" two
  // steps reach the root and the other two are dropped, leaving x. A leading backslash means the
  // root of the current drive, but a leading slash means a host path and goes to C:. "D:rel"
  // starts at the root of D:, since the current directory is on T:.
  const PathCase cases[] = {
      {"T:\\a\\b", Kind::File, 'T', "a/b", 0},
      {"T:/a/b", Kind::File, 'T', "a/b", 0},
      {"t:\\a\\\\b\\", Kind::File, 'T', "a/b", 0},
      {"T:\\a/b\\c", Kind::File, 'T', "a/b/c", 0},
      {"a\\b", Kind::File, 'T', "work/main/a/b", 0},
      {".\\a", Kind::File, 'T', "work/main/a", 0},
      {"..\\x", Kind::File, 'T', "work/x", 0},
      {"..\\..\\..\\..\\x", Kind::File, 'T', "x", 0},
      {"T:\\..\\..", Kind::File, 'T', "", 0},
      {"\\x\\y", Kind::File, 'T', "x/y", 0},
      {"/etc/hosts", Kind::File, 'C', "etc/hosts", 0},
      {"T:rel", Kind::File, 'T', "work/main/rel", 0},
      {"D:rel", Kind::File, 'D', "rel", 0},
      {"D:\\", Kind::File, 'D', "", 0},
      {"d:", Kind::File, 'D', "", 0},
      {"C:\\tmp", Kind::File, 'C', "tmp", 0},
      {"\\\\.\\COM1", Kind::Device, 0, "\\\\.\\COM1", 0},
      {"\\\\.\\E:", Kind::Device, 0, "\\\\.\\E:", 0},
      {"\\\\?\\usb#vid_1234&pid_5678#ABC#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", Kind::Device, 0,
       "\\\\?\\usb#vid_1234&pid_5678#ABC#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", 0},
      {"\\\\?\\T:\\a", Kind::File, 'T', "a", 0},
      {"Q:\\x", Kind::Invalid, 0, "", ERROR_PATH_NOT_FOUND},
      {"", Kind::Invalid, 0, "", ERROR_PATH_NOT_FOUND},
      {"\\\\server\\share", Kind::Invalid, 0, "", ERROR_BAD_PATHNAME},
      {"a<b", Kind::Invalid, 0, "", ERROR_INVALID_NAME},
      {"a>b", Kind::Invalid, 0, "", ERROR_INVALID_NAME},
      {"a|b", Kind::Invalid, 0, "", ERROR_INVALID_NAME},
      {"a\"b", Kind::Invalid, 0, "", ERROR_INVALID_NAME},
      {"a*b", Kind::Invalid, 0, "", ERROR_INVALID_NAME},
      {"dir?\\b", Kind::Invalid, 0, "", ERROR_INVALID_NAME},
      {"T:\\a:b", Kind::Invalid, 0, "", ERROR_INVALID_NAME},
      {std::string("a\0b", 3), Kind::Invalid, 0, "", ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    SetLastError(0);
    ResolvedPath r = platform::ResolvePath(c.input);
    // Stops the whole table on a wrong kind, because the kind decides which of the other fields
    // hold an answer.
    ASSERT_EQ(r.kind, c.kind);
    if (c.kind == Kind::File) {
      EXPECT_EQ(r.drive, c.drive);
      EXPECT_EQ(r.inner, c.inner);
      EXPECT_TRUE(r.fs);
    } else if (c.kind == Kind::Device) {
      EXPECT_EQ(r.devicePath, c.inner);
    } else {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
}

TEST_F(Paths, WildcardsOnlyInTheLastComponentOfFindPatterns) {
  EXPECT_EQ(platform::ResolvePathEx("T:\\dir\\*.t?t", true).inner, "dir/*.t?t");
  // Even when wildcards are allowed, one in a folder name makes the path invalid.
  EXPECT_EQ(platform::ResolvePathEx("T:\\d*r\\x", true).kind, Kind::Invalid);
  EXPECT_EQ(platform::ResolvePathEx("T:\\dir\\*.txt", false).kind, Kind::Invalid);
}

TEST_F(Paths, NamesAreFoundWithoutRegardToCaseAndNewNamesKeepTheirCase) {
  WriteHost("CodeBank/Sub/File.TXT", "x");
  EXPECT_EQ(platform::HostPathOf("T:\\codebank\\SUB\\file.txt"), Host("CodeBank/Sub/File.TXT"));
  EXPECT_EQ(platform::HostPathOf("T:/CODEBANK/sub/"), Host("CodeBank/Sub"));
  EXPECT_NE(GetFileAttributes("T:\\CODEBANK\\sub\\FILE.txt"), INVALID_FILE_ATTRIBUTES);

  HANDLE h = CreateFile("T:\\codebank\\NewFile.Txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // The existing folder is found as CodeBank although the call spelled it codebank; only the new
  // last name keeps the caller's spelling.
  EXPECT_TRUE(HostExists("CodeBank/NewFile.Txt"));
  ASSERT_TRUE(CreateDirectory("T:\\CODEBANK\\NewDir", nullptr));
  EXPECT_TRUE(std::filesystem::is_directory(Host("CodeBank/NewDir")));

  // An exact match wins over another entry that differs only in case.
  WriteHost("pair/abc", "lower");
  // Needs a host file system that tells case apart; otherwise this write would replace the
  // lower-case file and leave one entry.
  WriteHost("pair/ABC", "upper");
  EXPECT_EQ(platform::HostPathOf("T:\\pair\\abc"), Host("pair/abc"));
  EXPECT_EQ(platform::HostPathOf("T:\\pair\\ABC"), Host("pair/ABC"));
  // A missing name is kept as written under the folder found.
  EXPECT_EQ(platform::HostPathOf("T:\\PAIR\\Missing"), Host("pair/Missing"));
}

TEST_F(Paths, DriveCIsTheHostRootUnlessTheMachineMountsOne) {
  EXPECT_EQ(platform::HostPathOf("C:\\"), "/");
  EXPECT_EQ(platform::HostPathOf("/proc/self"), "/proc/self");
  // From here C: leads to the mounted folder instead of the host root. The file x need not exist
  // for its host path to be given.
  machine().MountDrive('C', std::make_shared<platform::HostFolderFs>(droot_));
  EXPECT_EQ(platform::HostPathOf("C:\\x"), droot_ + "/x");
}

TEST(FilePattern, WindowsWildcardRules) {
  struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "anything.txt", true},
      {"*.*", "noext", true},
      {"*.*", "a.b", true},
      {"*.*", ".", true},
      {"*.*", "..", true},
      {"*.txt", "list.TXT", true},
      {"*.txt", "list.txt.bak", false},
      {"*.txt", "a.b.txt", true},
      {"*.cfg", "x.cfgx", false},
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"???.txt", "ab.txt", true},
      {"*.", "noext", true},
      {"*.", "has.ext", false},
      {"CBVer*.ini", "CBVer-2.1.0.0.ini", true},
      {"CBVer*.ini", "cbver.ini", true},
      {"3185B*CODESWAP*.*", "3185B_v1_CODESWAP_x.bin", true},
      {"3185C*FDM*NOP*.*", "3185C_FDM_SLC.bin", false},
      {"oem*.inf", "OEM12.INF", true},
      {"oem*.inf", "oem12.pnf", false},
      {"exact.ini", "EXACT.INI", true},
      {"exact.ini", "exact.ini2", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.name);
    EXPECT_EQ(platform::MatchFilePattern(c.pattern, c.name), c.match);
  }
}

TEST_F(Paths, CurrentDirectoryAndFullPaths) {
  char buf[MAX_PATH];
  EXPECT_EQ(GetCurrentDirectory(MAX_PATH, buf), std::strlen("T:\\work\\main"));
  EXPECT_STREQ(buf, "T:\\work\\main");
  // The path has 12 characters. Success returns 12, without the terminator; a buffer that is too
  // small returns 13, which counts it.
  EXPECT_EQ(GetCurrentDirectory(5, buf), std::strlen("T:\\work\\main") + 1);  // too small: size needed

  EXPECT_FALSE(SetCurrentDirectory("T:\\nowhere"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  WriteHost("Work/file", "x");
  // The path exists but is a file, so the error differs from that of a missing folder.
  EXPECT_FALSE(SetCurrentDirectory("T:\\work\\file"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  ASSERT_TRUE(SetCurrentDirectory("T:/work/"));
  GetCurrentDirectory(MAX_PATH, buf);
  // Slashes become backslashes and the trailing one is dropped.
  EXPECT_STREQ(buf, "T:\\work");

  LPSTR filePart = nullptr;
  // Resolved from T:\work, set just above, so ".." leads to the root of T:. The file part points
  // into buf, at the last name.
  DWORD n = GetFullPathName("..\\x\\name.txt", MAX_PATH, buf, &filePart);
  EXPECT_STREQ(buf, "T:\\x\\name.txt");
  EXPECT_EQ(n, std::strlen(buf));
  ASSERT_NE(filePart, nullptr);
  EXPECT_STREQ(filePart, "name.txt");
  // A trailing backslash is kept here, and it leaves no last name, so the file part becomes null.
  GetFullPathName("sub\\", MAX_PATH, buf, &filePart);
  EXPECT_STREQ(buf, "T:\\work\\sub\\");
  EXPECT_EQ(filePart, nullptr);
}

TEST_F(Paths, DrivesAndVolumes) {
  EXPECT_EQ(GetDriveType("T:\\"), static_cast<UINT>(DRIVE_FIXED));
  EXPECT_EQ(GetDriveType("Q:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  EXPECT_EQ(GetDriveType("C:\\"), static_cast<UINT>(DRIVE_FIXED));
  DWORD mask = GetLogicalDrives();
  // Bit 0 stands for A:, so C: is bit 2, D: bit 3, Q: bit 16 and T: bit 19.
  EXPECT_EQ(mask & (1u << 2), 1u << 2);
  EXPECT_EQ(mask & (1u << ('T' - 'A')), 1u << ('T' - 'A'));
  EXPECT_EQ(mask & (1u << ('D' - 'A')), 1u << ('D' - 'A'));
  EXPECT_EQ(mask & (1u << ('Q' - 'A')), 0u);

  ULARGE_INTEGER freeCaller, total, totalFree;
  ASSERT_TRUE(GetDiskFreeSpaceEx("T:\\", &freeCaller, &total, &totalFree));
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_LE(freeCaller.QuadPart, total.QuadPart);
  // The drive exists but the folder does not, and that is enough to fail.
  EXPECT_FALSE(GetDiskFreeSpaceEx("T:\\missing\\", &freeCaller, &total, &totalFree));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  char label[32], fsName[32];
  DWORD serial = 0, maxComp = 0, flags = 0;
  ASSERT_TRUE(GetVolumeInformation("T:\\", label, sizeof label, &serial, &maxComp, &flags, fsName, sizeof fsName));
  EXPECT_STREQ(label, "");
  EXPECT_EQ(maxComp, 255u);
  EXPECT_STRNE(fsName, "");
}

TEST_F(Paths, ModuleWindowsSystemAndTempFolders) {
  char buf[MAX_PATH];
  EXPECT_EQ(GetWindowsDirectory(buf, MAX_PATH), std::strlen("T:\\WINDOWS"));
  EXPECT_STREQ(buf, "T:\\WINDOWS");
  // Too small again returns the size needed: 10 characters and the terminator make 11.
  EXPECT_EQ(GetWindowsDirectory(buf, 3), std::strlen("T:\\WINDOWS") + 1);
  GetSystemDirectory(buf, MAX_PATH);
  EXPECT_STREQ(buf, "T:\\WINDOWS\\system32");
  GetTempPath(MAX_PATH, buf);
  EXPECT_STREQ(buf, "T:\\TEMP\\");

  machine().SetModuleFileName("T:\\install\\tool.exe");
  EXPECT_EQ(GetModuleFileName(nullptr, buf, MAX_PATH), std::strlen("T:\\install\\tool.exe"));
  EXPECT_STREQ(buf, "T:\\install\\tool.exe");
  // Unlike the directory calls, this one fills what fits, four characters and the terminator, and
  // returns the buffer size rather than the size needed.
  EXPECT_EQ(GetModuleFileName(nullptr, buf, 5), 5u);  // cut, still terminated
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_STREQ(buf, "T:\\i");
  machine().SetModuleFileName("");
  GetModuleFileName(nullptr, buf, MAX_PATH);
  EXPECT_EQ(std::string(buf).substr(0, 3), "C:\\");
}

TEST_F(Paths, SearchPathFindsRelativeFoldersAndFiles) {
  WriteHost("work/main/FlashList/3185/list.txt", "x");
  char buf[MAX_PATH];
  LPSTR part = nullptr;
  // A folder can be found too. The result keeps the caller's spelling and its trailing separator,
  // although the host folder is named FlashList.
  DWORD n = SearchPath("T:\\work\\main", "flashlist/3185/", nullptr, MAX_PATH, buf, &part);
  ASSERT_GT(n, 0u);
  EXPECT_STREQ(buf, "T:\\work\\main\\flashlist\\3185\\");
  // With no folder given, list.txt is not found from T:\work\main; the same call succeeds once the
  // current directory is the folder that holds it. The extension is added because "list" has none.
  n = SearchPath(nullptr, "list", ".txt", MAX_PATH, buf, &part);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ASSERT_TRUE(SetCurrentDirectory("T:\\work\\main\\FlashList\\3185"));
  n = SearchPath(nullptr, "list", ".txt", MAX_PATH, buf, &part);
  ASSERT_GT(n, 0u);
  EXPECT_STREQ(part, "list.txt");
}

}  // namespace
