// File encryption on the emulated drive's FAT volume, through the zip library XceedZip.dll loaded from
// the machine's Windows folder. The drive's files are judged from outside: mtools copies them out of
// the drive's image, zipinfo and 7-Zip read the archives, cmp-style byte comparison the extractions;
// the archives to decrypt are made by 7-Zip (AES-256) and Info-ZIP (traditional encryption).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/ui/afx.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/shell_notify.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/window_directory.h"
#include "platform/win/files.h"
#include "platform/win/modules.h"
#include "qelpad/drive_access.h"
#include "qelpad/file_encrypt_dlg.h"
#include "qelpad/main_panel_dlg.h"
#include "qelpad/res/resources.h"
#include "qelpad/tests/support/skin_message_script.h"
#include "qelpad/tests/support/utility_machine.h"
#include "testing/stepped_ui_clock.h"
#include "testing/temp_folder/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using MessageBoxScript = qelpad::test::SkinMessageScript;
using platform::ui::TestDriver;
using qelpad::test::DriveSetup;
using qelpad::test::UtilityMachine;

// Both count sectors of 512 bytes, so the visible volume has 24 MiB and the private zone 8 MiB.
// The tests about a full drive choose their file sizes against those 24 MiB.
constexpr std::uint64_t kVisible = 49152, kPrivate = 16384;
constexpr int kEncryptDialog = 154, kPasswordDialog = 162;
constexpr int kReplaceBox = 194, kPasswordEdit = 195, kHintEdit = 196, kDecryptButton = 187;
constexpr int kAskedPassword = 1038, kAskedLabel = 1035, kAskedHint = 1039;

struct ShellRun {
  // Stays -1 when the command could not be started or did not exit normally, so comparing with 0
  // also catches these cases.
  int status = -1;
  std::string output;
};

// Runs a command line through the shell and reads its output to the end before pclose, so a
// talkative tool cannot block on a full pipe. The added redirection belongs to the last command of
// a chain: in "cd x && 7zz ..." it is 7zz whose error text is captured.
ShellRun Sh(const std::string& command) {
  ShellRun r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf{};
  while (std::size_t n = fread(buf.data(), 1, buf.size(), p)) r.output.append(buf.data(), n);
  const int rc = pclose(p);
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return r;
}

// Keeps spaces and shell characters literal, as in "Three Long Name.dat". The text itself must not
// hold a single quote; the hint "the cat's name" has one, but it reaches only the dialog and never
// a command line.
std::string Q(const std::string& s) { return "'" + s + "'"; }

