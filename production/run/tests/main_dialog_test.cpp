#include "production/run/production_tool_dlg.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <QImage>
#include <gtest/gtest.h>

#include "platform/machine/machine_select.h"
#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "platform/win/codepage.h"
#include "platform/win/registry.h"
#include "production/config/pin_code.h"
#include "production/config/tool_settings.h"
#include "production/device/handler_protocol.h"
#include "production/device/topology.h"
#include "production/run/app_globals.h"
#include "production/run/res/resources.h"
#include "production/run/tests/support/working_folder.h"
#include "production/settings/advance_mode_dlg.h"

namespace {

using platform::ui::MessageBoxScript;
using platform::ui::TestDriver;

class ProductionToolDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<WorkingFolder>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    folder_->Enter();
    platform::ui::EnsureApplication();
    RegisterProductionToolResources();
    g_RunFlags.runFinished = 1;
  }
  void TearDown() override { folder_.reset(); }

  void SetLanguage(LANGID id) {
    auto facts = scoped_.machine().facts();
    facts.systemLanguage = id;
    scoped_.machine().SetFacts(facts);
  }
  // default.ini, then the settings as InitInstance reads them.
  void Settings(const std::string& ini) {
    folder_->Write("default.ini", ini);
    g_ToolSettings = TOOL_SETTINGS{};
    ReadToolSettings();
    std::memset(g_WorkingDirectory, 0, sizeof g_WorkingDirectory);
    std::strncpy(g_WorkingDirectory, folder_->windows().c_str(), sizeof g_WorkingDirectory - 1);
  }
  // A configuration file written by the configuration writer.
  void MakeConfig(const std::string& name) {
    ConfigEnvironment env;
    env.configPath = folder_->windows();
    env.startDirectory = folder_->windows();
    PRODUCTION_CONFIG cfg;
    SetConfigDefaults(cfg, env);
    SetFixedText(cfg.VID, "13FE");
    SetFixedText(cfg.PID, "4100");
    ASSERT_TRUE(WriteConfigFile(cfg, name.c_str(), ConfigDialog::Main, env));
  }
  // Runs dialog 102 modally; `body` runs once it shows, then the dialog is cancelled.
  void Run(const std::function<void(CProductionToolDlg&, TestDriver&)>& body) {
    CProductionToolDlg dlg;
    platform::ui::WhenDialogShown(IDD_PRODUCTION_TOOL, [&](CWnd* shown) {
      TestDriver driver(shown);
      body(dlg, driver);
      dlg.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  }

  // default.ini that loads the configuration Alpha, whose settings password is 2468.
  void AdvanceSettings();

  platform::ScopedMachine scoped_;
  std::unique_ptr<WorkingFolder> folder_;
};

TEST_F(ProductionToolDlgTest, EveryControlOfTheTemplateSitsAtItsPlace) {
  Settings("");
  const auto& t = ProductionToolDialogTemplate();
  const auto units = platform::ui::BaseUnitsOf(t.fontFace, t.pointSize);
  Run([&](CProductionToolDlg&, TestDriver& d) {
    int checked = 0;
    for (const auto& c : t.controls) {
      if (c.id == IDC_STATIC) continue;
      SCOPED_TRACE("control " + std::to_string(c.id));
      ASSERT_NE(d.Control(c.id), nullptr);
      const CRect want = platform::ui::DialogUnitsToPixels(RECT{c.x, c.y, c.x + c.cx, c.y + c.cy}, units);
      const CRect got = d.Geometry(c.id);
      EXPECT_EQ(got.left, want.left);
      EXPECT_EQ(got.top, want.top);
      EXPECT_EQ(got.Width(), want.Width());
      if (c.kind != platform::ui::CtlKind::ComboBox) {
        EXPECT_EQ(got.Height(), want.Height());
      }
      EXPECT_EQ(d.Visible(c.id), (c.notStyle & WS_VISIBLE) == 0);
      ++checked;
    }
    EXPECT_GE(checked, 140);
  });
}

TEST_F(ProductionToolDlgTest, StartsIdleWithEnglishTextsAndNoConfiguration) {
  Settings("");
  folder_->Write("Beta.cfg", "");
  folder_->Write("Alpha.cfg", "");
  folder_->Write("notes.txt", "");
  std::filesystem::create_directory(folder_->host() / "Folder.cfg");
  Run([&](CProductionToolDlg& dlg, TestDriver& d) {
    for (int id : {1152, 1023, 1042, 1007, 1008, 1010, 1024}) EXPECT_FALSE(d.Enabled(id)) << id;
    for (int id : {1, 1261, 1206}) EXPECT_TRUE(d.Enabled(id)) << id;
    EXPECT_EQ(d.Check(1236), BST_CHECKED);
    EXPECT_EQ(d.Text(1011), "0");
    EXPECT_EQ(d.Root()->GetSafeHwnd(), dlg.GetSafeHwnd());
    CString caption;
    dlg.GetWindowText(caption);
    EXPECT_EQ(caption.str(), "QV47XX_MRX");
    auto items = d.Items(1117);
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(d.CurSel(1117), -1);
    EXPECT_TRUE(g_CurrentConfigName.IsEmpty());
    EXPECT_EQ(g_pMainDlg, &dlg);
    EXPECT_EQ(dlg.m_errorCodeFile.str(), folder_->windows() + "\\ErrorCodes-English.txt");
    const std::pair<int, const char*> texts[] = {
        {1331, "Time"},          {1332, "Start Time"}, {1335, "Configuration Selection"},
        {1340, "Error Code Description ==>"},          {1342, "Prod. Line"},
        {1351, "(Hex)"},         {1352, "Max Prod.Count"}, {1206, "Reset Hub"}, {1023, "Auto-LLF"},
        {1, "Exit"},             {1042, "Advance"},    {1261, "8/16 Ports"},   {1356, "Space -> Auto-LLF"},
        {1430, "DIR Brower"},    {1394, "mA"},         {1158, "English UI"},   {1348, "S/N"},
    };
    for (const auto& [id, text] : texts) EXPECT_EQ(d.Text(id), text) << id;
    for (int port = 1; port <= kToolPortCount; ++port) {
      EXPECT_FALSE(d.Visible(kPortTileIds[port].field)) << port;
      EXPECT_FALSE(d.Visible(kPortTileIds[port].label)) << port;
      EXPECT_TRUE(d.Visible(kPortTileIds[port].lamp)) << port;
      EXPECT_EQ(dlg.LampIndex(port), kLampReady) << port;
    }
    for (int i = 0; i < kPortRecordCount; ++i) {
      EXPECT_EQ(dlg.m_ports[i].hDevice, INVALID_HANDLE_VALUE);
      EXPECT_EQ(dlg.m_ports[i].szDevicePath[0], '\0');
      EXPECT_EQ(dlg.m_ledState[i], 1);
    }
  });
}

struct LanguageCase {
  LANGID language;
  int multiLanguage;
  DWORD offset;
  UINT codePage;
  const char* time;  // UTF-8 text of "Time"
  const char* errorFile;
  UINT readyLamp;
};

TEST_F(ProductionToolDlgTest, TextsLampsAndErrorFileFollowTheLanguage) {
  const LanguageCase cases[] = {
      {1033, 1, 0, 1252, "Time", "\\ErrorCodes-English.txt", 147},
      {1028, 1, 3000, 950, "時間", "\\ErrorCodes-TW.txt", 215},
      {2052, 1, 6000, 936, "时间", "\\ErrorCodes-PRC.txt", 224},
      {2052, 0, 0, 936, "Time", "\\ErrorCodes-English.txt", 147},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.language) + "/" + std::to_string(c.multiLanguage));
    SetLanguage(c.language);
    Settings("[MultiLanguage]\r\nMULTILANGUAGE=" + std::to_string(c.multiLanguage) + "\r\n");
    ASSERT_EQ(g_ToolSettings.languageOffset, c.offset);
    Run([&](CProductionToolDlg& dlg, TestDriver& d) {
      EXPECT_EQ(platform::ui::AnsiToUtf8(d.Text(1331), c.codePage), c.time);
      EXPECT_EQ(d.Text(1023), LoadStringRes(c.offset + 2028).str());
      EXPECT_FALSE(d.Text(1023).empty());
      EXPECT_EQ(dlg.m_errorCodeFile.str(), folder_->windows() + c.errorFile);
      const int set = LampSetOf(c.offset);
      EXPECT_EQ(kLampBitmapIds[set][kLampReady], c.readyLamp);
      CBitmap expected;
      ASSERT_TRUE(expected.LoadBitmap(c.readyLamp));
      BITMAP a{};
      BITMAP b{};
      dlg.m_lampBitmaps[kLampReady].GetBitmap(&a);
      expected.GetBitmap(&b);
      EXPECT_EQ(a.bmWidth, 96);
      EXPECT_EQ(a.bmHeight, 32);
      EXPECT_EQ(a.bmWidth, b.bmWidth);
    });
  }
}

