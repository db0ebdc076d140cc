// The autorun job: the drive's autorun.inf command, quoted files opened with the program registered
// for their type, a web address opened with the one for ".html"; and its editor. A recording launcher
// stands in for starting processes; the machine's registry holds the file types.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/host_fs.h"
#include "platform/machine/machine_select.h"
#include "platform/ui/afx.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/test_driver.h"
#include "platform/win/files.h"
#include "platform/win/registry.h"
#include "qelpad/autorun_dlg.h"
#include "qelpad/drive_access.h"
#include "qelpad/program_launcher.h"
#include "qelpad/res/resources.h"
#include "qelpad/tests/support/skin_pictures.h"

namespace {

using platform::ui::TestDriver;

// One recorded start. The time is taken from the machine's clock, the same one the waiting test
// reads, so the two can be subtracted.
struct Launch {
  std::string command;
  std::string folder;
  std::int64_t machineMs;
};

// Reports success for each start without running anything, so the job under test goes on to its
// next command.
class RecordingLauncher : public ProgramLauncher {
 public:
  bool Start(const std::string& command, const std::string& folder) override {
    launches.push_back({command, folder, platform::Machine::Current().clock().NowMs()});
    return true;
  }
  std::vector<Launch> launches;
};

// Writes the unnamed default value of a key under HKEY_CLASSES_ROOT, where both an extension's
// class and a class's open command are kept. A failed ASSERT_EQ leaves only this helper; the
// calling SetUp carries on.
void SetClass(const std::string& key, const std::string& value) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegSetValueEx(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>(value.size() + 1));
  RegCloseKey(k);
}

// Gives each test its own machine with a host folder mounted as E:, a set of registered file types
// and a recording launcher. The drive letter and the launcher are global state, so TearDown has to
// undo both.
class AutorunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::EnsureApplication();
    RegisterUtilityResources();
    scope.machine().clock().SetSpeed(1000);
    root = std::filesystem::path(scope.stateDir()) / "drive-e";
    std::filesystem::create_directories(root);
    scope.machine().MountDrive('E', std::make_shared<platform::HostFolderFs>(root.string()));
    g_driveAccess.m_driveLetter = 'E';
    previous = SetProgramLauncher(&launcher);
    // An extension names a class, and the class holds the open command. The commands differ on
    // purpose: a quoted %1 after switches, a bare %1, and none at all for .html.
    SetClass(".doc", "Word.Document.8");
    SetClass("Word.Document.8\\shell\\open\\command", "\"C:\\Office\\WINWORD.EXE\" /n /dde \"%1\"");
    SetClass(".pps", "PowerPoint.Show.8");
    SetClass("PowerPoint.Show.8\\shell\\open\\command", "\"C:\\Office\\POWERPNT.EXE\" /s \"%1\"");
    SetClass(".html", "htmlfile");
    SetClass("htmlfile\\shell\\open\\command", "\"C:\\Program Files\\Browser\\browse.exe\" -nohome");
    SetClass(".txt", "txtfile");
    SetClass("txtfile\\shell\\open\\command", "C:\\WINDOWS\\notepad.exe %1");
    SetClass(".bad", "badfile");
    // The quote before the program path is never closed; the job table expects a .bad file to
    // start nothing.
    SetClass("badfile\\shell\\open\\command", "\"C:\\Broken\\open.exe /x");
    char folder[MAX_PATH] = {};
    // Files named in quotes are expected to start in the current directory, so it is noted here
    // for comparison.
    GetCurrentDirectory(sizeof folder, folder);
    current = folder;
  }
  void TearDown() override {
    // The launcher is a member of the fixture and is destroyed after TearDown, so the global
    // pointer must stop referring to it here.
    SetProgramLauncher(previous);
    g_driveAccess.m_driveLetter = 0;
  }
  // Binary mode keeps line ends and control bytes exactly as the case gives them. The temporary
  // stream closes at the end of the statement, so the file is complete before a job reads it.
  void WriteInf(const std::string& bytes) {
    std::ofstream(root / "autorun.inf", std::ios::binary) << bytes;
  }

  platform::ScopedMachine scope;
  std::filesystem::path root;
  RecordingLauncher launcher;
  ProgramLauncher* previous = nullptr;
  std::string current;
};

// The result is not a count of starts: a row can expect 1 and still have a null command, as the
// one without a line end does.
struct InfCase {
  const char* name;
  std::string bytes;
  int result;
  const char* command;  // null: nothing starts
};