// A file that cannot be opened gives an empty string, the same as an empty file, so callers that
// care check for its presence first. Binary mode keeps the bytes exact.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream is a temporary and closes at the end of the statement, so the file is complete before
// the next tool opens it. An existing file is overwritten.
void Spit(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The fixed seed makes the same bytes on every run. Random bytes hardly compress, so an archive of
// them is about as large as its source, which the drive-full cases depend on.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// What a run of the dialog showed: its message boxes and the password prompts.
struct Prompt {
  std::string label;
  std::string hintBefore;
  std::string hintAfterClick;
};

class FileEncryptTest : public ::testing::Test {
 public:
  // Builds a fresh machine with its own drive image, library and temporary folder. Some tests call
  // TearDown and SetUp themselves between cases to start over, so everything a case depends on has
  // to be set up here.
  void SetUp() override {
    // A host without the outside tools skips the test instead of failing it, since nothing could
    // then judge the result.
    for (const char* tool : {"mkfs.fat", "mcopy", "zipinfo", "7zz", "zip"})
      if (Sh(std::string("which ") + tool).status != 0) GTEST_SKIP() << tool << " not found: skipped";
    folder_ = std::make_unique<qvtest::TempFolder>("qv_encrypt");
    host = folder_->host();
    fs::create_directories(host);
    DriveSetup setup;
    setup.capacity = kVisible + kPrivate;
    setup.privateSectors = kPrivate;
    // The image is made in the folder the machine hands over, and media keeps its path so that
    // mtools can open the same file later. mkfs.fat counts in blocks of 1024 bytes, hence kVisible
    // / 2 = 24576 blocks for 49152 sectors.
    m = std::make_unique<UtilityMachine>(setup, [this](const std::string& folder) {
      media = folder + "/media.img";
      ASSERT_EQ(Sh("mkfs.fat -C -n VISIBLE " + Q(media) + " " + std::to_string(kVisible / 2)).status, 0);
    });
    m->OwnSystemDrive();
    // The machine's drive C: is a plain folder on the host, so a file copied to c/WINDOWS appears
    // to the utility as C:\WINDOWS.
    const std::string c = m->stateDir() + "/c";
    fs::copy_file(QV_XCEEDZIP_DLL, c + "/WINDOWS/XceedZip.dll", fs::copy_options::overwrite_existing);
    fs::create_directories(c + "/TEMP");
    tempFolder = c + "/TEMP";
    // tempFolder and C:\TEMP are one folder under its host name and its machine name. The utility
    // writes through the second, and the tests look through the first for scratch files left
    // behind.
    m->machine().SetTempDirectory("C:\\TEMP");
    platform::ui::EnsureApplication();
    RegisterUtilityResources();
    // This is the global device object, which outlives the machine of a single test, so it has to
    // be initialized again for each new one.
    g_driveAccess.Initialize();
    ASSERT_EQ(m->Letter(), 'D');
    // The letter is set by hand because no search for the drive runs here.
    g_driveAccess.m_driveLetter = 'D';
    // The shell records are not tied to one machine, so those of an earlier test would otherwise
    // be counted in this one.
    platform::ui::ClearShellChanges();
  }
  // The order matters: the global device object closes its drive while the machine still exists,
  // and the temporary folder goes last.
  void TearDown() override {
    platform::ui::SetFileDialogHandler({});
    g_driveAccess.CloseDrive();
    m.reset();
    folder_.reset();
  }

  // A host file put onto the drive's volume under `name`.
  void PutOnDrive(const std::string& name, const std::string& bytes) {
    // The name also becomes part of a host file name, so it must not contain a folder. "::" is the
    // root of the image, and -o replaces an existing file without asking. mtools writes past the
    // mounted volume, so files are put there before the dialog runs.
    const std::string from = (host / ("put_" + name)).string();
    Spit(from, bytes);
    ASSERT_EQ(Sh("mcopy -o -i " + Q(media) + " " + Q(from) + " " + Q("::" + name)).status, 0);
  }
  void PutFileOnDrive(const std::string& name, const std::string& hostFile) {
    ASSERT_EQ(Sh("mcopy -o -i " + Q(media) + " " + Q(hostFile) + " " + Q("::" + name)).status, 0);
  }
  // The file's bytes as mtools reads them from the drive's image; false when it is not there.
  bool FromDrive(const std::string& name, std::string& bytes) {
    // The counter gives each copy a host name of its own, so an earlier result is never read by
    // mistake. Any failure of mcopy counts as "not there" and leaves bytes as they were.
    const std::string to = (host / ("got_" + std::to_string(++copies))).string();
    if (Sh("mcopy -n -i " + Q(media) + " " + Q("::" + name) + " " + Q(to)).status != 0) return false;
    bytes = Slurp(to);
    return true;
  }
  bool OnDrive(const std::string& name) {
    std::string ignored;
    return FromDrive(name, ignored);
  }
  // Copies an archive out under a name ending in .zip for the judging tools. If it is missing the
  // check fails without stopping the test, and an empty file is written, which the judges then
  // reject as well.
  std::string HostCopy(const std::string& name) {
    std::string bytes;
    EXPECT_TRUE(FromDrive(name, bytes)) << name;
    const std::string to = (host / ("judge_" + std::to_string(++copies) + ".zip")).string();
    Spit(to, bytes);
    return to;
  }

  // One run of the dialog: the typed texts, the Replace box, the chosen files and the button.
  // `prompts` answer the password dialogs in order ("" cancels).
  struct Answers {
    std::string password;
    std::string hint;
    bool replace = true;
    std::vector<std::string> files;
    bool decrypt = false;
    bool choose = true;
    std::vector<std::string> prompts;
  };
  // All handlers are set before the dialog opens, because DoModal returns only when it has closed;
  // they do the typing and clicking from inside it. The result is the text of each message box in
  // order. With start given, that function opens the dialog by another route, such as the main
  // panel.
  std::vector<std::string> RunDialog(const Answers& a, std::vector<Prompt>* seen = nullptr,
                                     const std::function<void()>& start = {}) {
    MessageBoxScript boxes;
    platform::ui::FileDialogRequest asked;
    std::string chosen;
    // Each path is followed by a zero byte, so two files A and B give "A\0B\0", a list in one
    // string. No files give an empty string.
    for (const auto& f : a.files) chosen += f + '\0';
    platform::ui::SetFileDialogHandler([&](const platform::ui::FileDialogRequest& r, std::string& path) {
      asked = r;
      path = chosen;
      // False plays the user who cancels the chooser, whatever path holds.
      return a.choose;
    });
    for (const std::string& answer : a.prompts) {
      // One handler is set for each expected prompt, so a list of two answers serves two password
      // dialogs. answer is copied into the handler because the handler runs long after this turn
      // of the loop.
      platform::ui::WhenDialogShown(kPasswordDialog, [answer, seen](CWnd* w) {
        TestDriver d(w);
        Prompt p;
        p.label = d.Text(kAskedLabel);
        p.hintBefore = d.Text(kAskedHint);
        // The hint shows its text on a click. The message is sent as a press on the window's
        // caption with screen coordinates, two pixels inside the corner of the hint control, so
        // the dialog has to find out by position that the hint was meant.
        CRect r;
        w->GetDlgItem(kAskedHint)->GetWindowRect(&r);
        ::SendMessage(w->m_hWnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(r.left + 2, r.top + 2));
        // Lets messages caused by the click run before the text is read again.
        TestDriver::Pump();
        p.hintAfterClick = d.Text(kAskedHint);
        if (seen) seen->push_back(p);
        if (answer.empty()) {
          d.Press(IDCANCEL);
        } else {
          d.Type(kAskedPassword, answer);
          d.Press(IDOK);
        }
      });
    }
    // Set after the password handlers although this dialog comes first, which works because
    // handlers are matched by dialog number. Captures by reference are fine here, since the dialog
    // opens and closes before RunDialog returns.
    platform::ui::WhenDialogShown(kEncryptDialog, [&](CWnd* w) {
      TestDriver d(w);
      EXPECT_EQ(d.Check(kReplaceBox), BST_CHECKED) << "checked when the dialog opens";
      d.Type(kPasswordEdit, a.password);
      d.Type(kHintEdit, a.hint);
      // The box starts checked, so one click clears it, and replace = true needs no action.
      if (!a.replace) d.Press(kReplaceBox);
      d.Press(a.decrypt ? kDecryptButton : IDOK);
    });
    if (start) {
      start();
    } else {
      CFileEncryptDlg dlg;
      dlg.DoModal();
    }
    // The handler refers to local variables of this function, so it has to be gone before they
    // are.
    platform::ui::SetFileDialogHandler({});
    // Keeps what the chooser was asked for so that tests can check it after the run. It stays in
    // its default state if the chooser never opened.
    lastRequest = asked;
    std::vector<std::string> texts;
    for (const auto& r : boxes.Records()) texts.push_back(r.text);
    return texts;
  }

  std::unique_ptr<UtilityMachine> m;
  std::unique_ptr<qvtest::TempFolder> folder_;
  fs::path host;
  std::string media;
  std::string tempFolder;
  platform::ui::FileDialogRequest lastRequest;
  int copies = 0;
};

TEST(FileEncryptNames, ArchiveTargetAndBackupNames) {
  struct Case {
    const char* archive;
    const char* target;
  };
  EXPECT_EQ(EncryptedName("D:\\Docs\\report.doc"), "D:\\Docs\\report.doc.~qv");
  // The name is cut at its last dot, whatever the ending is: "D:\x.y.z" gives "D:\x.y". A name
  // without a dot gives an empty string, and so does one that is nothing but the ending.
  for (const Case& c : {Case{"D:\\Docs\\report.doc.~qv", "D:\\Docs\\report.doc"}, Case{"D:\\a.~qv", "D:\\a"},
                        Case{".~qv", ""}, Case{"noextension", ""}, Case{"D:\\x.y.z", "D:\\x.y"}})
    EXPECT_EQ(DecryptedName(c.archive), c.target) << c.archive;
  EXPECT_EQ(BackupName("D:\\a.txt"), "D:\\a.txt.bak");
}

// Three files from the panel's own command: archives that the judges read with the password and the
// hint as comment, the sources gone, the shell told of both.
TEST_F(FileEncryptTest, ThreeFilesFromThePanelBecomeArchivesTheJudgesOpen) {
  // Three different kinds of content: a short text, random bytes that do not compress, and a long
  // name with spaces whose 70000 equal bytes compress well and exceed 64 KiB.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"ONE.TXT", "A plain text line\r\n"}, {"TWO.BIN", RandomBytes(300000, 7)}, {"Three Long Name.dat", std::string(70000, 'z')}};
  for (const auto& [name, bytes] : files) PutOnDrive(name, bytes);
  // The panel's splash and polls are timers: the held clock goes to each tick.
  qvtest::SteppedUiClock held(m->machine().clock());
  Answers a;
  a.password = "s3cret pass";
  a.hint = "the cat's name";
  for (const auto& f : files) a.files.push_back("D:\\" + f.first);
  g_driveAccess.m_zipAvailable = 1;
  const auto boxes = RunDialog(a, nullptr, [] {
    // SendMessage returns only when the panel has handled the command, so the close is posted
    // after the encryption run and cannot cut it short. It ends panel.DoModal below.
    platform::ui::WhenDialogShown(102, [](CWnd* w) {
      w->SendMessage(WM_COMMAND, 2006);
      w->PostMessage(WM_CLOSE);
    });
    CMainPanelDlg panel;
    panel.DoModal();
  });
  // One message for the whole run, not one for each file.
  EXPECT_EQ(boxes, std::vector<std::string>{"Encryption completely"});
  EXPECT_EQ(lastRequest.initialDir, "D:\\");
  EXPECT_EQ(lastRequest.maxChars, 65535u);
  EXPECT_TRUE(lastRequest.flags & OFN_ALLOWMULTISELECT);

  std::vector<platform::ui::ShellChangeRecord> expected;
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(OnDrive(name)) << "Replace removes the source";
    const std::string zip = HostCopy(name + ".~qv");
    const ShellRun info = Sh("zipinfo -z " + Q(zip));
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_NE(info.output.find("the cat's name"), std::string::npos) << info.output;
    // Each source gets an archive of its own with a single entry, even though three files were
    // chosen together.
    EXPECT_NE(info.output.find("1 file,"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find(name), std::string::npos) << info.output;
    // This check alone would also pass for an archive without encryption, as 7-Zip then ignores
    // the password. The method listing and the refused wrong password below close that gap.
    const ShellRun ok = Sh("7zz t -p" + Q(a.password) + " " + Q(zip));
    EXPECT_NE(ok.output.find("Everything is Ok"), std::string::npos) << ok.output;
    EXPECT_NE(Sh("7zz l -slt " + Q(zip)).output.find("AES-256"), std::string::npos);
    const ShellRun wrong = Sh("7zz t -pnot-it " + Q(zip));
    EXPECT_NE(wrong.output.find("Wrong password"), std::string::npos) << wrong.output;
    const fs::path out = host / ("x_" + std::to_string(++copies));
    // Extracted into a folder of its own, so that the bytes compared come from this archive and
    // not from an earlier one.
    ASSERT_EQ(Sh("7zz x -y -p" + Q(a.password) + " -o" + Q(out.string()) + " " + Q(zip)).status, 0);
    EXPECT_EQ(Slurp((out / name).string()), bytes) << "the archive holds the file's bytes";
    // The files are handled one after another, and the shell hears of the new archive before it
    // hears that the source is gone. Three files therefore give six records, in the order of the
    // choice.
    expected.push_back({SHCNE_CREATE, SHCNF_PATH, "D:\\" + name + ".~qv", ""});
    expected.push_back({SHCNE_DELETE, SHCNF_PATH, "D:\\" + name, ""});
  }
  const auto changes = platform::ui::ShellChanges();
  // Fatal, because the loop below uses the same index in both lists.
  ASSERT_EQ(changes.size(), expected.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    EXPECT_EQ(changes[i].event, expected[i].event);
    EXPECT_EQ(changes[i].path1, expected[i].path1);
  }
  EXPECT_TRUE(fs::is_empty(tempFolder)) << "no scratch archive stays behind";
}

TEST_F(FileEncryptTest, WithoutReplaceOrPasswordTheSourceStaysAndTheArchiveIsOpen) {
  PutOnDrive("KEEP.TXT", "keep me");
  // The password and hint stay empty, which leaves the entry unencrypted and the archive without a
  // comment.
  Answers a;
  a.replace = false;
  a.files = {"D:\\KEEP.TXT"};
  EXPECT_EQ(RunDialog(a), std::vector<std::string>{"Encryption completely"});
  std::string bytes;
  ASSERT_TRUE(FromDrive("KEEP.TXT", bytes));
  EXPECT_EQ(bytes, "keep me");
  const std::string zip = HostCopy("KEEP.TXT.~qv");
  // unzip -p writes nothing but the file's content, so the whole output can be compared. An
  // encrypted entry would bring an error text instead.
  EXPECT_EQ(Sh("unzip -p " + Q(zip)).output, "keep me") << "no password: unzip reads it as it is";
  EXPECT_EQ(Sh("zipinfo -z " + Q(zip)).output.find("zipfile comment"), std::string::npos) << "an empty hint: no comment";
}

// Decrypting archives made by other tools: the file comes back beside its archive, the archive goes;
// with Replace clear an existing file of that name is kept as ".bak", with Replace set it is replaced.
TEST_F(FileEncryptTest, ArchivesOfOtherToolsDecryptBesideThemselves) {
  struct Case {
    const char* name;
    const char* maker;  // makes {zip} from {dir}/{file} with password pw
    bool replace;
  };
  // The two cases pair AES with Replace clear and traditional encryption with Replace set. zip -z
  // reads the archive comment from standard input, so echo supplies it and zip does not wait for
  // typing.
  const Case cases[] = {
      {"AES.TXT", "cd {dir} && 7zz a -tzip -mem=AES256 -ppw {zip} {file}", false},
      {"TRAD.BIN", "cd {dir} && echo 'a hint' | zip -q -z -P pw {zip} {file}", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh machine: mtools must not change the volume under the one that has it mounted.
    if (n > 0) {
      // host and media name new folders after this, so the source, the archive and the drive's
      // files are all made afresh below.
      TearDown();
      SetUp();
    }
    const std::string content = RandomBytes(50000, static_cast<unsigned>(++n)) + c.name;
    const fs::path dir = host / ("src" + std::to_string(n));
    fs::create_directories(dir);
    Spit((dir / c.name).string(), content);
    const std::string zip = (host / ("made" + std::to_string(n) + ".zip")).string();
    std::string cmd = c.maker;
    // Puts quoted paths in place of the markers, repeating until a marker is gone. A value must
    // therefore not contain its own marker, or the inner loop would not end.
    for (auto [key, value] : {std::pair<std::string, std::string>{"{dir}", Q(dir.string())}, {"{zip}", Q(zip)},
                              {"{file}", Q(std::string(c.name))}})
      for (std::size_t at; (at = cmd.find(key)) != std::string::npos;) cmd.replace(at, key.size(), value);
    ASSERT_EQ(Sh(cmd).status, 0) << cmd;
    const std::string archive = std::string(c.name) + ".~qv";
    PutFileOnDrive(archive, zip);
    // An older file under the target's name gives the Replace box something to act on.
    PutOnDrive(c.name, "the older file");
    platform::ui::ClearShellChanges();

    Answers a;
    a.decrypt = true;
    a.password = "pw";
    a.replace = c.replace;
    a.files = {"D:\\" + archive};
    EXPECT_EQ(RunDialog(a), std::vector<std::string>{"Decryption completely"});
    EXPECT_EQ(lastRequest.defaultExtension, "~qv");
    EXPECT_EQ(lastRequest.filter, "Encryption Files (*.~qv)|*.~qv|All Files (*.*)|*.*||");
    std::string bytes;
    ASSERT_TRUE(FromDrive(c.name, bytes));
    EXPECT_TRUE(bytes == content) << "the extracted file equals the original";
    EXPECT_FALSE(OnDrive(archive)) << "the archive goes whatever the Replace box says";
    std::string backup;
    // One comparison tests both directions: the backup has to exist when Replace is clear and has
    // to be absent when it is set.
    EXPECT_EQ(FromDrive(std::string(c.name) + ".bak", backup), !c.replace);
    if (!c.replace) {
      EXPECT_EQ(backup, "the older file");
    }
    const auto changes = platform::ui::ShellChanges();
    // Two records in both cases: keeping the older file as ".bak" is not reported to the shell.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].event, SHCNE_CREATE);
    EXPECT_EQ(changes[0].path1, "D:\\" + std::string(c.name));
    EXPECT_EQ(changes[1].event, SHCNE_DELETE);
    EXPECT_EQ(changes[1].path1, "D:\\" + archive);
  }
}

// A wrong password brings the password dialog without a message; the same entry rejected again
// brings "Incorrect Password" first. "?" shows the hint the archive carries, not the typed one.
TEST_F(FileEncryptTest, AWrongPasswordIsAskedForAgainAndTheHintComesFromTheArchive) {
  PutOnDrive("MINE.TXT", "to be hidden");
  Answers e;
  e.password = "right one";
  e.hint = "the archive's hint";
  e.files = {"D:\\MINE.TXT"};
  // Replace is set by default, so this run also removes MINE.TXT. The file read at the end can
  // therefore come only from the decryption.
  ASSERT_EQ(RunDialog(e), std::vector<std::string>{"Encryption completely"});

  Answers d;
  d.decrypt = true;
  d.password = "wrong 1";
  // Deliberately different from the hint in the archive, so the text shown after the click tells
  // which of the two was used.
  d.hint = "typed hint";
  d.files = {"D:\\MINE.TXT.~qv"};
  // "wrong 1" from the main dialog is rejected and opens the first prompt silently. "wrong 2" is
  // rejected there, which brings the message and the second prompt, and "right one" then opens the
  // archive. Hence two prompts but only one "Incorrect Password".
  d.prompts = {"wrong 2", "right one"};
  std::vector<Prompt> prompts;
  EXPECT_EQ(RunDialog(d, &prompts), (std::vector<std::string>{"Incorrect Password", "Decryption completely"}));
  ASSERT_EQ(prompts.size(), 2u);
  for (const Prompt& p : prompts) {
    EXPECT_EQ(p.label, "File Name :      MINE.TXT");
    EXPECT_EQ(p.hintBefore, "?");
    EXPECT_EQ(p.hintAfterClick, "the archive's hint");
  }
  std::string bytes;
  ASSERT_TRUE(FromDrive("MINE.TXT", bytes));
  EXPECT_EQ(bytes, "to be hidden");
}

// Cancelling one prompt of three archives: the other two are decrypted, the cancelled one is kept,
// the run ends "Operation Incomplete" and no Explorer window is asked to refresh.
TEST_F(FileEncryptTest, CancellingOnePromptOfThreeEndsIncompleteWithoutRefresh) {
  // Notes each WM_COMMAND it receives and passes it on. An empty list at the end means that no
  // refresh was asked for.
  class RecordingWnd : public CWnd {
   public:
    std::vector<WPARAM> commands;

   protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
      if (message == WM_COMMAND) commands.push_back(wParam);
      return CWnd::WindowProc(message, wParam, lParam);
    }
  };
  // CabinetWClass is the class of Explorer's folder windows. With the title "D:\" this hidden
  // window looks like an open view of the drive, so a refresh would have somewhere to go.
  WNDCLASS wc{};
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = "CabinetWClass";
  AfxRegisterClass(&wc);
  RecordingWnd explorer;
  ASSERT_TRUE(explorer.CreateEx(0, "CabinetWClass", "D:\\", WS_POPUP, CRect(0, 0, 10, 10), nullptr, 0));

  // Only F1 has another password. The typed "pw" opens F0 and F2 without asking, so the single
  // empty answer below cancels exactly the prompt for F1.
  const char* passwords[] = {"pw", "other", "pw"};
  std::vector<std::string> zips;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "F" + std::to_string(i) + ".TXT";
    const fs::path dir = host / ("s" + std::to_string(i));
    fs::create_directories(dir);
    Spit((dir / name).string(), "content " + name);
    const std::string zip = (host / (name + ".zip")).string();
    ASSERT_EQ(Sh("cd " + Q(dir.string()) + " && 7zz a -tzip -mem=AES256 -p" + passwords[i] + " " + Q(zip) + " " + name).status, 0);
    PutFileOnDrive(name + ".~qv", zip);
    zips.push_back(zip);
  }
  Answers a;
  a.decrypt = true;
  a.password = "pw";
  a.files = {"D:\\F0.TXT.~qv", "D:\\F1.TXT.~qv", "D:\\F2.TXT.~qv"};
  a.prompts = {""};
  EXPECT_EQ(RunDialog(a), std::vector<std::string>{"Operation Incomplete"});
  // A refresh might be posted rather than sent, so waiting messages are delivered before the list
  // is checked for being empty.
  TestDriver::Pump();
  for (int i : {0, 2}) {
    std::string bytes;
    EXPECT_TRUE(FromDrive("F" + std::to_string(i) + ".TXT", bytes));
    EXPECT_EQ(bytes, "content F" + std::to_string(i) + ".TXT");
  }
  std::string kept;
  ASSERT_TRUE(FromDrive("F1.TXT.~qv", kept));
  EXPECT_EQ(kept, Slurp(zips[1]));
  EXPECT_FALSE(OnDrive("F1.TXT"));
  EXPECT_TRUE(explorer.commands.empty());
  // The window is destroyed while its C++ object is still whole, because messages during
  // destruction go through its WindowProc.
  explorer.DestroyWindow();
}

