// Process start on a machine: command lines split by the C runtime's quoting rules, our programs
// started in their working folder, everything else only logged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/host_fs.h"
#include "platform/machine/machine_select.h"
#include "platform/win/kernel_object.h"
#include "platform/win/process.h"
#include "platform/win/sync.h"

namespace {

namespace fs = std::filesystem;

TEST(ProcessTest, CommandLinesSplitAsTheCRuntimeSplitsThem) {
  // The examples of Microsoft's "Parsing C command-line arguments".
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  // Backslashes count only before a quote, where each pair gives one. Three and a quote give one
  // backslash and a literal quote; four and a quote give two backslashes, and the quote opens a
  // quoted part. Inside quotes, a doubled quote gives one literal quote and the quoted part goes
  // on, so the fifth case stays a single word.
  const Case cases[] = {
      {R"("abc" d e)", {"abc", "d", "e"}},
      {R"(a\\b d"e f"g h)", {R"(a\\b)", "de fg", "h"}},
      {R"(a\\\"b c d)", {R"(a\"b)", "c", "d"}},
      {R"(a\\\\"b c" d e)", {R"(a\\b c)", "d", "e"}},
      {R"(a"b"" c d)", {R"(ab" c d)"}},
      {R"("C:\Program Files\Q\q.exe" -p)", {R"(C:\Program Files\Q\q.exe)", "-p"}},
      {"  \t ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::SplitCommandLine(c.line), c.words) << c.line;
}

// Mounts C: on a folder inside the scope's state directory, so that the tests put their programs
// there and not under the host's own root.
class ProcessStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(scope.stateDir()) / "c";
    fs::create_directories(root / "WINDOWS");
    scope.machine().MountDrive('C', std::make_shared<platform::HostFolderFs>(root.string()));
    scope.machine().SetWindowsDirectory("C:\\WINDOWS");
  }
  platform::ScopedMachine scope;
  fs::path root;
};

TEST_F(ProcessStartTest, AProgramOfOursStartsInItsWorkingFolderAndIsWaitedFor) {
  // Creates the file named in its argument, relative to its working folder, so where made.txt
  // appears shows where the program ran.
  const char* touch = "/usr/bin/touch";
  if (!fs::exists(touch)) GTEST_SKIP() << "no " << touch << " to stand for a program";
  fs::copy_file(touch, root / "WINDOWS" / "Tool.exe");
  // As a file copy on the machine leaves it: no execute bit.
  fs::permissions(root / "WINDOWS" / "Tool.exe", fs::perms::owner_read | fs::perms::owner_write);
  char line[] = "\"C:\\WINDOWS\\Tool.exe\" made.txt";
  STARTUPINFO startup{sizeof(STARTUPINFO), STARTF_USESHOWWINDOW, 1};
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcess(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, "C:\\WINDOWS", &startup, &info));
  EXPECT_NE(info.dwProcessId, GetCurrentProcessId());
  // The wait must come before the exit code is read, since a running process would still report
  // STILL_ACTIVE. The limit of 30 seconds keeps a hung program from blocking the test run.
  ASSERT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
  // Starts at a value other than the expected zero, so a call that writes nothing is noticed.
  DWORD code = STILL_ACTIVE;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 0u);
  CloseHandle(info.hProcess);
  EXPECT_TRUE(fs::exists(root / "WINDOWS" / "made.txt")) << "the program ran elsewhere";
  const auto log = platform::ReadLaunchLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].commandLine, line);
  EXPECT_EQ(log[0].currentDirectory, "C:\\WINDOWS");
  EXPECT_TRUE(log[0].started);
  EXPECT_EQ(log[0].processId, info.dwProcessId);
}

TEST_F(ProcessStartTest, OtherCommandLinesAreLoggedAndNeverRun) {
  std::ofstream(root / "WINDOWS" / "notepad.exe") << "MZ not ours";
  // Executable on purpose: the refusal then cannot come from a missing execute bit, only from what
  // the file is.
  fs::permissions(root / "WINDOWS" / "notepad.exe", fs::perms::owner_all);
  struct Case {
    const char* application;
    std::string line;
  };
  const Case cases[] = {
      {nullptr, "C:\\WINDOWS\\notepad.exe C:\\readme.txt"},  // a Windows program
      {nullptr, "\"C:\\WINDOWS\\missing.exe\" -p"},          // no such file
      {nullptr, "/usr/bin/touch C:\\WINDOWS\\host.txt"},      // a host path is C: here, and has no touch
      {"C:\\WINDOWS\\notepad.exe", "notepad x"},
  };
  for (const Case& c : cases) {
    // CreateProcess takes a writable command line, so it gets a copy and the table keeps the text
    // that the log is compared with.
    std::string line = c.line;
    PROCESS_INFORMATION info{};
    SetLastError(0);
    EXPECT_FALSE(CreateProcess(c.application, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                               &info))
        << c.line;
    // A file that is present but not run gives the same error as a missing one.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  }
  EXPECT_FALSE(fs::exists(root / "WINDOWS" / "host.txt"));
  const auto log = platform::ReadLaunchLog();
  // Must hold before the loop, which uses the log's index to reach into the table. Entries are
  // expected in the order of the calls, refused starts included.
  ASSERT_EQ(log.size(), std::size(cases));
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].commandLine, cases[i].line);
    EXPECT_FALSE(log[i].started);
    EXPECT_EQ(log[i].processId, 0u);
  }
}

}  // namespace