struct ConfigCase {
  const char* what;
  const char* ini;
  const char* currentConfig;  // nullptr: no current_config.txt
  int selected;               // index in the sorted list {"Alpha", "Beta"}, -1 none
  const char* name;
  bool enabled;
};

TEST_F(ProductionToolDlgTest, CurrentConfigurationIsSelectedAndLoadedOnlyWhenEnabled) {
  const ConfigCase cases[] = {
      {"neither setting", "", "Alpha\r\n", -1, "", false},
      {"DefaultConfigEn", "[OTHERS]\r\nDefaultConfigEn=1\r\n", "Alpha\r\n", 0, "Alpha", true},
      {"ScanDefault", "[OTHERS]\r\nScanDefault=1\r\n", "Beta", 1, "Beta", true},
      {"MIXEDFLASH, other case", "[OTHERS]\r\nMIXEDFLASH=1\r\n", "beta\r\n", 1, "beta", true},
      {"not in the folder", "[OTHERS]\r\nDefaultConfigEn=1\r\n", "Gamma\r\n", -1, "", false},
      {"only a prefix", "[OTHERS]\r\nDefaultConfigEn=1\r\n", "Alp\r\n", 0, "Alp", false},
      {"no file", "[OTHERS]\r\nDefaultConfigEn=1\r\n", nullptr, -1, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(folder_->host() / "current_config.txt");
    if (c.currentConfig) folder_->Write("current_config.txt", c.currentConfig);
    folder_->Write("information.ini", "[Serial No]\r\nSNStart=000000000000000000000123\r\n"
                                      "[Test Result]\r\nPassNum=12\r\nFailNum=3\r\n");
    Settings(c.ini);
    MakeConfig("Alpha");
    MakeConfig("Beta");
    Run([&](CProductionToolDlg& dlg, TestDriver& d) {
      const auto items = d.Items(1117);
      const int sel = d.CurSel(1117);
      if (c.selected < 0) {
        EXPECT_EQ(sel, -1);
      } else {
        ASSERT_GE(sel, 0);
        EXPECT_EQ(items[static_cast<std::size_t>(sel)], c.selected == 0 ? "Alpha" : "Beta");
      }
      EXPECT_EQ(g_CurrentConfigName.str(), c.name);
      EXPECT_EQ(d.Enabled(1152), c.enabled);
      EXPECT_EQ(d.Enabled(1023), c.enabled);
      if (c.enabled) {
        EXPECT_EQ(d.Text(1069), "13FE");
        EXPECT_EQ(d.Text(1070), "4100");
        EXPECT_EQ(d.Text(1073), "12");
        EXPECT_EQ(d.Text(1090), "3");
        EXPECT_EQ(0, std::memcmp(dlg.m_ports[1].FlashParamBlock, dlg.m_config.FLASH_PARA, 512));
      }
    });
  }
}

TEST_F(ProductionToolDlgTest, IniConfigurationIsConvertedButTheToolsOwnFilesStay) {
  Settings("");
  folder_->Write("Default.ini", "[OTHERS]\r\n");
  Run([&](CProductionToolDlg&, TestDriver& d) { EXPECT_TRUE(d.Items(1117).empty()); });
  EXPECT_TRUE(std::filesystem::exists(folder_->host() / "Default.ini"));
  EXPECT_TRUE(std::filesystem::exists(folder_->host() / "default.ini"));

  // Once the settings are read, a configuration kept as .ini becomes a .cfg.
  std::filesystem::remove(folder_->host() / "Default.ini");
  std::filesystem::remove(folder_->host() / "default.ini");
  folder_->Write("Product7.ini", "[TAGNAME_VID]\r\n1234\r\n");
  Run([&](CProductionToolDlg&, TestDriver& d) { EXPECT_EQ(d.Items(1117), std::vector<std::string>{"Product7"}); });
  EXPECT_FALSE(std::filesystem::exists(folder_->host() / "Product7.ini"));
  EXPECT_EQ(folder_->Read("Product7.cfg"), "[TAGNAME_VID]\r\n1234\r\n");
}

TEST_F(ProductionToolDlgTest, SetPortLampShowsEachChangeOnceAndOnlyOnToolPorts) {
  Settings("");
  Run([&](CProductionToolDlg& dlg, TestDriver& d) {
    auto lampOf = [&](int port) {
      return static_cast<CStatic*>(d.Control(kPortTileIds[port].lamp))->GetBitmap();
    };
    auto image = [&](int index) { return static_cast<HBITMAP>(dlg.m_lampBitmaps[index].GetSafeHandle()); };
    for (int port = 1; port <= kToolPortCount; ++port) {
      EXPECT_EQ(lampOf(port), image(kLampReady)) << port;
      EXPECT_EQ(static_cast<CStatic*>(d.Control(kPortTileIds[port].tile))->GetBitmap(), image(kLampTile)) << port;
    }
    dlg.SetPortLamp(3, kLampPass);
    EXPECT_EQ(lampOf(3), image(kLampPass));
    EXPECT_EQ(dlg.LampIndex(3), kLampPass);
    // The same index again leaves the control alone.
    static_cast<CStatic*>(d.Control(kPortTileIds[3].lamp))->SetBitmap(image(kLampFail));
    dlg.SetPortLamp(3, kLampPass);
    EXPECT_EQ(lampOf(3), image(kLampFail));
    dlg.SetPortLamp(3, kLampRunning);
    EXPECT_EQ(lampOf(3), image(kLampRunning));
    for (int bad : {0, 17, -1}) dlg.SetPortLamp(bad, kLampFail);
    dlg.SetPortLamp(4, 10);
    EXPECT_EQ(dlg.LampIndex(4), kLampReady);
    for (int port = 1; port <= kToolPortCount; ++port)
      if (port != 3) {
        EXPECT_EQ(lampOf(port), image(kLampReady)) << port;
      }
  });
}

struct ProgressCase {
  int runFinished;
  int errorCode;
  bool drawn;
};

bool IsRed(QRgb p) { return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60; }
bool IsBlack(QRgb p) { return qRed(p) < 20 && qGreen(p) < 20 && qBlue(p) < 20; }

TEST_F(ProductionToolDlgTest, ProgressIsDrawnOnlyDuringARunOnAPortWithoutError) {
  Settings("");
  const ProgressCase cases[] = {{1, 0, false}, {0, 0, true}, {0, 25, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.runFinished) + "/" + std::to_string(c.errorCode));
    Run([&](CProductionToolDlg& dlg, TestDriver& d) {
      g_RunFlags.runFinished = c.runFinished;
      dlg.m_ports[2].nErrorCode = c.errorCode;
      d.Control(kPortTileIds[2].label)->ShowWindow(SW_SHOW);
      dlg.DrawPortProgress(2, 50, RGB(255, 0, 0));
      EXPECT_EQ(d.Text(kPortTileIds[2].label), c.drawn ? "50%" : "");

      const std::string png = (folder_->host() / "grab.png").string();
      ASSERT_TRUE(d.Grab(png));
      QImage grab(QString::fromStdString(png));
      ASSERT_FALSE(grab.isNull());
      CRect tile = d.Geometry(kPortTileIds[2].tile);
      const int y = tile.bottom - 11;
      EXPECT_EQ(IsRed(grab.pixel(tile.left + tile.Width() / 5, y)), c.drawn);
      EXPECT_FALSE(IsRed(grab.pixel(tile.left + tile.Width() * 4 / 5, y)));
      g_RunFlags.runFinished = 1;
    });
  }
}