// An extraction that does not fit on the drive keeps the archive and the file it would have replaced.
TEST_F(FileEncryptTest, ADecryptionThatDoesNotFitKeepsTheArchiveAndTheOlderFile) {
  const fs::path dir = host / "big";
  fs::create_directories(dir);
  // 30 MiB of zeros shrink to a small archive that fits on the 24 MiB volume, while the extracted
  // file cannot fit even if the drive were empty.
  Spit((dir / "BIG.DAT").string(), std::string(30u << 20, '\0'));
  const std::string zip = (host / "big.zip").string();
  ASSERT_EQ(Sh("cd " + Q(dir.string()) + " && 7zz a -tzip -mem=AES256 -ppw " + Q(zip) + " BIG.DAT").status, 0);
  PutFileOnDrive("BIG.DAT.~qv", zip);
  PutOnDrive("BIG.DAT", "the older file");
  // Both settings run on the same drive, which works only because a failed run leaves everything
  // as it was. They differ in what is at risk: with Replace clear the older file might stay
  // renamed, with Replace set it might be lost.
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replace" : "keep");
    Answers a;
    a.decrypt = true;
    a.password = "pw";
    a.replace = replace;
    a.files = {"D:\\BIG.DAT.~qv"};
    EXPECT_EQ(RunDialog(a), std::vector<std::string>{"Operation Incomplete"});
    std::string bytes;
    ASSERT_TRUE(FromDrive("BIG.DAT.~qv", bytes));
    EXPECT_TRUE(bytes == Slurp(zip));
    ASSERT_TRUE(FromDrive("BIG.DAT", bytes));
    EXPECT_EQ(bytes, "the older file");
    EXPECT_FALSE(OnDrive("BIG.DAT.bak"));
    EXPECT_EQ(Sh("mdir -b -i " + Q(media) + " ::").output.find("~xz"), std::string::npos) << "no scratch file";
  }
}