TEST_F(AutorunTest, TheAutorunInfCommandAsItsFirstKilobyteGivesIt) {
  // The key must lie past byte 1024: 12 bytes come before the filler and a line end follows it, so
  // "open=" begins at offset 12 + 1100 + 2 = 1114.
  const std::string filler(1100, 'x');
  // The rows with "open=setup.exe" alone and with a single line end after it return 1 but start
  // nothing, while those with further lines start the program. The binary row passes its length of
  // 7 because its zero byte would otherwise end the string.
  const InfCase cases[] = {
      {"open key in capitals, more lines", "[autorun]\r\nOPEN=setup.exe -a\r\nicon=setup.ico\r\n", 1, "E:\\setup.exe -a"},
      {"blanks and a tab before the command", "[autorun]\r\nopen= \t run.exe\r\n\r\n\r\n", 1, "E:\\run.exe"},
      {"no '=' anywhere", "[autorun]\r\nopen setup.exe\r\n\r\n\r\n", 0, nullptr},
      {"no open key", "[autorun]\r\nicon=setup.ico\r\n", 0, nullptr},
      {"nothing after '='", "[autorun]\r\nopen=   ", 0, nullptr},
      {"no line end", "[autorun]\r\nopen=setup.exe", 1, nullptr},
      {"a final line", "[autorun]\r\nopen=setup.exe\r\n", 1, nullptr},
      {"bytes from 0x80 up", "[autorun]\r\nopen=\xC9t\xE9 1.exe\r\n\r\n\r\n", 1, "E:\\\xC9t\xE9 1.exe"},
      {"the key beyond the first kilobyte", "[autorun]\r\n;" + filler + "\r\nopen=late.exe\r\n\r\n", 0, nullptr},
      {"binary", std::string("\x01\x02\xFF\xFE\x00\x10\x7F", 7), 0, nullptr},
  };
  for (const InfCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteInf(c.bytes);
    // The launcher lives as long as the fixture, so starts from the previous row must go before
    // this one is counted.
    launcher.launches.clear();
    CAutorunDlg job;
    EXPECT_EQ(job.RunAutorunInf(), c.result);
    if (c.command) {
      ASSERT_EQ(launcher.launches.size(), 1u);
      EXPECT_EQ(launcher.launches[0].command, c.command);
      EXPECT_EQ(launcher.launches[0].folder, "E:\\");
    } else {
      EXPECT_TRUE(launcher.launches.empty());
    }
  }
  // A missing file gives 1, unlike a file without an open key, which gives 0; neither starts
  // anything.
  std::filesystem::remove(root / "autorun.inf");
  CAutorunDlg job;
  EXPECT_EQ(job.RunAutorunInf(), 1) << "a missing file starts nothing";
  EXPECT_TRUE(launcher.launches.empty());
}

struct JobCase {
  const char* job;
  std::vector<std::string> commands;
};

// Covers the autorun.inf name in any case, a web address, and a list of quoted files. Addresses
// and file paths are expected in lower case. A file without a usable program is passed over and
// the rest still start: of a.xyz and Notes.txt only the second does. Word loses its registered
// switches and PowerPoint gets -s.
TEST_F(AutorunTest, TheJobsThreeKinds) {
  WriteInf("[autorun]\r\nopen=menu.exe\r\n\r\n\r\n");
  const JobCase cases[] = {
      {"AUTORUN.INF", {"E:\\menu.exe"}},
      {"HTTP://Example.COM/Start", {"\"C:\\Program Files\\Browser\\browse.exe\" \"http://example.com/start\""}},
      {"\"E:\\Docs\\Plan.doc\" \"E:\\Show\\Intro.PPS\" ",
       {"\"C:\\Office\\WINWORD.EXE\" \"e:\\docs\\plan.doc\"", "\"C:\\Office\\POWERPNT.EXE\" -s \"e:\\show\\intro.pps\""}},
      {"text outside \"E:\\Tools\\Run.exe\" is ignored", {"\"e:\\tools\\run.exe\""}},
      {"\"E:\\a.xyz\" \"E:\\Notes.txt\"", {"C:\\WINDOWS\\notepad.exe \"e:\\notes.txt\""}},
      {"\"E:\\README\" \"E:\\b.bad\" \"E:\\c.doc", {}},
      {"\"E:\\unbalanced.doc", {}},
      {"", {}},
      {"http://example.com/\"-private", {}},
      {"http://example.com/\x01", {}},
  };
  for (const JobCase& c : cases) {
    SCOPED_TRACE(c.job);
    launcher.launches.clear();
    CAutorunDlg job;
    job.RunAutorunJob(c.job);
    std::vector<std::string> commands;
    for (const Launch& l : launcher.launches) {
      commands.push_back(l.command);
      // Only the autorun.inf row starts in the drive's root. The empty() test comes first so that
      // commands[0] is not read when a row that expects nothing starts something after all.
      EXPECT_EQ(l.folder, c.commands.empty() || c.commands[0] == "E:\\menu.exe" ? "E:\\" : current);
    }
    EXPECT_EQ(commands, c.commands);
  }
}

