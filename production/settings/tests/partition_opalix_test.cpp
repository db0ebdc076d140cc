// Dialog 188 opened from the Multi-Partition button of dialog 129 in the drive series mode, over a
// drive of 4000 MB: the sizes it shows, the messages of its checks and what OK stores.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "production/settings/partition_opalix_dlg.h"
#include "production/settings/tests/support/advance_fixture.h"

namespace {

using platform::ui::MessageBoxScript;
using platform::ui::TestDriver;

// Pins the arithmetic between percentages, units of 512 KB and 512-byte sectors, and the exact
// texts of the checks. SetUp gives the record of kPort its flash geometry; WithDialog points the
// parent dialog at that port, applies Baseline and then the test's own edit, opens the child and
// copies stored fields out. Tests act on the child and compare its texts, the recorded message
// boxes or the copied fields. A MessageBoxScript has to exist before WithDialog runs whenever OK
// is pressed.
constexpr int kPort = 1;

// The 4000 MB make 8000 units of 512 KB, so one percent of the drive is 80 units; the expected
// numbers below follow from that.
class PartitionOpalixTest : public AdvanceFixture {
 protected:
  void SetUp() override {
    AdvanceFixture::SetUp();
    WriteSample();
    Settings(0, false, true);
    // 16000 blocks of 64 pages of 4096 bytes: 4000 MB.
    PORT_RECORD& r = ports_[kPort];
    r.nBlocksPerChip = 16000;
    r.nPagesPerBlock = 64;
    r.nBytesPerPage = 4096;
    r.nFlashCount = 1;
    r.nMatchedEntryIndex = 0;
    // The upper 16 bits carry the platform; 0x4764 keeps the protection controls enabled, where
    // 0x3185 disables them.
    r.dwChipId = 0x47640000;
  }
  // A layout every check accepts: LUN 0 70 %, nothing hidden, no private areas, no CD-ROM.
  static void Baseline(PRODUCTION_CONFIG& c) {
    c.LUN0 = "70";
    c.LUN1 = "30";
    c.AES_KEY_LENGTH = "128";
    c.HARDWARE_WP = "0";
    c.HIDDEN = "0";
    c.HIDDEN_PRECOPY_PATH = "";
    c.FORMAT_TYPE = "FAT32";
    c.DISK_TYPE = "Removable";
    c.FORMAT_TYPE2 = "FAT16";
    c.DISK_TYPE2 = "Fixed";
    c.PRECOPY = "0";
    // Without a password the LUN 0 private size is stored as 0, so the cases about that area set
    // one.
    c.LUN0_PRIVATE_PWD = "";
    c.LUN0_PRIVATE_SIZE = "0";
    c.LUN1_PRIVATE_SIZE = "0";
    c.CDROM = "0";
    c.AUTORUN_COUNT = "0";
    c.CDROM_IMG = "";
    c.CDROM_IMG_SIZE = "0";
  }
  // Opens dialog 188; `edit` changes the configuration first, `body` drives the dialog.
  void WithDialog(const std::function<void(PRODUCTION_CONFIG&)>& edit, const std::function<void(TestDriver&)>& body,
                  PRODUCTION_CONFIG* after = nullptr) {
    Run([&](CDialog_AdvanceMode& dlg, TestDriver& d) {
      Unlock(d);
      dlg.m_devicePort = kPort;
      Baseline(dlg.m_config);
      if (edit) edit(dlg.m_config);
      platform::ui::WhenDialogShown(IDD_PARTITION_OPALIX, [&](CWnd* shown) {
        TestDriver p(shown);
        body(p);
        // Closes what a refused OK left open; without this the button press below would not
        // return.
        if (auto* box = dynamic_cast<CDialog*>(shown); box && box->IsModalRunning()) box->EndDialog(IDABORT);
      });
      ASSERT_TRUE(d.Press(1261));
      // The parent dialog is at hand only inside this lambda, so results are copied out. Only the
      // fields listed here reach the test; a check on another field needs its own line.
      if (after != nullptr) {
        after->LUN0 = dlg.m_config.LUN0;
        after->LUN1 = dlg.m_config.LUN1;
        after->HIDDEN = dlg.m_config.HIDDEN;
        after->AUTORUN_COUNT = dlg.m_config.AUTORUN_COUNT;
        after->LUN0_PRIVATE = dlg.m_config.LUN0_PRIVATE;
        after->LUN0_PRIVATE_SIZE = dlg.m_config.LUN0_PRIVATE_SIZE;
        after->LUN1_PRIVATE = dlg.m_config.LUN1_PRIVATE;
        after->LUN1_PRIVATE_SIZE = dlg.m_config.LUN1_PRIVATE_SIZE;
        after->CDROM_IMG_SIZE = dlg.m_config.CDROM_IMG_SIZE;
        after->AES_KEY_LENGTH = dlg.m_config.AES_KEY_LENGTH;
        after->FORMAT_TYPE = dlg.m_config.FORMAT_TYPE;
        after->DISK_TYPE2 = dlg.m_config.DISK_TYPE2;
        after->WP2 = dlg.m_config.WP2;
      }
    });
  }
  // Gives the Windows form of a path for the configuration; WriteBytes reaches the same folder
  // through its host path.
  std::string Windows(const std::string& name) const { return folder_->windows() + "\\" + name; }
  // Creates no folders: the parent has to exist, or std::ofstream writes nothing and raises no
  // error.
  void WriteBytes(const std::string& relative, size_t n) const {
    std::ofstream(folder_->host() / relative, std::ios::binary) << std::string(n, 'x');
  }
};

TEST_F(PartitionOpalixTest, A4000MbDriveWithLun0At70) {
  WithDialog(nullptr, [&](TestDriver& p) {
    // This slider gives LUN 1's share, the reverse of dialog 184, where the position is LUN 0's.
    EXPECT_EQ(static_cast<CSliderCtrl*>(p.Control(1313))->GetPos(), 30);
    // 70 % of 8000 units is 5600 units; two units make 1 MB, hence 2800 MB.
    EXPECT_EQ(p.Text(1149), "5600");
    EXPECT_EQ(p.Text(1322), "(= 2800MB)");
    EXPECT_EQ(p.Text(1150), "2400");
    EXPECT_EQ(p.Text(1323), "(= 1200MB)");
    EXPECT_EQ(p.Text(1320), "(= 70%)");
    EXPECT_EQ(p.Text(1321), "(= 30%)");
    EXPECT_EQ(p.Items(1192), (std::vector<std::string>{"Fixed", "Removable"}));
    EXPECT_EQ(p.Text(1191), "FAT32");
    for (int id : {1314, 1316}) EXPECT_TRUE(p.Control(id)->GetStyle() & ES_PASSWORD) << id;
    for (int id : {1158, 1230, 1164, 1166}) EXPECT_TRUE(p.Enabled(id)) << id;
    // Sizes in units of 512 KB echo in MB; emptied edits become 0 at once.
    p.Type(1153, "3");
    // 3 units are 1536 KB, or 1.5 MB. This echo has two decimals, the CD-ROM one below four.
    EXPECT_EQ(p.Text(1324), "(= 1.50MB)");
    p.Type(1319, "10");
    EXPECT_EQ(p.Text(1330), "(= 5.0000MB)");
    p.Type(1318, "");
    EXPECT_EQ(p.Text(1318), "0");
    p.Type(1153, "");
    EXPECT_EQ(p.Text(1153), "0");
    // The slider's right end leaves LUN 0 one percent.
    p.MoveSlider(1313, 99);
    EXPECT_TRUE(TestDriver::PumpUntil([&] { return p.Text(1320) == "(= 1%)"; }));
    EXPECT_EQ(p.Text(1321), "(= 99%)");
    // 1 % of 8000 units is 80, which leaves 7920 for LUN 1.
    EXPECT_EQ(p.Text(1149), "80");
    EXPECT_EQ(p.Text(1150), "7920");
    EXPECT_TRUE(p.Grab(::testing::TempDir() + "dialog_188.png"));
  });
  // The settings dialog stored the drive's capacity in MB in its record first: 16000 x 64 x 4096 x 1
  // bytes over 2^20.
  EXPECT_EQ(ports_[kPort].dwSectorCount, 4000u);
}

// Each case starts from Baseline in a new dialog. Several cases sit right at a limit: a LUN 1
// private area of 2400 units passes and 2401 fails, and 23 lies just under the 24 units that are 1
// % of LUN 1. Where several problems are found, their lines are joined in a fixed order.
TEST_F(PartitionOpalixTest, ChecksListEveryProblemInOneBox) {
  std::filesystem::create_directories(folder_->host() / "hid" / "sub");
  // Exactly 2 units of 512 KB; the larger file in the subfolder would overflow a 2-unit area if it
  // were counted.
  WriteBytes("hid/a.bin", 1024 * 1024);
  WriteBytes("hid/sub/big.bin", 8 * 1024 * 1024);
  WriteBytes("small.iso", 2049);  // 2 blocks of 2048 bytes: 8 sectors
  struct Case {
    const char* name;
    std::function<void(PRODUCTION_CONFIG&)> edit;
    std::function<void(TestDriver&)> act;
    std::string message;  // empty: stored and closed
  } cases[] = {
      {"a sound layout passes", nullptr, nullptr, ""},
      {"AES length without selection",
       [](PRODUCTION_CONFIG& c) { c.AES_KEY_LENGTH = "512"; }, nullptr,
       "* AES Key Length is not an invalid value!! Please select a valid one!1\n"},
      {"hidden area as large as LUN 0", nullptr, [](TestDriver& p) { p.Type(1153, "5600"); },
       "* Hidden Area Size should be smaller than LUN 0 public size!!\n"
       "* Please Get the invalid folder path for saving files to hidden area!!\n"},
      {"hidden files exactly fill the area (subfolders not counted)",
       [&](PRODUCTION_CONFIG& c) { c.HIDDEN_PRECOPY_PATH = Windows("hid").c_str(); },
       [](TestDriver& p) { p.Type(1153, "2"); }, ""},
      {"hidden files one unit too many",
       [&](PRODUCTION_CONFIG& c) { c.HIDDEN_PRECOPY_PATH = Windows("hid").c_str(); },
       [&](TestDriver& p) {
         // Written when this case runs, not with the files above, because the case before it needs
         // the folder to hold exactly 1 MB. The extra byte no longer fits into 2 units. The file
         // stays there for the later cases.
         WriteBytes("hid/b.bin", 1);
         p.Type(1153, "2");
       },
       "* Total file size is larger than hidden area size!! Please Choose another Folder for copying file to "
       "hidden area!!\n"},
      {"LUN 0 lists without selection and a missing pre-copy folder",
       [&](PRODUCTION_CONFIG& c) {
         // NTFS and Other match no list entry, so nothing is selected in either list.
         c.FORMAT_TYPE = "NTFS";
         c.DISK_TYPE = "Other";
         c.PRECOPY = "1";
         c.LUN0_PRECOPY_PATH = Windows("nowhere").c_str();
       },
       nullptr,
       "* Please Select an invalid Format Type for LUN 0!!\n* Please Select an invalid Disk Type for LUN 0!!\n"
       "* Precopy File Path doesnt exist!! Please choose another folder for copying file to public area!!\n"},
      {"LUN 0 private and hidden beyond LUN 0",
       [](PRODUCTION_CONFIG& c) {
         c.LUN0_PRIVATE_PWD = "pw";
         // Acts as a percentage: 150 % of LUN 0 exceeds it even with no hidden area, while 150
         // units would be far below its 5600.
         c.LUN0_PRIVATE_SIZE = "150";
       },
       nullptr,
       "* LUN 0 Private Area Size + Hidden Area Size > LUN 0 Public Size!! Please re-adjust size of them!!\n"},
      {"LUN 0 private below one percent",
       [](PRODUCTION_CONFIG& c) {
         // Half of 8000 units, so LUN 0 has 4000 units and 1 % of it is 40.
         c.LUN0 = "50";
         c.LUN0_PRIVATE_PWD = "pw";
       },
       [](TestDriver& p) { p.Type(1162, "1"); },  // 40 of 4000 units: exactly 1 %
       ""},
      {"LUN 0 private below one percent of LUN 0",
       [&](PRODUCTION_CONFIG& c) {
         c.LUN0 = "50";
         c.LUN0_PRIVATE_PWD = "pw";
         // A hidden size above 0 needs a valid folder; without one, the folder message would
         // appear as well.
         c.HIDDEN_PRECOPY_PATH = Windows("hid").c_str();
       },
       [](TestDriver& p) {
         // Comes off LUN 0 before the percentage is taken, while the lower limit of 40 still comes
         // from the full 4000 units.
         p.Type(1153, "100");
         p.Type(1162, "1");  // 1 % of 3900 units: 39 of 4000
       },
       "Lun 0 private Area < 1% of Lun 0 public Area!! Please input the value of private Area larger than 40!!"},
      {"LUN 1 private one unit above LUN 1", nullptr, [](TestDriver& p) { p.Type(1318, "2401"); },
       "* LUN 1 Private Area Size > LUN 1 Public Size!! Please re-adjust size of them!!\n"},
      {"LUN 1 private without a LUN 1", [](PRODUCTION_CONFIG& c) { c.LUN0 = "100"; },
       [](TestDriver& p) { p.Type(1318, "5"); },
       "* LUN 1 Private Area Size > LUN 1 Public Size!! Please re-adjust size of them!!\n"},
      {"LUN 1 private equal to LUN 1", nullptr, [](TestDriver& p) { p.Type(1318, "2400"); }, ""},
      {"LUN 1 private below one percent", nullptr, [](TestDriver& p) { p.Type(1318, "23"); },
       "Lun 1 private Area < 1% of Lun 1 public Area!! Please input the value of private Area larger than 24!!"},
      {"LUN 1 lists, missing image, CD-ROM larger than the drive and smaller than the image",
       [&](PRODUCTION_CONFIG& c) {
         c.FORMAT_TYPE2 = "NTFS";
         c.DISK_TYPE2 = "Other";
         c.CDROM = "1";
         // No such file is written, which gives the image message. The 8001 units typed below
         // exceed the drive by one unit.
         c.CDROM_IMG = Windows("none.iso").c_str();
       },
       [](TestDriver& p) { p.Type(1319, "8001"); },
       "* Please Select an invalid Format Type for LUN 1!!\n* Please Select an invalid Disk Type for LUN 1!!\n"
       "* Image File For CDROM doesn't exist!! Please choose another file again!!\n"
       "* CDROM file size adds Hidden Area Size larger than total capacity!! Please re-adjust size of them!!\n"},
      {"CD-ROM area smaller than its image",
       [&](PRODUCTION_CONFIG& c) {
         c.CDROM = "1";
         // The image needs 8 sectors, so the area of 0 units typed below cannot hold it.
         c.CDROM_IMG = Windows("small.iso").c_str();
       },
       [](TestDriver& p) { p.Type(1319, "0"); },
       "* Selected file size is larger than CDROM Image Area Size!! Please select a file smaller than 5MB!!\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Only the question has a scripted answer; the message box after a refusal is still recorded.
    // A new script for each case keeps the records apart.
    MessageBoxScript boxes({IDOK});
    bool stayedOpen = false;
    WithDialog(k.edit, [&](TestDriver& p) {
      if (k.act) k.act(p);
      p.Press(IDOK);
      // Has to be read here, before WithDialog ends a dialog left open.
      stayedOpen = dynamic_cast<CDialog*>(p.Root())->IsModalRunning();
    });
    const auto records = boxes.Records();
    ASSERT_GE(records.size(), 1u);
    EXPECT_EQ(records[0].text, "Save OK!.....Exit?");
    if (k.message.empty()) {
      EXPECT_EQ(records.size(), 1u);
      EXPECT_FALSE(stayedOpen);
    } else {
      ASSERT_EQ(records.size(), 2u);
      EXPECT_EQ(records[1].text, k.message);
      EXPECT_EQ(records[1].buttons, static_cast<UINT>(MB_OK));
      EXPECT_TRUE(stayedOpen);
    }
  }
}

// One unit is 1024 sectors of 512 bytes: 3 units are stored as 3072 and 10 as 10240. The LUN 1
// private area keeps its 240 units and is also stored as 10, its percentage of LUN 1's 2400 units.
TEST_F(PartitionOpalixTest, OkStoresUnitsAsSectorsAndPercentages) {
  // An empty folder is enough here: the hidden area needs a folder that exists, not files in it.
  std::filesystem::create_directories(folder_->host() / "hid");
  MessageBoxScript boxes({IDOK});
  PRODUCTION_CONFIG after;
  WithDialog(
      [&](PRODUCTION_CONFIG& c) {
        c.HIDDEN_PRECOPY_PATH = Windows("hid").c_str();
        c.LUN0_PRIVATE_PWD = "";
        c.LUN0_PRIVATE_SIZE = "0";
      },
      [](TestDriver& p) {
        p.Type(1153, "3");
        // Above the range: cut to 65535 without a prompt, where dialog 184 refuses 70000 and stays
        // open.
        p.Type(1152, "99999");
        p.Type(1318, "240");
        p.Type(1319, "10");
        p.Type(1162, "20");  // no LUN 0 password: stored as 0
        p.Select(1194, "Removable");
        p.Press(1163);
        p.Press(IDOK);
      },
      &after);
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_STREQ(after.LUN0, "70");
  EXPECT_STREQ(after.LUN1, "30");
  EXPECT_STREQ(after.HIDDEN, "3072");
  EXPECT_STREQ(after.AUTORUN_COUNT, "65535");
  EXPECT_STREQ(after.LUN1_PRIVATE_SIZE, "240");
  EXPECT_STREQ(after.LUN1_PRIVATE, "10");
  EXPECT_STREQ(after.LUN0_PRIVATE_SIZE, "0");
  EXPECT_STREQ(after.LUN0_PRIVATE, "0");
  EXPECT_STREQ(after.CDROM_IMG_SIZE, "10240");
  EXPECT_STREQ(after.AES_KEY_LENGTH, "128");
  EXPECT_STREQ(after.FORMAT_TYPE, "FAT32");
  EXPECT_STREQ(after.DISK_TYPE2, "Removable");
  EXPECT_STREQ(after.WP2, "1");
}

TEST_F(PartitionOpalixTest, CancelToTheQuestionClosesWithoutStoring) {
  MessageBoxScript boxes({IDCANCEL});
  PRODUCTION_CONFIG after;
  // Starts as true so that the test fails if the body never runs.
  bool stayedOpen = true;
  WithDialog(
      nullptr,
      [&](TestDriver& p) {
        p.Type(1153, "3");
        p.Press(IDOK);
        stayedOpen = dynamic_cast<CDialog*>(p.Root())->IsModalRunning();
      },
      &after);
  // Dialog 184 behaves differently: there the same answer leaves the dialog open.
  EXPECT_FALSE(stayedOpen);
  EXPECT_STREQ(after.HIDDEN, "0");
}

TEST_F(PartitionOpalixTest, Platform3185DisablesProtectionAndTakesTheFirstKeyLength) {
  ports_[kPort].dwChipId = 0x31850000;
  MessageBoxScript boxes({IDOK});
  PRODUCTION_CONFIG after;
  WithDialog([](PRODUCTION_CONFIG& c) { c.AES_KEY_LENGTH = "512"; },
             [](TestDriver& p) {
               for (int id : {1158, 1230, 1164, 1166}) EXPECT_FALSE(p.Enabled(id)) << id;
               // 512 matches no list entry, so nothing is selected. In the checks above that is
               // reported as a problem; with this platform OK passes and stores 128.
               EXPECT_EQ(p.CurSel(1230), -1);
               p.Press(IDOK);
             },
             &after);
  EXPECT_EQ(boxes.Count(), 1u);
  EXPECT_STREQ(after.AES_KEY_LENGTH, "128");
}

}  // namespace
