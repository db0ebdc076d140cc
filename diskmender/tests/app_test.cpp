/*
 * Runs the whole application start against a temporary folder and checks what its windows show.
 * Each test prepares a scoped machine and writes default.ini or a language bundle where its case
 * needs one, then lets InitInstance open the main dialog. Callbacks registered beforehand drive
 * the dialogs while they are open and copy the texts out, since the windows are gone when the
 * checks run. Two tables cover the edition settings and the choice of language; the other tests
 * cover the log control and the bundle in the install folder.
 */
#include "diskmender/disk_mender_app.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "diskmender/app_settings.h"
#include "diskmender/disk_mender_dlg.h"
#include "testing/temp_folder/working_folder.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_select.h"
#include "platform/ui/menu.h"
#include "platform/ui/resource_bundle.h"
#include "platform/ui/resources.h"
#include "platform/ui/test_driver.h"
#include "testing/source_root.h"

using platform::ui::TestDriver;

namespace {

// A Japanese bundle of our own for the tests (UTF-8 here, stored by the bundle as code page 932).
const char* const kJapaneseBundle =
    "QVRES 1\n"
    "codepage\t932\n"
    "string\t101\tDiskMender について(&A)...\n"
    "string\t138\tDiskRenewer について(&A)...\n"
    "string\t102\t注意\n"
    "string\t103\tディスクメンダーを実行すると、すべてのデータが失われます。続行しますか?\n"
    "string\t139\tディスクリニューアーを実行すると、すべてのデータが失われます。続行しますか?\n"
    "string\t104\tはい\n"
    "string\t105\tキャンセル\n"
    "string\t106\tバージョン情報\n"
    "string\t107\tディスクメンダー\n"
    "string\t140\tディスクリニューアー\n"
    "string\t134\tディスクメンダー V\n"
    "string\t142\tディスクリニューアー V\n"
    "string\t135\t開始\n"
    "string\t136\t終了\n"
    "control\t102\t1005\t読み書きテスト\n";

// Texts are kept as the windows return them, in the ANSI code page of the machine, so Japanese
// ones must pass through Utf8 before a comparison. A field stays empty if its dialog never opened.
struct Seen {
  std::string title, start, exit, menuItem;
  int menuCount = 0;
  std::string aboutCaption, aboutText, aboutOk;
  std::string warningCaption, warningText, warningOk, warningCancel;
  std::string checkBox;
};

// Runs the application's start in the current folder and reads what the three windows show.
Seen RunAndLook() {
  platform::ui::EnsureApplication();
  Seen seen;
  // Registered before InitInstance, which shows the dialog and does not return until it is closed.
  // The whole visit therefore happens inside this callback.
  platform::ui::WhenDialogShown(IDD_DISKMENDER_DIALOG, [&](CWnd* w) {
    auto* dlg = static_cast<CDiskMenderDlg*>(w);
    TestDriver main(dlg);
    CString title;
    dlg->GetWindowText(title);
    seen.title = title.GetString();
    seen.start = main.Text(IDC_START);
    seen.exit = main.Text(IDC_EXIT);
    seen.checkBox = main.Text(IDC_RW_TEST);
    CMenu* menu = dlg->GetSystemMenu(FALSE);
    seen.menuCount = menu->GetMenuItemCount();
    CString item;
    menu->GetMenuString(IDM_ABOUTBOX, item, MF_BYCOMMAND);
    seen.menuItem = item.GetString();

    // The callback has to be in place before the command is sent, because the About box opens and
    // closes within that SendMessage.
    platform::ui::WhenDialogShown(IDD_ABOUTBOX, [&](CWnd* about) {
      TestDriver d(about);
      CString caption;
      about->GetWindowText(caption);
      seen.aboutCaption = caption.GetString();
      seen.aboutText = d.Text(IDC_ABOUT_TEXT);
      seen.aboutOk = d.Text(IDOK);
      d.Press(IDOK);
    });
    // Windows uses the low four bits of a system command itself, so the handler must still
    // recognise the About id with 3 added.
    dlg->SendMessage(WM_SYSCOMMAND, IDM_ABOUTBOX | 0x0003, 0);  // low bits are ignored

    platform::ui::WhenDialogShown(IDD_WARNING, [&](CWnd* warning) {
      TestDriver d(warning);
      CString caption;
      warning->GetWindowText(caption);
      seen.warningCaption = caption.GetString();
      seen.warningText = d.Text(IDC_WARNING_TEXT);
      seen.warningOk = d.Text(IDOK);
      seen.warningCancel = d.Text(IDCANCEL);
      // Cancelling keeps OnStart from launching the recovery worker; the test wants only the
      // texts.
      d.Press(IDCANCEL);
    });
    main.Press(IDC_START);
    // Closes the main dialog, without which InitInstance would not return.
    main.Press(IDC_EXIT);
  });
  CDiskMenderApp app;
  // FALSE is the normal result for a dialog-based program: the work is over once the dialog
  // closes, and no main message loop should follow.
  EXPECT_FALSE(app.InitInstance());
  app.ExitInstance();
  return seen;
}

std::string Utf8(const std::string& ansi932) { return platform::ui::AnsiToUtf8(ansi932, 932); }

// One row gives the settings file and everything expected from it. The last two fields are
// compared with g_AppSettings, the others with the windows.
struct EditionCase {
  const char* name;
  const char* ini;  // null: no default.ini
  const char* title;
  const char* menuItem;
  const char* aboutText;
  const char* warningText;
  int apType;
  int cMode;
};

}  // namespace

