/*
 * Tests the Win32-style file calls against a host folder mounted as drive T:. Most tests set up
 * files directly on the host, act through the emulated calls, then check the result, the last
 * error and often the host file itself. A small fake device namespace shows how device paths are
 * routed to kernel objects. The last test lets several threads compete for one file to check that
 * sharing rules hold under contention.
 */
#include <sys/stat.h>

#include <cstring>
#include <atomic>
#include <set>
#include <thread>

#include "platform/machine/machine.h"
#include "platform/win/file_object.h"
#include "platform/win/tests/file_test_fixture.h"
#include "testing/fifo_watch.h"

namespace {

using Files = FileFixture;

// The error a seek leaves when it would land before the start of the file.
constexpr DWORD kNegativeSeek = 131;

// Runs each disposition with the file absent and present. Both the success of the open and the
// last error matter, as CREATE_ALWAYS and OPEN_ALWAYS succeed on an existing file and still report
// ERROR_ALREADY_EXISTS.
TEST_F(Files, CreateDispositionsAnswerAsWindows) {
  struct {
    bool exists;
    DWORD disposition;
    bool ok;
    DWORD error;
    const char* contentAfter;  // nullptr: no file
  } cases[] = {
      {false, CREATE_NEW, true, 0, ""},
      {true, CREATE_NEW, false, ERROR_FILE_EXISTS, "old"},
      {false, CREATE_ALWAYS, true, 0, ""},
      {true, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
      {false, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
      {true, OPEN_EXISTING, true, 0, "old"},
      {false, OPEN_ALWAYS, true, 0, ""},
      {true, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "old"},
      {false, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
      {true, TRUNCATE_EXISTING, true, 0, ""},
  };
  int i = 0;
  for (auto& c : cases) {
    std::string name = "case" + std::to_string(i++) + ".bin";
    SCOPED_TRACE(name);
    if (c.exists) WriteHost(name, "old");
    // A value no case expects, so the rows with error 0 prove that a successful open clears the
    // last error instead of leaving it.
    SetLastError(12345);
    HANDLE h = CreateFile(("T:\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition, 0,
                          nullptr);
    // Saved at once, before CloseHandle or the host checks can disturb it.
    DWORD err = GetLastError();
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.ok);
    EXPECT_EQ(err, c.error);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    // A null contentAfter means that the failed open must not have created the file.
    EXPECT_EQ(HostExists(name), c.contentAfter != nullptr);
    if (c.contentAfter) {
      EXPECT_EQ(ReadHost(name), c.contentAfter);
    }
  }
}

TEST_F(Files, CreateFileErrors) {
  WriteHost("dir/ro.txt", "keep");
  ::chmod(Host("dir/ro.txt").c_str(), 0444);
  // Compared again at the end, so a refused open that leaves a handle registered is caught.
  std::size_t handlesBefore = platform::OpenHandleCount();
  struct {
    const char* name;
    DWORD access;
    DWORD disposition;
    DWORD error;
  } cases[] = {
      {"T:\\nofolder\\x.txt", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {"T:\\dir\\missing.txt", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {"T:\\dir", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {"T:\\", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {"T:\\dir\\ro.txt", GENERIC_WRITE, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {"T:\\dir\\ro.txt", GENERIC_WRITE, CREATE_ALWAYS, ERROR_ACCESS_DENIED},
      {"T:\\dir\\ro.txt", GENERIC_READ, TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER},
      {"T:\\dir\\ro.txt", GENERIC_READ, 0, ERROR_INVALID_PARAMETER},
      {"T:\\dir\\a?.txt", GENERIC_READ, OPEN_EXISTING, ERROR_INVALID_NAME},
      {"Q:\\x.txt", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {"\\\\.\\COM7", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
  };
  // The rows tell a missing folder from a missing file, and a bad request from a refused one:
  // truncating needs write access and 0 is no disposition, so both give ERROR_INVALID_PARAMETER
  // before the read-only file matters.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE h = CreateFile(c.name, c.access, 0, nullptr, c.disposition, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // The refused CREATE_ALWAYS on this file must not have emptied it first.
  EXPECT_EQ(ReadHost("dir/ro.txt"), "keep");
  EXPECT_EQ(platform::OpenHandleCount(), handlesBefore);
}

// On a POSIX host a plain read-only open of a FIFO blocks until a writer appears, so the call has
// to recognise the pipe and refuse it instead of simply opening it.
TEST_F(Files, ANamedPipeInAFolderIsRefusedWithoutWaitingForAWriter) {
  qvtest::FifoWatch pipe(Host("pipe.txt"));
  ASSERT_TRUE(pipe.made());
  for (DWORD access : {GENERIC_READ, GENERIC_READ | GENERIC_WRITE}) {
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    EXPECT_TRUE(pipe.EndsWithin([&] {
      h = CreateFile("T:\\pipe.txt", access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      // Read inside the timed step, straight after the open it belongs to.
      error = GetLastError();
    }));
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
}

// Sharing is checked both ways: the second open's access must be allowed by the first's share
// mode, and the first's access by the second's.
TEST_F(Files, SharingModesAreEnforcedAmongHandles) {
  WriteHost("shared.txt", "data");
  const DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
  struct {
    DWORD access1, share1, access2, share2;
    bool secondOk;
  } cases[] = {
      {R, SR, R, SR, true},
      {R, 0, R, SR | SW, false},
      {R, SR, W, SR | SW, false},
      {R, SR | SW, W, SR | SW, true},
      {W, SR, R, SR, false},       // the second must let the first write
      {W, SR, R, SR | SW, true},
      {R | W, SR | SW, R | W, SR | SW, true},
      {R | W, 0, 0, SR | SW, true},  // no data access: attributes only
      {R, SR, R | W, SR, false},
  };
  // For example, in the last row the second open asks for write access while the first shares only
  // reading, so it fails although both share reading.
  for (auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2 << "/"
                                      << c.share2);
    HANDLE a = CreateFile("T:\\shared.txt", c.access1, c.share1, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    // Spelled in capitals on purpose: the conflict must be found by file, not by the text of the
    // path.
    HANDLE b = CreateFile("T:\\SHARED.TXT", c.access2, c.share2, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.secondOk);
    if (b == INVALID_HANDLE_VALUE)
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    else
      CloseHandle(b);
    CloseHandle(a);
  }
  // A refused truncating open leaves the file alone; a closed handle no longer blocks.
  HANDLE a = CreateFile("T:\\shared.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(CreateFile("T:\\shared.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0,
                       nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadHost("shared.txt"), "data");
  // The open handle does not share deletion, so deleting is refused too, with the same error as a
  // conflicting open.
  EXPECT_FALSE(DeleteFile("T:\\shared.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(a);
  HANDLE b = CreateFile("T:\\shared.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(b, INVALID_HANDLE_VALUE);
  CloseHandle(b);
  EXPECT_TRUE(DeleteFile("T:\\shared.txt"));
}

// Follows one handle through a sequence in which each step relies on the position and size left by
// the one before, so the order of the calls matters.
TEST_F(Files, ReadWriteSeekSizeAndEnd) {
  HANDLE h = CreateFile("T:\\rw.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);
  // Moving by 0 from the current position only reports it.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 11u);
  // 11 - 5 = 6, the offset of world.
  EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 5u);
  EXPECT_STREQ(buf, "world");
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // at the end: success, nothing read
  EXPECT_EQ(n, 0u);

  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), kNegativeSeek);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 11u);  // unchanged

  // Past the end, then a write: the gap reads as zeros.
  LONG high = 0;
  // The seek alone does not grow the file; writing one byte at offset 20 makes it 21 bytes long.
  EXPECT_EQ(SetFilePointer(h, 20, &high, FILE_BEGIN), 20u);
  ASSERT_TRUE(WriteFile(h, "!", 1, &n, nullptr));
  // Starts nonzero so that the 0 below shows the call really wrote the high part.
  DWORD sizeHigh = 7;
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 21u);
  EXPECT_EQ(sizeHigh, 0u);
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 21);

  // 64-bit positions through the high part.
  high = 1;
  // High part 1 with low part 0 is position 4 GiB. Nothing is written there, so the file stays at
  // 21 bytes.
  EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_BEGIN), 0u);
  EXPECT_EQ(high, 1);
  LARGE_INTEGER d, pos;
  d.QuadPart = 5;
  ASSERT_TRUE(SetFilePointerEx(h, d, &pos, FILE_BEGIN));
  EXPECT_EQ(pos.QuadPart, 5);
  // Cuts the file at the current position, 5, which leaves hello of the original text.
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, nullptr), 5u);
  EXPECT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);
  EXPECT_EQ(ReadHost("rw.bin"), "hello");

  h = CreateFile("T:\\rw.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // The file itself is writable; it is the handle, opened for reading only, that forbids the
  // write.
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(SetEndOfFile(h));
  // OVERLAPPED offsets read at the given place.
  OVERLAPPED ov{};
  ov.Offset = 1;
  ASSERT_TRUE(ReadFile(h, buf, 3, &n, &ov));
  // Uses the count n because buf still holds older bytes after the three just read.
  EXPECT_EQ(std::string(buf, n), "ell");
  CloseHandle(h);

  // h was closed just above, so its old value must no longer reach any object.
  EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(WriteFile(nullptr, buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);
}

TEST_F(Files, FileTimes) {
  // FILETIME counts 100 ns steps from 1601, and this constant is the distance to the Unix epoch in
  // those steps. The two checks compare its upper and lower 32 bits.
  EXPECT_EQ(platform::FileTimeFromUnix(0, 0).dwHighDateTime, static_cast<DWORD>(116444736000000000ull >> 32));
  EXPECT_EQ(platform::FileTimeFromUnix(0, 0).dwLowDateTime, static_cast<DWORD>(116444736000000000ull));
  HANDLE h = CreateFile("T:\\t.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  FILETIME want = platform::FileTimeFromUnix(1200000000, 500000000);  // 2008
  // Null pointers leave the creation and access times alone; only the write time is set.
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &want));
  FILETIME got{};
  ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &got));
  // Comparing both halves shows that the part below a second survives the trip through the host
  // file, not just the whole seconds.
  EXPECT_EQ(got.dwLowDateTime, want.dwLowDateTime);
  EXPECT_EQ(got.dwHighDateTime, want.dwHighDateTime);
  CloseHandle(h);
  struct stat st {};
  ASSERT_EQ(::stat(Host("t.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1200000000);
}

struct ProbeDevice : platform::KernelObject {
  const char* TypeName() const override { return "Probe"; }
  BOOL Ioctl(DWORD code, void*, DWORD, void* out, DWORD outSize, DWORD* returned, OVERLAPPED*) override {
    // A caller may pass no output buffer with size 0, so the copy needs room for the whole code.
    if (outSize >= 4) std::memcpy(out, &code, 4);
    if (returned) *returned = 4;
    return TRUE;
  }
  BOOL Read(void* buffer, DWORD size, DWORD* done, OVERLAPPED*) override {
    std::memset(buffer, 0xAB, size);
    if (done) *done = size;
    return TRUE;
  }
};

// Knows a single device, \\.\E:, and records what it was asked for, so a test can see that path
// and access arrive unchanged. For other paths it returns null with the reason in err.
struct ProbeNamespace : platform::DeviceNamespace {
  std::string lastPath;
  DWORD lastAccess = 0;
  std::shared_ptr<platform::KernelObject> OpenDevice(const std::string& path, DWORD access, DWORD, DWORD,
                                                     DWORD& err) override {
    lastPath = path;
    lastAccess = access;
    if (path != "\\\\.\\E:") {
      err = ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
    return std::make_shared<ProbeDevice>();
  }
};

TEST_F(Files, DevicePathsOpenTheMachinesDevices) {
  auto ns = std::make_shared<ProbeNamespace>();
  // The test keeps its own reference to read the recorded path and access after the open.
  machine().SetDeviceNamespace(ns);
  HANDLE h = CreateFile("\\\\.\\E:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ns->lastPath, "\\\\.\\E:");
  EXPECT_EQ(ns->lastAccess, GENERIC_READ | GENERIC_WRITE);
  DWORD out = 0, returned = 0;
  // The echoed code proves that the request reached ProbeDevice through the handle.
  ASSERT_TRUE(DeviceIoControl(h, 0x4D004, nullptr, 0, &out, sizeof out, &returned, nullptr));
  EXPECT_EQ(out, 0x4D004u);
  EXPECT_EQ(returned, 4u);
  unsigned char sector[4];
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(h, sector, 4, &n, nullptr));
  EXPECT_EQ(sector[3], 0xAB);
  // Writing was not offered by the device.
  EXPECT_FALSE(WriteFile(h, sector, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  EXPECT_TRUE(CloseHandle(h));

  // The namespace's err must come out as the last error of CreateFile.
  EXPECT_EQ(CreateFile("\\\\.\\F:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(DeviceIoControl(h, 0x4D004, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The steps build on each other: the file is copied, renamed, moved into a folder and finally
// moved to another drive, so a failure early on upsets the later checks.
TEST_F(Files, CopyDeleteMove) {
  WriteHost("src.txt", "source");
  WriteHost("dst.txt", "target");
  // The final TRUE asks to fail if the target exists, so the target keeps its own content.
  EXPECT_FALSE(CopyFile("T:\\src.txt", "T:\\dst.txt", TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(ReadHost("dst.txt"), "target");
  ASSERT_TRUE(CopyFile("T:\\SRC.TXT", "T:\\dst.txt", FALSE));
  EXPECT_EQ(ReadHost("dst.txt"), "source");
  // A copy onto itself must not empty the file.
  EXPECT_FALSE(CopyFile("T:\\src.txt", "T:\\Src.txt", FALSE));
  EXPECT_EQ(ReadHost("src.txt"), "source");
  EXPECT_FALSE(CopyFile("T:\\none.txt", "T:\\x.txt", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(CopyFile("T:\\src.txt", "T:\\nodir\\x.txt", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  EXPECT_FALSE(MoveFile("T:\\src.txt", "T:\\dst.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ASSERT_TRUE(MoveFileEx("T:\\src.txt", "T:\\dst.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(HostExists("src.txt"));
  EXPECT_EQ(ReadHost("dst.txt"), "source");
  // The target name finds the source itself here, which must count as a rename and not as
  // ERROR_ALREADY_EXISTS.
  ASSERT_TRUE(MoveFile("T:\\dst.txt", "T:\\DST.TXT"));  // a change of case only
  EXPECT_EQ(ReadHost("DST.TXT"), "source");
  ASSERT_TRUE(CreateDirectory("T:\\sub", nullptr));
  // The lower-case name still finds the file now stored as DST.TXT.
  ASSERT_TRUE(MoveFile("T:\\dst.txt", "T:\\sub\\moved.txt"));
  EXPECT_EQ(ReadHost("sub/moved.txt"), "source");

  // Across volumes a move copies and deletes.
  std::string other = MakeTempDir();
  machine().MountDrive('D', std::make_shared<platform::HostFolderFs>(other));
  ASSERT_TRUE(MoveFile("T:\\sub\\moved.txt", "D:\\far.txt"));
  EXPECT_FALSE(HostExists("sub/moved.txt"));
  // With flags 0 a move between volumes is refused, while the plain MoveFile above was allowed to
  // copy and delete.
  EXPECT_FALSE(MoveFileEx("D:\\far.txt", "T:\\back.txt", 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SAME_DEVICE));
  std::filesystem::remove_all(other);

  EXPECT_FALSE(DeleteFile("T:\\sub"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // A missing file in an existing folder and a missing folder give different errors.
  EXPECT_FALSE(DeleteFile("T:\\gone.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(DeleteFile("T:\\gone\\gone.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(Files, FoldersAndAttributes) {
  ASSERT_TRUE(CreateDirectory("T:\\d", nullptr));
  // Folder names are compared without regard to case, so D collides with d.
  EXPECT_FALSE(CreateDirectory("T:\\D", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // Only the last folder of a path is created; its parent must exist already.
  EXPECT_FALSE(CreateDirectory("T:\\x\\y", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  WriteHost("d/f.txt", "x");
  EXPECT_FALSE(RemoveDirectory("T:\\d"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_FALSE(RemoveDirectory("T:\\d\\f.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));

  EXPECT_EQ(GetFileAttributes("T:\\d"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributes("T:\\"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributes("T:\\d\\f.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  // Only the read-only state is carried over: the file still reports the archive attribute next to
  // it.
  ASSERT_TRUE(SetFileAttributes("T:\\d\\f.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributes("T:\\d\\F.TXT"), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(DeleteFile("T:\\d\\f.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // FILE_ATTRIBUTE_NORMAL clears the read-only state, without which the delete below would be
  // refused again.
  ASSERT_TRUE(SetFileAttributes("T:\\d\\f.txt", FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(DeleteFile("T:\\d\\f.txt"));
  ASSERT_TRUE(RemoveDirectory("T:\\d"));
  EXPECT_EQ(GetFileAttributes("T:\\d"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Files, FindFirstAndNext) {
  WriteHost("dir/a.txt", "1");
  WriteHost("dir/B.TXT", "22");
  WriteHost("dir/noext", "");
  WriteHost("dir/c.txt.bak", "");
  WriteHost("dir/sub/x", "");
  WriteHost("top.txt", "");
  // Collects the names a pattern yields. The multiset ignores the order of the entries but keeps
  // duplicates, so an entry reported twice fails the comparison. A pattern without matches gives
  // an empty set.
  auto list = [](const char* pattern) {
    std::multiset<std::string> names;
    WIN32_FIND_DATA fd;
    HANDLE h = FindFirstFile(pattern, &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    // FindFirstFile has already delivered an entry, so it is stored before the first FindNextFile.
    do names.insert(fd.cFileName);
    while (FindNextFile(h, &fd));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    return names;
  };
  using S = std::multiset<std::string>;
  // The pattern *.* also matches names without a dot, such as noext and sub.
  EXPECT_EQ(list("T:\\dir\\*.*"), (S{".", "..", "a.txt", "B.TXT", "noext", "c.txt.bak", "sub"}));
  // c.txt.bak stays out, as the pattern must match up to the end of the name.
  EXPECT_EQ(list("T:\\dir\\*.txt"), (S{"a.txt", "B.TXT"}));
  EXPECT_EQ(list("T:\\DIR\\?.TXT"), (S{"a.txt", "B.TXT"}));
  // A trailing dot in the pattern selects names without an extension, the two dot entries
  // included.
  EXPECT_EQ(list("T:\\dir\\*."), (S{".", "..", "noext", "sub"}));
  EXPECT_EQ(list("T:\\dir\\b.txt"), (S{"B.TXT"}));
  EXPECT_EQ(list("T:\\*.*").count("."), 0u);  // a root has no dots
  EXPECT_EQ(list("dir/*.txt").size(), 2u);    // relative to the current directory

  WIN32_FIND_DATA fd;
  HANDLE h = FindFirstFile("T:\\dir\\b.txt", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fd.nFileSizeLow, 2u);
  EXPECT_EQ(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_NE(fd.ftLastWriteTime.dwHighDateTime, 0u);
  EXPECT_FALSE(FindNextFile(h, &fd));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  FindClose(h);
  // The first FindClose ended the search, so the handle is no longer valid.
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  EXPECT_EQ(FindFirstFile("T:\\dir\\*.cfg", &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FindFirstFile("T:\\missing\\*.*", &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // Nothing follows the backslash, so there is no name to look for, although the folder exists.
  EXPECT_EQ(FindFirstFile("T:\\dir\\", &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Files, TempFileNamesAreUniqueAndCreated) {
  // GetTempFileName does not make the folder, as the failure for T:\nowhere below shows.
  ASSERT_TRUE(CreateDirectory("T:\\TEMP", nullptr));
  char path[MAX_PATH], a[MAX_PATH], b[MAX_PATH];
  GetTempPath(MAX_PATH, path);
  // With 0 as the number the call picks one itself and creates the file, which is what keeps the
  // second call from getting the same name.
  UINT ua = GetTempFileName(path, "USZ", 0, a);
  UINT ub = GetTempFileName(path, "USZ", 0, b);
  ASSERT_NE(ua, 0u);
  ASSERT_NE(ub, 0u);
  EXPECT_STRNE(a, b);
  EXPECT_EQ(std::string(a).substr(0, 11), "T:\\TEMP\\USZ");
  EXPECT_NE(GetFileAttributes(a), INVALID_FILE_ATTRIBUTES);
  // A nonzero number is used as given and returned. The prefix is cut to three characters, so ABCD
  // with 1A2B gives ABC1A2B.tmp.
  EXPECT_EQ(GetTempFileName("T:\\TEMP", "ABCD", 0x1A2B, a), 0x1A2Bu);
  EXPECT_STREQ(a, "T:\\TEMP\\ABC1A2B.tmp");
  EXPECT_EQ(GetTempFileName("T:\\nowhere", "USZ", 0, a), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// Exclusive opens from many threads: whoever holds the file alone reads back what it wrote.
TEST_F(Files, ExclusiveOpensExcludeEachOtherAcrossThreads) {
  WriteHost("lock.bin", "0000");
  // clashes counts anything that should not happen: an unexpected error, two holders at once, or
  // foreign bytes read back. The atomics let the threads count without a lock of their own.
  std::atomic<int> holders{0}, wins{0}, clashes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        HANDLE h = CreateFile("T:\\lock.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
          // Losing to another holder is normal and only skips this round; any other error is a
          // failure.
          if (GetLastError() != ERROR_SHARING_VIOLATION) ++clashes;
          continue;
        }
        // The increment returns the new count, so anything but 1 means that another thread has the
        // file open as well.
        if (++holders != 1) ++clashes;
        // The first letter differs per thread, from a to f, so bytes written by another holder
        // would show up in the comparison.
        char mine[4] = {static_cast<char>('a' + t), 'x', 'y', 'z'}, back[4] = {};
        DWORD n = 0;
        WriteFile(h, mine, 4, &n, nullptr);
        // The write left the position at 4, so the read has to go back to the start.
        SetFilePointer(h, 0, nullptr, FILE_BEGIN);
        ReadFile(h, back, 4, &n, nullptr);
        if (std::memcmp(mine, back, 4) != 0) ++clashes;
        // Must come before CloseHandle. The other way round, a waiting thread could open the file
        // and count itself while this one was still counted, a false clash.
        --holders;
        CloseHandle(h);
        ++wins;
      }
    });
  }
  // The threads use the counters by reference, so they must have ended before the totals are read
  // and the locals go away.
  for (auto& th : threads) th.join();
  EXPECT_EQ(clashes.load(), 0);
  // How many of the 1200 attempts succeed depends on scheduling, so the test asks only for one, to
  // show that the checks ran at all.
  EXPECT_GT(wins.load(), 0);
}

}  // namespace