// Archives the dialog cannot take are kept byte for byte and nothing appears beside them.
TEST_F(FileEncryptTest, BadArchivesAreKeptAndTheRunIsIncomplete) {
  // Made by Python's zipfile module: entries a zip writer would not make from one file.
  const std::string py = host.string() + "/make.py";
  // good.zip is never put on the drive; it only supplies cut.zip. A zip file keeps its directory
  // at the end, so the first half has entry data but nothing that lists it.
  Spit(py,
       "import sys, zipfile\n"
       "d = sys.argv[1]\n"
       "with zipfile.ZipFile(d + '/two.zip', 'w') as z:\n"
       "    z.writestr('A.TXT', 'a'); z.writestr('B.TXT', 'b')\n"
       "with zipfile.ZipFile(d + '/up.zip', 'w') as z:\n"
       "    z.writestr('../UP.TXT', 'escaped')\n"
       "with zipfile.ZipFile(d + '/sub.zip', 'w') as z:\n"
       "    z.writestr('sub/IN.TXT', 'in a folder')\n"
       "with zipfile.ZipFile(d + '/empty.zip', 'w') as z:\n"
       "    pass\n"
       "with zipfile.ZipFile(d + '/good.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
       "    z.writestr('GOOD.TXT', 'x' * 100000)\n"
       "data = open(d + '/good.zip', 'rb').read()\n"
       "open(d + '/cut.zip', 'wb').write(data[:len(data) // 2])\n"
       "open(d + '/text.zip', 'wb').write(b'this is no zip archive\\r\\n')\n");
  ASSERT_EQ(Sh("python3 " + Q(py) + " " + Q(host.string())).status, 0);
  // In order: two entries in one archive, a name that climbs out of its folder, a name inside a
  // folder, no entry, half an archive and plain text. None is encrypted, so no password is typed
  // and no prompt is expected.
  const char* kinds[] = {"two", "up", "sub", "empty", "cut", "text"};
  Answers a;
  a.decrypt = true;
  for (const char* k : kinds) {
    const std::string name = std::string(k) + ".TXT.~qv";
    PutFileOnDrive(name, host.string() + "/" + k + ".zip");
    a.files.push_back("D:\\" + name);
  }
  EXPECT_EQ(RunDialog(a), std::vector<std::string>{"Operation Incomplete"});
  for (const char* k : kinds) {
    SCOPED_TRACE(k);
    std::string bytes;
    ASSERT_TRUE(FromDrive(std::string(k) + ".TXT.~qv", bytes));
    EXPECT_TRUE(bytes == Slurp(host.string() + "/" + k + ".zip"));
    EXPECT_FALSE(OnDrive(std::string(k) + ".TXT"));
  }
  // These are the names inside the archives, as opposed to the names derived from the archives
  // checked above.
  for (const char* stray : {"A.TXT", "B.TXT", "UP.TXT", "IN.TXT", "GOOD.TXT"}) EXPECT_FALSE(OnDrive(stray)) << stray;
  // "../UP.TXT" taken from the temporary folder C:\TEMP would land in the root of C:, so that
  // place is checked as well.
  EXPECT_FALSE(fs::exists(m->stateDir() + "/c/UP.TXT"));
}