TEST_F(ProductionToolDlgTest, TestButtonDrawsPortOneAndClearPortProgressBlackensTheStrip) {
  Settings("");
  Run([&](CProductionToolDlg& dlg, TestDriver& d) {
    g_RunFlags.runFinished = 0;
    d.Control(1026)->ShowWindow(SW_SHOW);
    d.Control(1026)->EnableWindow(TRUE);
    ASSERT_TRUE(d.Press(1026));
    EXPECT_EQ(d.Text(kPortTileIds[1].label), "50%");
    dlg.ClearPortProgress(5);
    const std::string png = (folder_->host() / "grab.png").string();
    ASSERT_TRUE(d.Grab(png));
    QImage grab(QString::fromStdString(png));
    CRect tile = d.Geometry(kPortTileIds[5].tile);
    CRect client;
    d.Control(kPortTileIds[5].tile)->GetClientRect(&client);
    const int border = (tile.Width() - client.Width()) / 2;
    const int bottom = tile.top + border + client.Height();
    EXPECT_TRUE(IsBlack(grab.pixel(tile.left + border + 10, bottom - 3)));
    EXPECT_TRUE(IsBlack(grab.pixel(tile.left + border + client.Width() - 8, bottom - 3)));
    EXPECT_FALSE(IsBlack(grab.pixel(tile.left + border + 2, bottom - 3))) << "6 pixels stay on the left";
    g_RunFlags.runFinished = 1;
  });
}