// The second gap is measured from the first start and not from the beginning, so one shared wait
// of two seconds would fail; both files together take at least 4000 ms of machine time.
TEST_F(AutorunTest, EachStartWaitsTwoSecondsOfItsOwn) {
  CAutorunDlg job;
  const std::int64_t start = scope.machine().clock().NowMs();
  job.RunAutorunJob("\"E:\\a.doc\" \"E:\\b.doc\"");
  ASSERT_EQ(launcher.launches.size(), 2u);
  EXPECT_GE(launcher.launches[0].machineMs - start, 2000);
  EXPECT_GE(launcher.launches[1].machineMs - launcher.launches[0].machineMs, 2000);
}

TEST_F(AutorunTest, TheEditorsKindsAndOk) {
  struct EditorCase {
    const char* start;
    int radio;        // pressed, 0: none
    const char* typed;  // null: not typed
    int shownRadio;
    const char* stored;
  };
  const EditorCase cases[] = {
      {"HTTP://a.example", 0, nullptr, 1041, "HTTP://a.example"},
      {"autorun.INF", 0, nullptr, 1044, "Autorun.inf"},
      {"\"E:\\a.doc\" ", 0, nullptr, 1040, "\"E:\\a.doc\" "},
      {"", 1041, "www.example.com", 1040, "http://www.example.com"},
      {"", 1041, nullptr, 1040, "http://"},
      {"\"E:\\a.doc\" ", 1044, nullptr, 1040, "Autorun.inf"},
      {"http://x", 1040, "\"E:\\b.pps\"", 1041, "\"E:\\b.pps\""},
  };
  for (const EditorCase& c : cases) {
    SCOPED_TRACE(c.start);
    CAutorunDlg editor;
    editor.m_job = c.start;
    // Set up before DoModal, which does not return until the dialog closes; the callback closes it
    // by pressing OK. The radio check precedes the presses because it concerns the state on
    // opening.
    platform::ui::WhenDialogShown(167, [&](CWnd* w) {
      TestDriver d(w);
      EXPECT_EQ(d.Check(c.shownRadio), BST_CHECKED) << d.Check(1040) << d.Check(1041) << d.Check(1044) << " [" << d.Text(1042) << "]";
      if (c.radio) d.Press(c.radio);
      if (c.typed) d.Type(1042, c.typed);
      d.Press(IDOK);
    });
    EXPECT_EQ(editor.DoModal(), IDOK);
    EXPECT_STREQ(editor.m_job, c.stored);
  }
}

TEST_F(AutorunTest, SelectFilesListsTheChosenFilesQuotedOrKeepsTheJob) {
  platform::ui::FileDialogRequest asked;
  // Several chosen paths come back in one string, each ended by a zero character, so the zeros are
  // added as single characters.
  std::string answer = std::string("E:\\Docs\\a.doc") + '\0' + "E:\\Show\\b.pps" + '\0';
  bool choose = true;
  // The answer is filled in even when the choice is cancelled, so the unchanged job in that run
  // shows that the return value decides.
  auto old = platform::ui::SetFileDialogHandler([&](const platform::ui::FileDialogRequest& r, std::string& path) {
    asked = r;
    path = answer;
    return choose;
  });
  for (bool chosen : {true, false}) {
    SCOPED_TRACE(chosen ? "chosen" : "cancelled");
    choose = chosen;
    CAutorunDlg editor;
    editor.m_job = "\"E:\\old.doc\" ";
    platform::ui::WhenDialogShown(167, [&](CWnd* w) {
      TestDriver d(w);
      d.Press(1043);
      d.Press(IDOK);
    });
    EXPECT_EQ(editor.DoModal(), IDOK);
    EXPECT_STREQ(editor.m_job, chosen ? "\"E:\\Docs\\a.doc\" \"E:\\Show\\b.pps\" " : "\"E:\\old.doc\" ");
    EXPECT_EQ(asked.initialDir, "E:\\");
    EXPECT_EQ(asked.filter, "All Files (*.*)|*.*||");
    EXPECT_TRUE(asked.flags & OFN_ALLOWMULTISELECT);
    EXPECT_EQ(asked.maxChars, 65535u);
  }
  // The handler refers to this test's local variables and must be gone before they are.
  platform::ui::SetFileDialogHandler(old);
}

// The first press finds an empty job and the second finds typed text not yet confirmed with OK.
// Leaving by Cancel means the single launch can only come from the second press.
TEST_F(AutorunTest, TheTestButtonRunsTheJobAsTyped) {
  CAutorunDlg editor;
  editor.m_job = "";
  platform::ui::WhenDialogShown(167, [&](CWnd* w) {
    TestDriver d(w);
    d.Press(1045);
    EXPECT_TRUE(launcher.launches.empty()) << "an empty job starts nothing";
    d.Type(1042, "\"E:\\a.doc\"");
    d.Press(1045);
    d.Press(IDCANCEL);
  });
  EXPECT_EQ(editor.DoModal(), IDCANCEL);
  ASSERT_EQ(launcher.launches.size(), 1u);
  EXPECT_EQ(launcher.launches[0].command, "\"C:\\Office\\WINWORD.EXE\" \"e:\\a.doc\"");
}

}  // namespace