// An archive whose data fails its checks is never restored: a flipped bit (stored and deflated data)
// and a wrong password that passes AES's 2-byte check value (found for the fixture, made by
// "7zz a -tzip -mem=AES256 -ppw" from 5,000 random bytes) are asked for again; the same password
// failing again keeps the archive and the older file, a cancel keeps them too, the right one restores.
TEST_F(FileEncryptTest, DataThatFailsItsChecksIsNeverRestored) {
  struct Case {
    const char* name;
    bool flip;                 // one bit of the encrypted data flipped
    bool text;                 // compressible content (deflated), else random (stored)
    const char* password;      // the dialog's password
    std::vector<std::string> prompts;
    bool restored;
  };
  // In the flip cases "pw" is right but the data is not: it fails once from the dialog, is given
  // again at the prompt and fails again, which ends the attempt after one prompt without
  // "Incorrect Password". The password x47680 fits only the salt in the fixture, so a newly made
  // archive would need another password.
  const Case cases[] = {
      {"flipped bit, stored", true, false, "pw", {"pw"}, false},
      {"flipped bit, deflated", true, true, "pw", {"pw"}, false},
      {"check value collision, cancelled", false, false, "x47680", {""}, false},
      {"check value collision, then the right one", false, false, "x47680", {"pw"}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (n++ > 0) {
      TearDown();
      SetUp();
    }
    // The default is the fixed archive with its entry R.BIN. The flip cases replace both with an
    // archive made on the spot.
    std::string zip = std::string(QV_ENCRYPT_FIXTURES) + "/aes_check_value.zip";
    std::string entry = "R.BIN";
    if (c.flip) {
      entry = "F.DAT";
      const fs::path dir = host / "src";
      fs::create_directories(dir);
      std::string content = RandomBytes(40000, 5);
      if (c.text)
        for (char& ch : content) ch = static_cast<char>('a' + (static_cast<unsigned char>(ch) % 4));
      Spit((dir / entry).string(), content);
      zip = (host / "flip.zip").string();
      ASSERT_EQ(Sh("cd " + Q(dir.string()) + " && 7zz a -tzip -mem=AES256 -ppw " + Q(zip) + " " + entry).status, 0);
      std::string bytes = Slurp(zip);
      // Reads two bytes with the low one first, as zip headers store them: 34 12 gives 0x1234. The
      // casts keep bytes from 0x80 up from turning negative.
      const auto u16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at]) |
                                        static_cast<unsigned char>(bytes[at + 1]) << 8);
      };
      // The packed size is a 32-bit field at offset 18, read in two halves. The lengths of the
      // name and the extra field stand at 26 and 28, after which the data begins; the fixed header
      // takes 30 bytes, the AES-256 salt 16 and the check value 2.
      const std::size_t packed = static_cast<std::size_t>(u16(18)) | u16(20) << 16;
      const std::size_t data = 30 + u16(26) + u16(28) + 18;  // past the header, salt and check value
      ASSERT_LT(data + packed / 2, bytes.size());
      // packed counts the 18 bytes already skipped, so half of it minus 9 is the middle of the
      // rest. Stored, 40000 bytes pack to 40028 and the change falls at 20014 - 9 = 20005. The
      // password check value stays intact, so only the checks on the data can notice the flipped
      // bit.
      bytes[data + packed / 2 - 9] ^= 0x10;
      zip = (host / "flipped.zip").string();
      Spit(zip, bytes);
    }
    const std::string original = Slurp(zip);
    const std::string archive = entry + ".~qv";
    PutFileOnDrive(archive, zip);
    PutOnDrive(entry, "the older file");
    Answers a;
    a.decrypt = true;
    a.replace = false;
    a.password = c.password;
    a.files = {"D:\\" + archive};
    a.prompts = c.prompts;
    std::vector<Prompt> asked;
    EXPECT_EQ(RunDialog(a, &asked),
              std::vector<std::string>{c.restored ? "Decryption completely" : "Operation Incomplete"});
    EXPECT_EQ(asked.size(), c.prompts.size()) << "the password is asked for again";
    std::string bytes;
    ASSERT_TRUE(FromDrive(entry, bytes));
    std::string backup;
    if (c.restored) {
      // The content of the fixture is not known here, so 7-Zip extracts the reference to compare
      // with.
      const fs::path out = host / "judge";
      ASSERT_EQ(Sh("7zz x -y -ppw -o" + Q(out.string()) + " " + Q(zip)).status, 0);
      EXPECT_TRUE(bytes == Slurp((out / entry).string())) << "the file as 7-Zip restores it";
      EXPECT_FALSE(OnDrive(archive));
      ASSERT_TRUE(FromDrive(entry + ".bak", backup));
      EXPECT_EQ(backup, "the older file");
      continue;
    }
    EXPECT_EQ(bytes, "the older file");
    ASSERT_TRUE(FromDrive(archive, bytes)) << "the archive, the only copy, stays";
    EXPECT_TRUE(bytes == original);
    EXPECT_FALSE(OnDrive(entry + ".bak"));
    const std::string listing = Sh("mdir -b -i " + Q(media) + " ::").output;
    EXPECT_EQ(listing.find("~xz"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("~qv0"), std::string::npos) << listing;
  }
}