struct ControlStateCase {
  int state;
  BYTE handlerBits;
  bool runControls;  // 1002, 1011, 1152, 1007, 1008, 1012, 1024, 1023, 1206 and the lamps
  bool advance;
};

TEST_F(ProductionToolDlgTest, EnableRunControlsFollowsTheRunAndTheHandlerLock) {
  Settings("[OTHERS]\r\nScanDefault=1\r\n");
  const ControlStateCase cases[] = {
      {1, 0, false, false},
      {2, 0, true, true},
      {1, 1, false, false},
      {2, 1, true, false},
  };
  Run([&](CProductionToolDlg& dlg, TestDriver& d) {
    EXPECT_TRUE(d.Enabled(1042)) << "ScanDefault enables Advance at start";
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.state) + "/" + std::to_string(c.handlerBits));
      if (c.handlerBits & kHandlerLocked)
        SetHandlerFlags(kHandlerLocked);
      else
        ClearHandlerFlags(kHandlerLocked);
      dlg.EnableRunControls(c.state);
      for (int id : {1002, 1011, 1152, 1007, 1008, 1012, 1024, 1023, 1206}) EXPECT_EQ(d.Enabled(id), c.runControls) << id;
      for (int port = 1; port <= kToolPortCount; ++port) EXPECT_EQ(d.Enabled(kPortTileIds[port].lamp), c.runControls);
      EXPECT_EQ(d.Enabled(1042), c.advance);
    }
    ClearHandlerFlags(kHandlerLocked);
    dlg.LockControls();
    for (int id : {1, 1042, 1206, 1023, 1010, 1261}) EXPECT_FALSE(d.Enabled(id)) << id;
    // The handler answers LOCK from the same state the dialog sets.
    EXPECT_EQ(HandlerFlags() & kHandlerLocked, kHandlerLocked);
    dlg.UnlockControls();
    for (int id : {1, 1042, 1206, 1023, 1010, 1261}) EXPECT_TRUE(d.Enabled(id)) << id;
    EXPECT_EQ(HandlerFlags() & kHandlerLocked, 0);
  });
}

