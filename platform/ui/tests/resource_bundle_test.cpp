/*
 * Checks text bundles that replace a program's strings, dialog captions and control labels while
 * they are the current resource source. A bundle is loaded from text or from a file, made the
 * source with AfxSetResourceHandle, and consulted at each lookup; whatever it lacks comes from the
 * program's registered resources. The source is shared by the whole process, so tests put it back
 * by setting the instance handle or by freeing the bundle. Malformed bundles must give a null
 * handle, and a last test covers popup menu items.
 */
#include "platform/ui/resource_bundle.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/machine/machine_select.h"
#include "platform/ui/app.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/menu.h"
#include "platform/ui/resources.h"

namespace platform::ui {
namespace {

constexpr UINT kDialog = 4711;

// String 902 and control 1 get no entry in the bundle below, so they show the fallback to the
// program's own text.
void RegisterProgramResources() {
  RegisterStrings({{901, "Program one"}, {902, "Program two"}});
  DialogTemplate t;
  t.id = kDialog;
  t.caption = "Program caption";
  t.controls.push_back({CtlKind::LText, 77, "Program label", 0, 0, 0, 10, 10});
  t.controls.push_back({CtlKind::PushButton, 1, "OK", 0, 0, 20, 10, 10});
  RegisterDialogTemplate(t);
}

TEST(ResourceBundle, TextsLaidOverTheProgramsOwn) {
  RegisterProgramResources();
  // UTF-8 in the file, stored as bytes of code page 1252: "Café" ends in E9.
  HINSTANCE b = LoadResourceBundleText(
      "QVRES 1\n# a comment\n\ncodepage\t1252\nstring\t901\tCaf\xC3\xA9\\r\\n\ncaption\t4711\tBundle caption\n"
      "control\t4711\t77\tBundle\\tlabel\n");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::string(LoadStringRes(901).GetString()), "Program one") << "not the source until made so";
  AfxSetResourceHandle(b);
  EXPECT_EQ(AfxGetResourceHandle(), b);
  // The bundle spells the line end as backslash escapes, since a real line break would end the
  // entry; loading turns them into the two control characters.
  EXPECT_EQ(std::string(LoadStringRes(901).GetString()), "Caf\xE9\r\n");
  EXPECT_EQ(std::string(LoadStringRes(902).GetString()), "Program two") << "ids the bundle lacks";
  const DialogTemplate* t = FindDialogTemplate(kDialog);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->caption, "Bundle caption");
  // Tabs separate the fields of an entry, so a tab inside a text has to be escaped. The entry
  // names its control by id 77, not by position.
  EXPECT_STREQ(t->controls[0].text, "Bundle\tlabel");
  EXPECT_STREQ(t->controls[1].text, "OK");
  AfxSetResourceHandle(AfxGetInstanceHandle());
  EXPECT_EQ(std::string(LoadStringRes(901).GetString()), "Program one");
  // Looked up afresh instead of through t, because the result depends on the source in force at
  // the time of the lookup.
  EXPECT_STREQ(FindDialogTemplate(kDialog)->caption, "Program caption");
  EXPECT_TRUE(FreeResourceBundle(b));
  // A handle can be freed once; the second call finds no such bundle and reports failure.
  EXPECT_FALSE(FreeResourceBundle(b));
}

TEST(ResourceBundle, DamagedBundlesAreRefused) {
  // Rows mostly break one rule of an otherwise good bundle. Order counts: a code page line that
  // follows a string is refused just like none at all. 70000 is beyond 65535, the largest 16-bit
  // id, and a lone E9 byte followed by "t" is not valid UTF-8.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"no header", "codepage\t1252\nstring\t1\tx\n"},
      {"another version", "QVRES 2\ncodepage\t1252\n"},
      {"no code page", "QVRES 1\nstring\t1\tx\n"},
      {"text before the code page", "QVRES 1\nstring\t1\tx\ncodepage\t1252\n"},
      {"two code pages", "QVRES 1\ncodepage\t1252\ncodepage\t932\n"},
      {"unknown entry", "QVRES 1\ncodepage\t1252\nstrnig\t1\tx\n"},
      {"id not a number", "QVRES 1\ncodepage\t1252\nstring\tx1\tx\n"},
      {"id too large", "QVRES 1\ncodepage\t1252\nstring\t70000\tx\n"},
      {"missing field", "QVRES 1\ncodepage\t1252\ncontrol\t1\tx\n"},
      {"bad escape", "QVRES 1\ncodepage\t1252\nstring\t1\ta\\qb\n"},
      {"trailing backslash", "QVRES 1\ncodepage\t1252\nstring\t1\tab\\\n"},
      {"not UTF-8", "QVRES 1\ncodepage\t1252\nstring\t1\t\xE9t\xE9\n"},
  };
  for (const auto& [name, text] : cases) EXPECT_EQ(LoadResourceBundleText(text), nullptr) << name;
  EXPECT_EQ(LoadResourceBundle("C:\\no\\such\\bundle.qvres"), nullptr);
  EXPECT_EQ(LoadResourceBundle(nullptr), nullptr);
}

TEST(ResourceBundle, LoadsFromTheMachinesFiles) {
  ScopedMachine scoped;
  const std::string host = scoped.stateDir() + "/bundle.qvres";
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // loaded. Its lines end in CR LF, and the text expected below has no CR.
  std::ofstream(host, std::ios::binary) << "QVRES 1\r\ncodepage\t1252\r\nstring\t903\tFrom a file\r\n";
  // The loader takes a Windows path: /tmp/x/bundle.qvres becomes C:\tmp\x\bundle.qvres.
  std::string windows = "C:" + host;
  for (char& c : windows)
    if (c == '/') c = '\\';
  HINSTANCE b = LoadResourceBundle(windows.c_str());
  ASSERT_NE(b, nullptr);
  AfxSetResourceHandle(b);
  EXPECT_EQ(std::string(LoadStringRes(903).GetString()), "From a file");
  EXPECT_TRUE(FreeResourceBundle(b));
  EXPECT_EQ(AfxGetResourceHandle(), AfxGetInstanceHandle()) << "freeing the source puts the program's back";
  // Only the bundle had 903, so nothing is left to find.
  EXPECT_TRUE(LoadStringRes(903).IsEmpty());
}

TEST(SystemMenu, ItemsPerWindow) {
  CMenu menu;
  ASSERT_TRUE(menu.CreatePopupMenu());
  menu.AppendMenu(MF_SEPARATOR);
  menu.AppendMenu(MF_STRING, 0x10, "&About...");
  EXPECT_EQ(menu.GetMenuItemCount(), 2);
  EXPECT_EQ(menu.GetMenuItemID(1), 0x10u);
  CString text;
  // The result is the text's length with the ampersand counted: 1 + 5 + 3 = 9. MF_BYCOMMAND looks
  // for the id 0x10, while MF_BYPOSITION below takes 0 as the first item.
  EXPECT_EQ(menu.GetMenuString(0x10, text, MF_BYCOMMAND), 9);
  EXPECT_EQ(std::string(text.GetString()), "&About...");
  EXPECT_EQ(menu.GetMenuString(0, text, MF_BYPOSITION), 0) << "the separator has no text";
  EXPECT_EQ(menu.GetMenuItemID(5), static_cast<UINT>(-1));
}

}  // namespace
}  // namespace platform::ui
