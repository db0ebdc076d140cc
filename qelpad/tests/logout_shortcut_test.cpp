// The login leaves "Logout.lnk" at the root of the private zone, pointing at the program with -o;
// both zones carry FAT volumes made by mformat, the link is fetched by mcopy and read by lnkinfo.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/com/com.h"
#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "qelpad/drive_access.h"
#include "qelpad/res/resources.h"
#include "qelpad/tests/support/skin_message_script.h"
#include "qelpad/tests/support/lnk_info.h"
#include "qelpad/tests/support/utility_machine.h"
#include "qelpad/zone_login_dlg.h"

namespace {

namespace fs = std::filesystem;
using MessageBoxScript = qelpad::test::SkinMessageScript;
using platform::ui::TestDriver;
using qelpad::test::DriveSetup;
using qelpad::test::UtilityMachine;

// Sizes in 512-byte sectors: 24 MiB for the visible zone and 8 MiB for the private one. With 64
// heads of 32 sectors a cylinder has 2048 sectors, so the zones fill 24 and 8 whole cylinders.
constexpr std::uint64_t kVisible = 49152, kPrivate = 16384;

bool Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

class LogoutShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Shell("command -v mformat") || !Shell("command -v mcopy") || !qelpad::test::HaveLnkInfo())
      GTEST_SKIP() << "mtools or lnkinfo missing";
    DriveSetup setup;
    setup.capacity = kVisible + kPrivate;
    setup.privateSectors = kPrivate;
    // Both zones share one image. It is stretched to 32 MiB first, so that the private volume's
    // offset, 49152 * 512 = 25165824, lies inside the file when mformat writes there.
    auto prepare = [this](const std::string& folder) {
      media = folder + "/media.img";
      std::ofstream(media, std::ios::binary).close();
      fs::resize_file(media, (kVisible + kPrivate) * 512);
      ASSERT_TRUE(Shell("mformat -i " + Zone(0) + " -T " + std::to_string(kVisible) + " -h 64 -s 32 ::"));
      ASSERT_TRUE(Shell("mformat -i " + Zone(kVisible) + " -T " + std::to_string(kPrivate) + " -h 64 -s 32 ::"));
    };
    m = std::make_unique<UtilityMachine>(setup, prepare);
    m->machine().SetModuleFileName("C:\\WINDOWS\\Qelpad.exe");
    platform::ui::EnsureApplication();
    RegisterUtilityResources();
    g_driveAccess.Initialize();
    // The program runs its panel, and with it the login, after OLE is initialised.
    OleInitialize(nullptr);
    // g_driveAccess is a global that outlives the fixture, so a password or hint left by an
    // earlier login has to be wiped before the next test.
    std::memset(g_driveAccess.m_zonePassword, 0, 9);
    std::memset(g_driveAccess.m_zoneHint, 0, 9);
    ASSERT_EQ(m->Letter(), 'D');
  }
  void TearDown() override {
    OleUninitialize();
    g_driveAccess.CloseDrive();
    m.reset();
  }
  // mtools takes a byte offset after @@, hence the sector times 512; the quotes keep the path one
  // shell word.
  std::string Zone(std::uint64_t sector) const { return "'" + media + "@@" + std::to_string(sector * 512) + "'"; }
  // The zone's Logout.lnk copied out by mcopy; empty when the zone has none.
  std::string FetchLink(std::uint64_t sector) {
    const std::string out = m->stateDir() + "/fetched.lnk";
    // Without the removal, a copy from an earlier call could still lie under this name.
    fs::remove(out);
    if (!Shell("mcopy -n -i " + Zone(sector) + " ::LOGOUT.LNK '" + out + "'")) return {};
    return out;
  }
  void Login(const std::string& typed) {
    // The handler is set before DoModal, which does not return until the dialog has ended.
    platform::ui::WhenDialogShown(144, [&](CWnd* w) {
      TestDriver t(w);
      t.Type(159, typed);
      t.Press(IDOK);
      // A login that is refused can leave the dialog open; cancelling it lets DoModal return.
      if (IsWindow(w->m_hWnd)) t.Press(IDCANCEL);
    });
    CZoneLoginDlg dlg;
    dlg.DoModal();
  }

  std::unique_ptr<UtilityMachine> m;
  std::string media;
};

TEST_F(LogoutShortcutTest, ALoginLeavesTheLogoutShortcutInThePrivateZoneOnly) {
  {
    MessageBoxScript boxes;
    Login("");
    ASSERT_EQ(boxes.Records().size(), 1u);
    EXPECT_EQ(boxes.Records()[0].text, "Login to the Private Zone successfully");
  }
  // FetchLink returns an empty path for any mcopy failure, so the successful fetch from the
  // private zone below is what shows that the command itself works.
  EXPECT_TRUE(FetchLink(0).empty()) << "the visible zone got a Logout.lnk";
  const std::string link = FetchLink(kVisible);
  ASSERT_FALSE(link.empty()) << "the private zone has no Logout.lnk";
  const auto info = qelpad::test::LnkInfo(link);
  ASSERT_FALSE(info.empty()) << "lnkinfo cannot read Logout.lnk";
  EXPECT_EQ(info.count("Local path") ? info.at("Local path") : "<none>", "C:\\WINDOWS\\Qelpad.exe");
  EXPECT_EQ(info.count("Command line arguments") ? info.at("Command line arguments") : "<none>", "-o");
}

TEST_F(LogoutShortcutTest, AWrongPasswordLeavesNoShortcut) {
  // The drive gets "secret" in bytes 0 to 5 of a zero-filled 16-byte record. The login then types
  // "Secret", which differs only in the case of its first letter.
  std::vector<std::uint8_t> record(16, 0);
  std::memcpy(record.data(), "secret", 6);
  qv::ScsiRequest q;
  const std::vector<std::uint8_t> cdb = {0xD8, 0x03, 0, 0, 0, 0, 0, 0, 0, 0};
  q.cdb = cdb;
  q.direction = qv::ScsiDirection::Out;
  q.data = record;
  ASSERT_EQ(m->drive().Execute(q).status, 0);
  {
    MessageBoxScript boxes;
    Login("Secret");
  }
  EXPECT_TRUE(FetchLink(0).empty());
  EXPECT_TRUE(FetchLink(kVisible).empty());
}

}  // namespace