TEST_F(ProductionToolDlgTest, WindowStartsWithOneRowOfPortsAndTogglesTheSecond) {
  Settings("");
  Run([&](CProductionToolDlg& dlg, TestDriver& d) {
    CRect start;
    dlg.GetWindowRect(&start);
    CRect tile9 = d.Geometry(kPortTileIds[9].tile);
    CRect client;
    dlg.GetClientRect(&client);
    EXPECT_LT(client.bottom, tile9.bottom) << "the lower row is cut off at start";
    ASSERT_TRUE(d.Press(1261));
    CRect taller;
    dlg.GetWindowRect(&taller);
    EXPECT_EQ(taller.Height(), start.Height() + 170);
    EXPECT_EQ(taller.Width(), start.Width());
    EXPECT_EQ(taller.left, start.left);
    EXPECT_EQ(taller.top, start.top);
    dlg.GetClientRect(&client);
    EXPECT_GE(client.bottom, d.Geometry(kPortTileIds[16].lamp).bottom);
    ASSERT_TRUE(d.Press(1261));
    CRect again;
    dlg.GetWindowRect(&again);
    EXPECT_EQ(again.Height(), start.Height());
  });
}

TEST_F(ProductionToolDlgTest, StatusAreaStaysUntouchedUntilActiveThenShowsEachCode) {
  Settings("");
  Run([&](CProductionToolDlg& dlg, TestDriver& d) {
    const int ids[] = {1001, 1003, 1004, 1005, 1009, 1027};
    auto texts = [&] {
      std::vector<std::string> t;
      for (int id : ids) t.push_back(d.Text(id));
      return t;
    };
    using Texts = std::vector<std::string>;
    auto* bar = static_cast<CProgressCtrl*>(dlg.GetDlgItem(1000));
    ASSERT_NE(bar, nullptr);
    bar->SetPos(40);
    dlg.ShowStatusText(3);
    EXPECT_EQ(texts(), Texts(6, "")) << "inactive in this edition";
    EXPECT_EQ(bar->GetPos(), 40);

    dlg.m_statusAreaActive = true;
    const std::string e3 = "Error - 3";
    const std::string u = "unknown";
    struct Case {
      int code;
      Texts want;  // 1001, 1003, 1004, 1005, 1009, 1027 after the call
    } cases[] = {
        {3, {e3, e3, e3, e3, "", e3}},
        {16, {e3, e3, e3, "start LLF...", "", e3}},
        {27, {e3, e3, e3, "Update U block fail", "", e3}},
        {31, {e3, e3, e3, "copy cdrom image...", "", e3}},
        {0, Texts(6, "")},
        {6, Texts(6, u)},
        {32, Texts(6, u)},
        {-1, Texts(6, u)},
        {0, Texts(6, "")},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.code);
      bar->SetPos(40);
      dlg.ShowStatusText(static_cast<int8_t>(c.code));
      EXPECT_EQ(texts(), c.want);
      EXPECT_EQ(bar->GetPos(), 0);
    }
  });
}