// The entry's own name decides what the extraction replaces: an archive named after one file that
// holds another keeps that other file as ".bak" with Replace clear, and the shell hears the real name.
TEST_F(FileEncryptTest, AnEntryNamedLikeAnotherFileKeepsThatFile) {
  const fs::path dir = host / "src";
  fs::create_directories(dir);
  Spit((dir / "BUDGET.XLS").string(), "budget from the archive");
  const std::string zip = (host / "r.zip").string();
  ASSERT_EQ(Sh("cd " + Q(dir.string()) + " && 7zz a -tzip -mem=AES256 -ppw " + Q(zip) + " BUDGET.XLS").status, 0);
  // The archive's name points to REPORT.TXT while its entry is BUDGET.XLS. Both files exist on the
  // drive, so replacing or backing up the wrong one would show.
  PutFileOnDrive("REPORT.TXT.~qv", zip);
  PutOnDrive("BUDGET.XLS", "the user's budget");
  PutOnDrive("REPORT.TXT", "the user's report");
  platform::ui::ClearShellChanges();
  Answers a;
  a.decrypt = true;
  a.replace = false;
  a.password = "pw";
  a.files = {"D:\\REPORT.TXT.~qv"};
  EXPECT_EQ(RunDialog(a), std::vector<std::string>{"Decryption completely"});
  std::string bytes;
  ASSERT_TRUE(FromDrive("BUDGET.XLS", bytes));
  EXPECT_EQ(bytes, "budget from the archive");
  ASSERT_TRUE(FromDrive("BUDGET.XLS.bak", bytes));
  EXPECT_EQ(bytes, "the user's budget");
  ASSERT_TRUE(FromDrive("REPORT.TXT", bytes));
  EXPECT_EQ(bytes, "the user's report");
  EXPECT_FALSE(OnDrive("REPORT.TXT.bak"));
  const auto changes = platform::ui::ShellChanges();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].path1, "D:\\BUDGET.XLS");
}