// Follows AP_TYPE and AP_VER from the file to the screen. Type 7 stays 7 in the settings yet
// selects the Renewer texts, and "12345678901234" appears in the title as "1234567890". Without a
// file the type is 0 and the version shows as "__".
TEST(DiskMenderApp, EditionTableInEnglish) {
  const std::vector<EditionCase> cases = {
      {"no default.ini", nullptr, "Disk Mender V__", "&About DiskMender...", "Disk Mender",
       "After running disk mender program, all data will be lost. Do you want to continue?", 0, 0},
      {"update edition", "[AP_SETTING]\r\nAP_TYPE=1\r\nAP_VER=2.4\r\n", "Disk Renewer V2.4", "&About DiskRenewer...",
       "Disk Renewer", "After running Disk renewer program, all data will be lost. Do you want to continue?", 1, 0},
      {"recovery edition with a mode", "[AP_SETTING]\r\nAP_TYPE=0\r\nAP_VER=1.07\r\nC_MODE=4\r\n",
       "Disk Mender V1.07", "&About DiskMender...", "Disk Mender",
       "After running disk mender program, all data will be lost. Do you want to continue?", 0, 4},
      {"any other type is the update edition; long versions are cut to 10", "[AP_SETTING]\r\nAP_TYPE=7\r\nAP_VER=12345678901234\r\n",
       "Disk Renewer V1234567890", "&About DiskRenewer...", "Disk Renewer",
       "After running Disk renewer program, all data will be lost. Do you want to continue?", 7, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine and folder for every row keep one case's files and settings out of the next.
    platform::ScopedMachine scoped;
    WorkingFolder folder("edition");
    folder.Enter();
    if (c.ini) folder.Write("default.ini", c.ini);
    const Seen seen = RunAndLook();
    EXPECT_EQ(seen.title, c.title);
    EXPECT_EQ(seen.menuCount, 2) << "separator and the About item";
    EXPECT_EQ(seen.menuItem, c.menuItem);
    EXPECT_EQ(seen.start, "START");
    EXPECT_EQ(seen.exit, "EXIT");
    EXPECT_EQ(seen.aboutCaption, "About");
    EXPECT_EQ(seen.aboutText, c.aboutText);
    EXPECT_EQ(seen.aboutOk, "OK");
    EXPECT_EQ(seen.warningCaption, "Notice");
    EXPECT_EQ(seen.warningText, c.warningText);
    EXPECT_EQ(seen.warningOk, "OK");
    EXPECT_EQ(seen.warningCancel, "Cancel");
    EXPECT_EQ(g_AppSettings.apType, c.apType);
    EXPECT_EQ(g_AppSettings.cMode, c.cMode);
    // No row sets a limit in its file, so the same 600 is expected throughout.
    EXPECT_EQ(g_AppSettings.busyLimit, 600u);
  }
}

// A bundle is used only if it belongs to the user's language and is sound as a whole; otherwise
// every text checked here falls back to English. Skipping 8 characters of the bundle removes
// exactly its first line, "QVRES 1" and the line break.
TEST(DiskMenderApp, LanguageBundleByUserLanguage) {
  struct Case {
    const char* name;
    LANGID language;
    const char* bundleFile;  // where the bundle is put
    const char* bundle;
    bool japanese;  // the texts come from the bundle
  };
  // A single unknown keyword at the very end must reject the entire bundle, including the valid
  // lines before it.
  const std::string damaged = std::string(kJapaneseBundle) + "strnig\t999\toops\n";
  const std::vector<Case> cases = {
      {"Japanese user, bundle in LangDll", 1041, "LangDll/ResDLL_JPN.qvres", kJapaneseBundle, true},
      {"Japanese user, no LangDll folder", 1041, nullptr, nullptr, false},
      {"Japanese user, damaged bundle", 1041, "LangDll/ResDLL_JPN.qvres", damaged.c_str(), false},
      {"Japanese user, bundle without its header", 1041, "LangDll/ResDLL_JPN.qvres", kJapaneseBundle + 8, false},
      {"English user ignores the bundles", 1033, "LangDll/ResDLL_JPN.qvres", kJapaneseBundle, false},
      {"Korean user looks for its own bundle only", 1042, "LangDll/ResDLL_JPN.qvres", kJapaneseBundle, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ScopedMachine scoped;
    auto facts = scoped.machine().facts();
    facts.userLanguage = c.language;
    facts.ansiCodePage = 932;
    // The facts must be set before RunAndLook, since the language is chosen during the
    // application's start.
    scoped.machine().SetFacts(facts);
    WorkingFolder folder("language");
    folder.Enter();
    // Type 1 makes the expected texts those of the Renewer, so the rows also show that the
    // edition's ids are looked up in the bundle.
    folder.Write("default.ini", "[AP_SETTING]\r\nAP_TYPE=1\r\nAP_VER=2.4\r\n");
    if (c.bundleFile) folder.Write(c.bundleFile, c.bundle);
    const Seen seen = RunAndLook();
    if (c.japanese) {
      EXPECT_EQ(Utf8(seen.title), "ディスクリニューアー V2.4");
      EXPECT_EQ(Utf8(seen.menuItem), "DiskRenewer について(&A)...");
      EXPECT_EQ(Utf8(seen.aboutCaption), "バージョン情報");
      EXPECT_EQ(Utf8(seen.aboutText), "ディスクリニューアー");
      EXPECT_EQ(Utf8(seen.warningText), "ディスクリニューアーを実行すると、すべてのデータが失われます。続行しますか?");
      EXPECT_EQ(Utf8(seen.warningOk), "はい");
      EXPECT_EQ(Utf8(seen.start), "開始");
      EXPECT_EQ(Utf8(seen.checkBox), "読み書きテスト") << "dialog texts come from the bundle too";
      EXPECT_EQ(seen.aboutOk, "OK") << "ids the bundle lacks come from the program";
    } else {
      EXPECT_EQ(seen.title, "Disk Renewer V2.4");
      EXPECT_EQ(seen.menuItem, "&About DiskRenewer...");
      EXPECT_EQ(seen.warningText, "After running Disk renewer program, all data will be lost. Do you want to continue?");
      EXPECT_EQ(seen.start, "START");
      EXPECT_EQ(seen.checkBox, "Read/Write Test");
    }
    // Loading a bundle redirects the resource handle; after ExitInstance it must point back at the
    // program for the next row.
    EXPECT_EQ(AfxGetResourceHandle(), AfxGetInstanceHandle()) << "the bundle is let go at exit";
  }
}

// Four texts are appended without any separator, so line breaks appear only where a text contains
// one: "Erase...." and "OK\r\n" share a line.
TEST(DiskMenderDlg, LogAppendsAtTheCaretAndClearHoldsSixtyFiveThousandCharacters) {
  platform::ScopedMachine scoped;
  WorkingFolder folder("log");
  folder.Enter();
  platform::ui::EnsureApplication();
  std::string log, afterClear;
  UINT limit = 0;
  platform::ui::WhenDialogShown(IDD_DISKMENDER_DIALOG, [&](CWnd* w) {
    auto* dlg = static_cast<CDiskMenderDlg*>(w);
    TestDriver d(dlg);
    dlg->AppendLog(IDS_ERASE);
    dlg->AppendLog(IDS_ERASE_OK);
    dlg->AppendLog(IDS_LLF);
    dlg->AppendLog(IDS_REBOOTING);
    log = d.Text(IDC_LOG);
    dlg->ClearLog();
    afterClear = d.Text(IDC_LOG);
    // Read after ClearLog, so the check covers the limit that is in force once the log has been
    // emptied.
    limit = static_cast<CEdit*>(dlg->GetDlgItem(IDC_LOG))->GetLimitText();
    // Ends the dialog directly; no button is needed because this test starts no run.
    dlg->EndDialog(IDCANCEL);
  });
  CDiskMenderApp app;
  app.InitInstance();
  app.ExitInstance();
  EXPECT_EQ(log, "Erase....OK\r\nLLF......Rebooting Device......");
  EXPECT_EQ(afterClear, "");
  EXPECT_EQ(limit, 65535u);
}

// Uses the bundle from the install folder instead of the one defined above, so a damaged entry
// there shows up as English text and fails the checks.
TEST(DiskMenderApp, SampleJapaneseBundleLoads) {
  platform::ScopedMachine scoped;
  auto facts = scoped.machine().facts();
  facts.userLanguage = 1041;
  facts.ansiCodePage = 932;
  scoped.machine().SetFacts(facts);
  WorkingFolder folder("sample_bundle");
  folder.Enter();
  // Binary mode passes the bytes on unchanged. If the file cannot be opened the copy is empty, and
  // the title check fails.
  std::ifstream in(qvtest::SourceRoot() + "/install/diskmender/LangDll/ResDLL_JPN.qvres", std::ios::binary);
  folder.Write("LangDll/ResDLL_JPN.qvres", std::string(std::istreambuf_iterator<char>(in), {}));
  // With no AP_TYPE line the recovery edition applies, hence the Disk Mender title below.
  folder.Write("default.ini", "[AP_SETTING]\r\nAP_VER=1.07\r\n");
  const Seen seen = RunAndLook();
  EXPECT_EQ(Utf8(seen.title), "ディスクメンダー V1.07");
  EXPECT_EQ(Utf8(seen.aboutText), "ディスクメンダー");
}
