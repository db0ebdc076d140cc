// String tables by id and language offset, code pages for display, bitmap and icon resources.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "platform/ui/afx.h"

TEST(UiResources, StringsAreFoundByBaseIdPlusLanguageOffset) {
  platform::ui::RegisterStrings({{2000, "Time"}, {2027, "Stop"}, {2028, "Auto-LLF"}});
  // The texts are given as UTF-8 but read back as bytes of the named code page, so 5000 yields
  // Big5 and 8000 yields GBK.
  platform::ui::RegisterStringsUtf8({{3000 + 2000, "時間"}, {3000 + 2027, "停止"}}, 950);
  platform::ui::RegisterStringsUtf8({{6000 + 2000, "时间"}}, 936);
  struct Case {
    UINT id;
    const char* want;
  } cases[] = {{2000, "Time"},
               {2028, "Auto-LLF"},
               {3000 + 2000, "\xae\xc9\xb6\xa1"},  // Big5 bytes
               {3000 + 2027, "\xb0\xb1\xa4\xee"},
               {6000 + 2000, "\xca\xb1\xbc\xe4"}};  // GBK bytes
  for (const auto& c : cases) {
    CString s;
    EXPECT_TRUE(LoadString(s, c.id)) << c.id;
    EXPECT_EQ(s, c.want) << c.id;
    EXPECT_EQ(LoadStringRes(c.id), c.want) << c.id;
  }
  // A failed load must leave the caller's string alone, while LoadStringRes, having only a return
  // value, gives an empty string.
  CString keep = "unchanged";
  EXPECT_FALSE(LoadString(keep, 4242));
  EXPECT_EQ(keep, "unchanged");
  EXPECT_EQ(LoadStringRes(4242), "");
  char small[4];
  // Four bytes hold three characters and the terminator, so "Auto-LLF" is cut to "Aut", and the
  // result counts the characters without the terminator.
  EXPECT_EQ(LoadString(AfxGetInstanceHandle(), 2028, small, sizeof small), 3);
  EXPECT_STREQ(small, "Aut");
}

TEST(UiResources, AnsiTextsBecomeUnicodeOnlyForDisplay) {
  EXPECT_EQ(platform::ui::AnsiToUtf8("\xae\xc9\xb6\xa1", 950), "時間");
  EXPECT_EQ(platform::ui::AnsiToUtf8("\xca\xb1\xbc\xe4", 936), "时间");
  EXPECT_EQ(platform::ui::AnsiToUtf8("caf\xe9", 1252), "café");
  EXPECT_EQ(platform::ui::Utf8ToAnsi("café", 1252), "caf\xe9");
  EXPECT_EQ(platform::ui::Utf8ToAnsi("時間", 1252), "??") << "characters without a mapping become '?'";
  EXPECT_EQ(platform::ui::AnsiToUtf8("plain", 950), "plain");
}

TEST(UiResources, BitmapsAndIconsComeFromTheResourceFolders) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/qv_ui_res_" +
                    std::to_string(::getpid());
  ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
  platform::ui::EnsureApplication();
  QImage lamp(96, 32, QImage::Format_RGB32);
  lamp.fill(QColor(0, 200, 0));
  // The file name carries the resource id: a bitmap is <id>.png, while an icon has the prefix
  // "icon", so the two kinds can share a folder and even a number.
  ASSERT_TRUE(lamp.save(QString::fromStdString(dir + "/147.png")));
  QImage icon(32, 32, QImage::Format_ARGB32);
  icon.fill(QColor(200, 0, 0));
  ASSERT_TRUE(icon.save(QString::fromStdString(dir + "/icon128.png")));
  platform::ui::AddResourceFolder(dir);
  CBitmap bmp;
  ASSERT_TRUE(bmp.LoadBitmap(147));
  BITMAP bm{};
  bmp.GetBitmap(&bm);
  EXPECT_EQ(bm.bmWidth, 96);
  EXPECT_EQ(bm.bmHeight, 32);
  CDC dc;
  dc.CreateCompatibleDC(nullptr);
  CBitmap* old = dc.SelectObject(&bmp);
  EXPECT_EQ(dc.GetPixel(5, 5), RGB(0, 200, 0));
  // GDI wants a bitmap selected out of its device context before it is deleted, so the old one
  // goes back in.
  dc.SelectObject(old);
  CBitmap missing;
  EXPECT_FALSE(missing.LoadBitmap(4711));
  EXPECT_NE(AfxGetApp()->LoadIcon(128), nullptr);
  EXPECT_EQ(AfxGetApp()->LoadIcon(129), nullptr);
  std::system(("rm -rf " + dir).c_str());
}

TEST(UiResources, AFolderBesideTheProgramIsSearched) {
  platform::ui::EnsureApplication();
  // On Linux this link leads to the running executable, so the folder is found wherever the test
  // is started from.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
  const std::string relative = "res/qv_beside_" + std::to_string(::getpid());
  const std::filesystem::path dir = program.parent_path() / relative;
  std::filesystem::create_directories(dir);
  QImage lamp(24, 8, QImage::Format_RGB32);
  lamp.fill(QColor(0, 0, 200));
  ASSERT_TRUE(lamp.save(QString::fromStdString((dir / "4712.png").string())));
  // Failing first proves that the later success comes from the added folder, and that a miss is
  // not remembered once a folder has been added.
  CBitmap before;
  EXPECT_FALSE(before.LoadBitmap(4712));
  platform::ui::AddResourceFolderBesideProgram(relative);
  CBitmap bmp;
  ASSERT_TRUE(bmp.LoadBitmap(4712));
  BITMAP bm{};
  bmp.GetBitmap(&bm);
  EXPECT_EQ(bm.bmWidth, 24);
  // Removes only the folder named for this process; a "res" folder beside the program stays.
  std::filesystem::remove_all(dir);
}