// The size an archive claims never decides the memory: a 1 TiB claim (zip64) is refused for want of
// space, a deflated entry that makes more than it claims is refused; both keep the archive.
TEST_F(FileEncryptTest, AClaimedSizeNeverDecidesTheMemory) {
  const std::string py = host.string() + "/claim.py";
  // The archives are packed by hand because a zip library would write true sizes. tib.zip claims 1
  // << 40 bytes but stores 1000; its 32-bit sizes are all ones, which sends readers to the zip64
  // field. more.zip claims 1000 bytes but inflates to 4 MiB, and its checksum fits the claimed
  // 1000.
  Spit(py,
       "import struct, sys, zlib\n"
       "def write(path, name, data, method, size, zip64):\n"
       "    crc = zlib.crc32(b'x' * 1000)\n"
       "    ex = struct.pack('<HHQQ', 1, 16, size, len(data)) if zip64 else b''\n"
       "    s32, c32 = (0xFFFFFFFF, 0xFFFFFFFF) if zip64 else (size, len(data))\n"
       "    ver = 45 if zip64 else 20\n"
       "    local = struct.pack('<IHHHHHIIIHH', 0x04034b50, ver, 0, method, 0, 0, crc, c32, s32, len(name), len(ex)) + name + ex + data\n"
       "    cen = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, ver, ver, 0, method, 0, 0, crc, c32, s32, len(name), len(ex), 0, 0, 0, 0, 0) + name + ex\n"
       "    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(cen), len(local), 0)\n"
       "    open(path, 'wb').write(local + cen + end)\n"
       "d = sys.argv[1]\n"
       "write(d + '/tib.zip', b'HUGE.BIN', b'x' * 1000, 0, 1 << 40, True)\n"
       "c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
       "write(d + '/more.zip', b'MORE.BIN', c.compress(b'x' * (4 << 20)) + c.flush(), 8, 1000, False)\n");
  ASSERT_EQ(Sh("python3 " + Q(py) + " " + Q(host.string())).status, 0);
  // Proves that the claim can be read by an outside tool, so the refusal below is not just the
  // answer to a malformed archive.
  ASSERT_NE(Sh("zipinfo " + Q(host.string() + "/tib.zip")).output.find("1099511627776"), std::string::npos)
      << "zipinfo reads the 1 TiB claim";
  Answers a;
  a.decrypt = true;
  for (const char* k : {"tib", "more"}) {
    PutFileOnDrive(std::string(k) + ".~qv", host.string() + "/" + k + ".zip");
    a.files.push_back(std::string("D:\\") + k + ".~qv");
  }
  EXPECT_EQ(RunDialog(a), std::vector<std::string>{"Operation Incomplete"});
  for (const char* k : {"tib", "more"}) {
    std::string bytes;
    ASSERT_TRUE(FromDrive(std::string(k) + ".~qv", bytes)) << k;
    EXPECT_TRUE(bytes == Slurp(host.string() + "/" + k + ".zip")) << k;
  }
  const std::string listing = Sh("mdir -b -i " + Q(media) + " ::").output;
  for (const char* stray : {"HUGE", "MORE", "~xz", "~qv0"}) EXPECT_EQ(listing.find(stray), std::string::npos) << listing;
}