TEST_F(ProductionToolDlgTest, TestPatternComesFromTheRuntimeGeneratorSeededWithFive) {
  Settings("");
  Run([&](CProductionToolDlg&, TestDriver&) {
    ASSERT_NE(g_TestPattern, nullptr);
    unsigned state = 5;
    for (std::size_t i = 0; i < kTestPatternSize; ++i) {
      state = state * 214013u + 2531011u;
      const BYTE want = static_cast<BYTE>((state >> 16) & 0x7FFF & 0xFF);
      if (g_TestPattern[i] != want) {
        ADD_FAILURE() << "byte " << i;
        break;
      }
    }
  });
  EXPECT_EQ(g_TestPattern, nullptr) << "freed with the dialog";
}

TEST_F(ProductionToolDlgTest, CancelEndsTheDialog) {
  Settings("");
  CProductionToolDlg dlg;
  platform::ui::WhenDialogShown(IDD_PRODUCTION_TOOL, [&](CWnd* shown) {
    ::PostMessage(shown->GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST_F(ProductionToolDlgTest, ComputerNameComesFromTheRegistryWhenItIsThere) {
  Settings("");
  Run([&](CProductionToolDlg& dlg, TestDriver&) { EXPECT_EQ(dlg.m_computerName.str(), "666"); });

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\ControlSet001\\Control\\ComputerName\\ComputerName", 0,
                           nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char name[] = "LINE07-STATION";
  ASSERT_EQ(RegSetValueEx(key, "ComputerName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof name),
            ERROR_SUCCESS);
  RegCloseKey(key);
  Run([&](CProductionToolDlg& dlg, TestDriver&) { EXPECT_EQ(dlg.m_computerName.str(), "LINE07-STATION"); });
}

struct VersionCase {
  DWORD platformId, major, minor;
  int code;
};

TEST_F(ProductionToolDlgTest, WindowsVersionCode) {
  const VersionCase cases[] = {{2, 5, 0, 1}, {2, 5, 1, 2}, {2, 5, 2, 0}, {2, 6, 0, 0}, {1, 4, 10, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(WindowsVersionCodeOf(c.platformId, c.major, c.minor), c.code);
    auto facts = scoped_.machine().facts();
    facts.platformId = c.platformId;
    facts.majorVersion = c.major;
    facts.minorVersion = c.minor;
    scoped_.machine().SetFacts(facts);
    Settings("");
    Run([&](CProductionToolDlg& dlg, TestDriver&) {
      EXPECT_EQ(dlg.m_windowsVersion, c.code);
      EXPECT_EQ(g_WindowsVersionCode, c.code);
      EXPECT_EQ(g_DeviceSettings.nWindowsVersion, c.code) << "the device layer's copy";
    });
  }
}

struct LineCase {
  int code, secondary;
  WORD line;
};

TEST(ProductionToolErrorCodeLine, LineOfCodeSecondaryAndSpecialCodes) {
  const ERROR_CODE_MAP map = {{1, 0}, {25, 10}, {86, 40}, {87, 41}, {99, 60}};
  const LineCase cases[] = {
      {1, 0, 0},   {25, 0, 10}, {25, 3, 13}, {86, 2, 40}, {87, 5, 41},
      {25, 99, 60}, {7, 0, kNoErrorCodeLine}, {7, 2, kNoErrorCodeLine},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorCodeLine(map, c.code, c.secondary), c.line) << c.code << "/" << c.secondary;
  EXPECT_EQ(ErrorCodeLine({}, 25, 99), kNoErrorCodeLine);
}

// Advance.. opens the environment setting dialog over the paused scan and reloads what it saved.
// A dialog that a failed step left open would hold the test; it ends with -1.
void EndIfOpen(CWnd* settings) {
  auto* dialog = static_cast<CDialog*>(settings);
  if (dialog->IsModalRunning()) {
    ADD_FAILURE() << "the settings dialog stayed open";
    dialog->EndDialog(-1);
  }
}

void ProductionToolDlgTest::AdvanceSettings() {
  Settings("[OTHERS]\r\nDefaultConfigEn=1\r\n[ProductLine]\r\nUseIni=0\r\n");
  folder_->Write("current_config.txt", "Alpha");
  ConfigEnvironment env;
  env.configPath = folder_->windows();
  env.startDirectory = folder_->windows();
  env.useIni = false;
  PRODUCTION_CONFIG cfg;
  SetConfigDefaults(cfg, env);
  SetFixedText(cfg.VID, "13FE");
  SetFixedText(cfg.PID, "4100");
  SetFixedText(cfg.VENDOR_NAME, "Acme");
  SetFixedText(cfg.LINE, "7");
  SetFixedText(cfg.MAX_CURRENT, "100");
  SetFixedText(cfg.MAX_PRODUCT_COUNT, "1000");
  SetFixedText(cfg.LED_SETTING, "ff-04-00-32-07-07-00");
  uint8_t form[kPinCodeSize];
  EncodePin("2468", form);
  std::memcpy(cfg.PWD, form, sizeof form);
  ASSERT_TRUE(WriteConfigFile(cfg, "Alpha", ConfigDialog::Settings, env));
}

TEST_F(ProductionToolDlgTest, AdvanceExitLeavesTheConfigurationAndTheScanGoesOn) {
  AdvanceSettings();
  Run([&](CProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(d.Enabled(1042));
    bool shown = false;
    platform::ui::WhenDialogShown(IDD_ADVANCE_MODE, [&](CWnd* settings) {
      TestDriver s(settings);
      shown = true;
      EXPECT_TRUE(s.Enabled(1039));
      EXPECT_FALSE(s.Enabled(1037));
      EXPECT_EQ(s.Text(1118), "Alpha");
      s.Type(1041, "1357");
      s.Press(1039);
      EXPECT_FALSE(s.Enabled(1037)) << "a wrong PIN keeps it locked";
      s.Press(1046);
      EndIfOpen(settings);
    });
    d.Press(1042);
    EXPECT_TRUE(shown);
    EXPECT_FALSE(dlg.ScanThreadPaused()) << "the scan thread runs again";
    EXPECT_EQ(dlg.m_rescanAllRequest.load(), 0);
    EXPECT_EQ(g_CurrentConfigName, "Alpha");
    EXPECT_TRUE(d.Enabled(1152));
  });
  EXPECT_EQ(folder_->Read("current_config.txt"), "Alpha");
}

TEST_F(ProductionToolDlgTest, AdvanceSaveUnderANewNameSelectsAndLoadsIt) {
  AdvanceSettings();
  MessageBoxScript boxes;
  Run([&](CProductionToolDlg& dlg, TestDriver& d) {
    platform::ui::WhenDialogShown(IDD_ADVANCE_MODE, [&](CWnd* settings) {
      TestDriver s(settings);
      s.Type(1041, "2468");
      s.Press(1039);
      ASSERT_TRUE(s.Enabled(1037));
      s.Select(1062, 0);
      s.Select(1060, 2);
      s.Type(1030, "023A");
      s.Type(1032, "A1");
      s.Type(1118, "Beta");
      s.Press(1037);
      EndIfOpen(settings);
    });
    d.Press(1042);
    EXPECT_EQ(g_CurrentConfigName, "Beta");
    EXPECT_EQ(d.Text(1117), "Beta");
    EXPECT_EQ(dlg.m_rescanAllRequest.load(), 1);
    EXPECT_STREQ(dlg.m_config.VID, "023a");
    EXPECT_TRUE(d.Enabled(1152));
  });
  // The question, then the writer's code-bank check, which finds no code bank in this folder.
  std::vector<std::string> texts;
  for (const auto& r : boxes.Records()) texts.push_back(r.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Save OK!.....Exit?", "NO CodeBank Directory!", "NO CodeBank Directory!",
                                             "NO Code Swap File!", "NO FDM File!"}));
  EXPECT_EQ(folder_->Read("current_config.txt"), "Beta");
  EXPECT_NE(folder_->Read("Beta.cfg").find("\r\n023a\r\n"), std::string::npos);
  EXPECT_NE(folder_->Read("information.ini").find("0000000000000000000000A1"), std::string::npos);
}

}  // namespace