// Encryption that cannot finish keeps the user's file as it was: an archive name already taken, no
// library in the Windows folder, a drive too full for the archive, a source that cannot be removed.
TEST_F(FileEncryptTest, AFailedEncryptionKeepsTheSource) {
  struct Case {
    const char* name;
    // The fixture is handed in as a parameter, which lets a case change the drive, the library or
    // the temporary folder of the machine just set up. Its members are public because protected
    // ones could not be reached through this base reference.
    std::function<void(FileEncryptTest&)> before;
    bool archiveStays;  // the archive ends on the drive (with the source kept too)
  };
  // 15 MiB of random bytes fit on the 24 MiB volume but leave less than 9 MiB free, too little for
  // an archive that is about as large as the source.
  const std::string big = RandomBytes(15u << 20, 99);
  const Case cases[] = {
      {"archive name taken", [](FileEncryptTest& t) { t.PutOnDrive("SRC.BIN.~qv", "someone else's"); }, true},
      {"no library",
       [](FileEncryptTest& t) { fs::remove(t.m->stateDir() + "/c/WINDOWS/XceedZip.dll"); }, false},
      {"not a library",
       [](FileEncryptTest& t) { Spit(t.m->stateDir() + "/c/WINDOWS/XceedZip.dll", "MZ not a library"); }, false},
      {"drive full", [&big](FileEncryptTest& t) { t.PutOnDrive("SRC.BIN", big); }, false},
      {"temporary folder full",
       [&big](FileEncryptTest& t) {
         t.PutOnDrive("SRC.BIN", big);
         // With the temporary folder on the drive itself, the scratch archive already runs out of
         // room, before the final one is written.
         t.m->machine().SetTempDirectory("D:\\");
       },
       false},
      {"read-only source", [](FileEncryptTest&) { SetFileAttributes("D:\\SRC.BIN", FILE_ATTRIBUTE_READONLY); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Done for the first case too, so each one starts from the same state whatever the case before
    // it removed or redirected.
    TearDown();
    SetUp();
    PutOnDrive("SRC.BIN", "small source");
    c.before(*this);
    std::string before;
    // Read after the preparation, because two cases replace the small source with the big one.
    ASSERT_TRUE(FromDrive("SRC.BIN", before));
    Answers a;
    a.password = "pw";
    a.files = {"D:\\SRC.BIN"};
    EXPECT_EQ(RunDialog(a), std::vector<std::string>{"Operation Incomplete"});
    std::string after;
    ASSERT_TRUE(FromDrive("SRC.BIN", after));
    EXPECT_TRUE(after == before) << "the source is untouched";
    // The archive name is in use at the end in two cases for different reasons: it already
    // belonged to another file, or the archive was finished but the read-only source could not be
    // removed.
    EXPECT_EQ(OnDrive("SRC.BIN.~qv"), c.archiveStays);
    EXPECT_TRUE(fs::is_empty(tempFolder)) << "no scratch archive stays behind";
    EXPECT_EQ(Sh("mdir -b -i " + Q(media) + " ::").output.find("USZ"), std::string::npos) << "nor on the drive";
  }
}

TEST_F(FileEncryptTest, CancellingTheFileChooserClosesWithoutAMessage) {
  // Both buttons open the chooser, so cancelling is tried for each. Nothing on the drive changes,
  // and one machine serves both.
  for (bool decrypt : {false, true}) {
    Answers a;
    a.decrypt = decrypt;
    a.choose = false;
    EXPECT_TRUE(RunDialog(a).empty());
  }
}

// The library is a shared object of its own, loaded by its path on the machine's Windows folder.
TEST_F(FileEncryptTest, TheLibraryLoadsByPathOnly) {
  // The path is resolved on the emulated drive C:, where SetUp placed the library.
  HMODULE lib = LoadLibrary("C:\\WINDOWS\\XceedZip.dll");
  ASSERT_NE(lib, nullptr);
  EXPECT_NE(GetProcAddress(lib, "XceedZipInitDLL"), nullptr);
  EXPECT_NE(GetProcAddress(lib, "g_xzFunctions"), nullptr);
  EXPECT_EQ(GetProcAddress(lib, "zip_open"), nullptr) << "only its own exports, not those of libzip";
  // Released before the next lookup, so this test's own handle does not keep the library loaded
  // when it is asked for by bare name.
  EXPECT_TRUE(FreeLibrary(lib));
  EXPECT_EQ(LoadLibrary("XceedZip.dll"), nullptr) << "never by bare name";
  EXPECT_EQ(LoadLibrary("C:\\WINDOWS\\NoSuch.dll"), nullptr);
  // Read straight after the failed load, before another call can change the error value.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace
