// Edition 1.3's partition dialogs opened by Multi-Partition: 188 in drive series mode with its
// checks against the drive's capacity, 184 otherwise with its slider and ISO image size.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "production/edition13/settings/tests/settings13_fixture.h"

namespace {

using namespace set13;
using platform::ui::MessageBoxScript;
using platform::ui::TestDriver;

// Index in ports_ of the one drive these tests set up. Drive fills this record, and the tests read
// the capacity back from it or spoil its matched entry.
constexpr int kPort = 3;

// Nests two modal dialogs: Run shows dialog 129, WithDialog unlocks it, prepares its record and
// presses Multi-Partition, and the test's body then drives the partition dialog from a callback.
// Drive is needed only for dialog 188.
class Partition13Test : public Settings13Test {
 protected:
  // A drive of blocks x 64 pages x 4096 bytes on kPort.
  void Drive(int blocks) {
    // 64 pages of 4096 bytes make 256 KB a block, so the capacity in MB is blocks / 4: 16000
    // blocks give 4000 MB.
    PORT_RECORD& r = ports_[kPort];
    std::strcpy(r.szDevicePath, "\\\\?\\usbstor#disk");
    r.nBlocksPerChip = blocks;
    r.nPagesPerBlock = 64;
    r.nBytesPerPage = 4096;
    r.nFlashCount = 1;
    // Entry 0 counts as a matched flash part; -1 means no match and makes Multi-Partition refuse.
    r.nMatchedEntryIndex = 0;
    r.dwChipId = 0x34170200;
  }
  // Opens the partition dialog from Multi-Partition; `edit` changes the record first.
  void WithDialog(UINT templateId, const std::function<void(e13::PRODUCTION_CONFIG&)>& edit,
                  const std::function<void(TestDriver&)>& body, e13::PRODUCTION_CONFIG* after = nullptr) {
    Run([&](e13::CDialog_AdvanceMode& dlg, TestDriver& d) {
      Unlock(d);
      // The edit comes before the two list selections below, which copy their texts from the
      // edited record.
      if (edit) edit(dlg.m_config);
      // Multi-Partition takes the first LUN's format and disk type from these two lists.
      d.Select(1122, dlg.m_config.FORMAT_TYPE.str());
      d.Select(1154, dlg.m_config.DISK_TYPE.str());
      // Registered before the press, because Press returns only after the modal partition dialog
      // has ended.
      platform::ui::WhenDialogShown(templateId, [&](CWnd* shown) {
        TestDriver p(shown);
        body(p);
        // A body may leave the dialog open, for instance after a refused OK. It is ended here so
        // that the press in dialog 129 can return.
        if (auto* box = dynamic_cast<CDialog*>(shown); box && box->IsModalRunning()) box->EndDialog(IDABORT);
      });
      // Enabled by hand, so the press does not depend on the state dialog 129 has given the
      // button.
      dlg.GetDlgItem(1261)->EnableWindow(TRUE);
      ASSERT_TRUE(d.Press(1261));
      // Copied here because dlg is local to Run and is gone once Run returns.
      if (after != nullptr) *after = dlg.m_config;
    });
  }
  std::string Iso(std::size_t bytes) {
    // The file is written through the host path and returned as the Windows path of the same file,
    // the form that picked_ hands to the dialog.
    const std::filesystem::path file = folder_->host() / "CDROM" / "auto.iso";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(bytes, 'i');
    return folder_->windows() + "\\CDROM\\auto.iso";
  }
  static void Layout(e13::PRODUCTION_CONFIG& c, const char* lun0) {
    c.LUN0 = lun0;
    // The two shares add up to 100: "70" gives LUN 1 "30", and "100" leaves it "0".
    c.LUN1 = std::to_string(100 - std::atoi(lun0)).c_str();
    c.HIDDEN = "0";
    // The LUNs differ in format and disk type, so a list that showed the other LUN's value would
    // select a different item.
    c.FORMAT_TYPE = "FAT32";
    c.DISK_TYPE = "Removable";
    c.FORMAT_TYPE2 = "FAT16";
    c.DISK_TYPE2 = "Fixed";
    c.AES_KEY_LENGTH = "128";
    c.PRECOPY = "0";
    c.CDROM = "0";
    c.LUN0_PRIVATE_SIZE = "0";
    c.LUN1_PRIVATE_SIZE = "0";
  }
};

// With 4000 MB and a share of 70, LUN 1 has 30 % or 1200 MB, which 2400 fills at half a MB a unit:
// 2400 is refused and 2399 passes. With 250 MB all in LUN 0, 1 % is 2.5 MB or 5 units, so 4 is
// refused and 5 passes.
TEST_F(Partition13Test, Dialog188ChecksPrivateSizesAgainstTheLuns) {
  // Makes Multi-Partition open dialog 188 instead of 184. SetUp and TearDown reset the tool
  // settings, so the value does not reach other tests.
  e13::g_ToolSettings13.OPALIX_SERIES = 1;
  constexpr const char* kLun1TooLarge =
      "* LUN 1 Private Area Size > LUN 1 Public Size!! Please re-adjust size of them!!\n";
  struct Case {
    const char* what;
    int blocks;         // 16000: 4000 MB; 1000: 250 MB
    const char* lun0;   // share in percent
    int editId;         // private size edit
    const char* size;
    const char* message;  // nullptr: accepted and stored
  } cases[] = {
      {"LUN 1 private as large as LUN 1", 16000, "70", 1318, "2400", kLun1TooLarge},
      {"LUN 1 private one unit less", 16000, "70", 1318, "2399", nullptr},
      {"LUN 0 private below 1 %", 1000, "100", 1162, "4",
       "Lun 0 private Area < 1% of Lun 0 public Area!! Please input the value of private Area larger than 5!!"},
      {"LUN 0 private of 1 %", 1000, "100", 1162, "5", nullptr},
      {"LUN 0 private of 0", 1000, "100", 1162, "0", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Drive(c.blocks);
    // A new script for each case, so the record indexes below start at 0.
    MessageBoxScript boxes;
    e13::PRODUCTION_CONFIG after;
    bool open = false;
    WithDialog(
        188, [&](e13::PRODUCTION_CONFIG& cfg) { Layout(cfg, c.lun0); },
        [&](TestDriver& p) {
          p.Type(c.editId, c.size);
          p.Press(IDOK);
          // Read inside the body, because WithDialog ends a dialog that is still open as soon as
          // the body returns.
          open = static_cast<CDialog*>(p.Root())->IsModalRunning();
        },
        &after);
    const auto records = boxes.Records();
    ASSERT_GE(records.size(), 1u);
    // The save question comes first; a refusal is the second box, so the size check follows the
    // answer.
    EXPECT_EQ(records[0].text, kSaveQuestion);
    if (c.message != nullptr) {
      EXPECT_TRUE(open);
      ASSERT_EQ(records.size(), 2u);
      EXPECT_EQ(records[1].text, c.message);
    } else {
      EXPECT_FALSE(open);
      EXPECT_EQ(records.size(), 1u);
      const CString& stored = c.editId == 1318 ? after.LUN1_PRIVATE_SIZE : after.LUN0_PRIVATE_SIZE;
      EXPECT_EQ(stored.str(), c.size);
      // Size 0 is exempt from the 1 % minimum and leaves LUN0_PRIVATE at "0".
      if (std::string(c.size) == "0") {
        EXPECT_EQ(after.LUN0_PRIVATE.str(), "0");
      }
    }
  }
  // The drive's capacity in MB went into the port's record before the dialog opened.
  EXPECT_EQ(ports_[kPort].dwSectorCount, 250u);
}

// Dialog 188 lists the disk types as "Removable", "Fixed" and selects the item equal to each value:
// a format type "Auto" is no item of its list.
TEST_F(Partition13Test, Dialog188ListsSelectTheEqualItem) {
  e13::g_ToolSettings13.OPALIX_SERIES = 1;
  Drive(16000);
  // Proves that the body ran; without it the test would pass if the dialog never opened.
  bool shown = false;
  WithDialog(
      188,
      [&](e13::PRODUCTION_CONFIG& cfg) {
        cfg.FORMAT_TYPE = "Auto";
        cfg.DISK_TYPE = "Fixed";
        cfg.FORMAT_TYPE2 = "FAT16";
        cfg.DISK_TYPE2 = "Removable";
        cfg.AES_KEY_LENGTH = "25";
      },
      [&](TestDriver& p) {
        shown = true;
        EXPECT_EQ(p.Items(1192), (std::vector<std::string>{"Removable", "Fixed"}));
        EXPECT_EQ(p.Items(1194), (std::vector<std::string>{"Removable", "Fixed"}));
        // -1 means that no item is selected. The key length "25" has the same result in list 1230
        // below.
        EXPECT_EQ(p.CurSel(1191), -1);
        EXPECT_EQ(p.CurSel(1192), 1);
        EXPECT_EQ(p.Text(1193), "FAT16");
        EXPECT_EQ(p.CurSel(1194), 0);
        EXPECT_EQ(p.CurSel(1230), -1);
      });
  EXPECT_TRUE(shown);
}

TEST_F(Partition13Test, Dialog188IsoImageSizeInSectors) {
  e13::g_ToolSettings13.OPALIX_SERIES = 1;
  Drive(16000);
  picked_ = Iso(1000000);
  e13::PRODUCTION_CONFIG after;
  MessageBoxScript boxes;
  WithDialog(
      188, [&](e13::PRODUCTION_CONFIG& cfg) { Layout(cfg, "70"); },
      [&](TestDriver& p) {
        p.Press(1206);
        EXPECT_EQ(p.Text(1319), "0");  // without "Enable CDROM" Browse does nothing
        p.Press(1159);
        p.Press(1206);
        EXPECT_EQ(p.Text(1151), picked_);
        // 1000000 bytes round up to 489 blocks of 2048 bytes, each 4 sectors of 512: 489 x 4 =
        // 1956. The MB text uses the rounded size, 1001472 / 1048576 = 0.9551.
        EXPECT_EQ(p.Text(1319), "1956");
        EXPECT_EQ(p.Text(1330), "(= 0.9551MB)");
        p.Press(IDOK);
      },
      &after);
  EXPECT_EQ(after.CDROM_IMG_SIZE.str(), "1956");
  EXPECT_EQ(after.CDROM.str(), "1");
}

// OPALIX_SERIES keeps its default here, so Multi-Partition opens dialog 184, and no drive has to
// be set up.
TEST_F(Partition13Test, Dialog184SliderSharesAndIsoImage) {
  picked_ = Iso(1000000);
  e13::PRODUCTION_CONFIG after;
  MessageBoxScript boxes;
  WithDialog(
      184, [&](e13::PRODUCTION_CONFIG& cfg) { Layout(cfg, "100"); },
      [&](TestDriver& p) {
        EXPECT_EQ(p.Text(1287), "Enable PreCopy File");
        for (int id : {1019, 1028}) EXPECT_TRUE(p.Control(id)->GetStyle() & ES_PASSWORD) << id;
        EXPECT_EQ(p.Control(1436), nullptr);
        p.MoveSlider(1273, 30);
        // The edits follow the slider through messages, so the test pumps until LUN 1 shows 100 -
        // 30 = 70.
        EXPECT_TRUE(TestDriver::PumpUntil([&] { return p.Text(1014) == "70"; }));
        EXPECT_EQ(p.Text(1013), "30");
        p.Press(1018);
        EXPECT_EQ(p.Text(1017), picked_);
        // Layout set PRECOPY to "0", so this one press turns it on.
        p.Press(1287);
        p.Press(IDOK);
      },
      &after);
  EXPECT_EQ(after.LUN0.str(), "30");
  EXPECT_EQ(after.LUN1.str(), "70");
  EXPECT_EQ(after.CDROM_IMG_SIZE.str(), "1956");
  EXPECT_EQ(after.PRECOPY.str(), "1");
}

// Dialog 184's lists hold this edition's items and select the record's values, its edits take the
// template's lengths, and Cancel to its question stores nothing but the share the slider stored.
TEST_F(Partition13Test, Dialog184ListsLimitsAndCancelledQuestion) {
  MessageBoxScript boxes({IDCANCEL});
  e13::PRODUCTION_CONFIG after;
  WithDialog(
      184,
      [&](e13::PRODUCTION_CONFIG& cfg) {
        Layout(cfg, "100");
        cfg.LABEL2 = "DATA";
      },
      [&](TestDriver& p) {
        const std::vector<std::string> formats = {"Auto", "FAT16", "FAT32", "None"};
        const std::vector<std::string> disks = {"Removable", "Fixed"};
        const struct {
          int id;
          const std::vector<std::string>& items;
          int selected;
        } lists[] = {{1285, formats, 2}, {1290, formats, 1}, {1286, disks, 0}, {1291, disks, 1}};
        // The selected indexes follow from Layout: FAT32 is item 2 and FAT16 item 1 of formats,
        // Removable item 0 and Fixed item 1 of disks.
        for (const auto& l : lists) {
          EXPECT_EQ(p.Items(l.id), l.items) << l.id;
          EXPECT_EQ(p.CurSel(l.id), l.selected) << l.id;
        }
        const std::pair<int, UINT> limits[] = {{1274, 4},  {1284, 11}, {1289, 11}, {1016, 3},
                                               {1027, 3},  {1019, 16}, {1028, 16}, {1293, 16},
                                               {1288, 16}, {1282, 32}, {1283, 32}, {1023, 5}};
        for (const auto& [id, max] : limits) {
          auto* edit = static_cast<CEdit*>(p.Control(id));
          // ASSERT leaves only this lambda, before the null edit would be used; WithDialog then
          // still closes the dialog.
          ASSERT_NE(edit, nullptr) << id;
          EXPECT_EQ(edit->GetLimitText(), max) << id;
        }
        p.MoveSlider(1273, 40);
        EXPECT_TRUE(TestDriver::PumpUntil([&] { return p.Text(1014) == "60"; }));
        p.Type(1289, "OTHER");
        p.Press(IDOK);
        ASSERT_EQ(boxes.Records().size(), 1u);
        EXPECT_EQ(boxes.Records()[0].text, "Save OK!.....Exit?");
        EXPECT_EQ(boxes.Records()[0].caption, "Info");
      },
      &after);
  EXPECT_EQ(after.LUN0.str(), "40");
  // The edit showed 60, but the record keeps Layout's "0": of the slider's two shares only LUN 0's
  // was stored before the question.
  EXPECT_EQ(after.LUN1.str(), "0");
  EXPECT_EQ(after.LABEL2.str(), "DATA");
}

// In drive series mode Multi-Partition needs the drive the dialog found and a matched flash part.
TEST_F(Partition13Test, Dialog188RefusedWithoutADriveOrAMatchedPart) {
  e13::g_ToolSettings13.OPALIX_SERIES = 1;
  struct Case {
    bool drive;
    int entry;
    const char* message;
  } cases[] = {
      {false, 0,
       "Invalid Device Selection!!\nPlease leave the advance mode and let program rescan device again\n to get "
       "correct device info!!"},
      {true, -1, "Flash ID not match!!\nPlease Select a match Flash in Flash Selection first!!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Removes the drive of an earlier case, since ports_ lives for the whole test.
    ports_.ResetAll();
    if (c.drive) Drive(16000);
    // Set after Drive, which would put the entry back to 0. In the first case the entry is 0, so
    // only the missing drive can cause the refusal.
    ports_[kPort].nMatchedEntryIndex = c.entry;
    MessageBoxScript boxes;
    bool opened = false;
    WithDialog(188, nullptr, [&](TestDriver&) { opened = true; });
    EXPECT_FALSE(opened);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Records()[0].text, c.message);
  }
}

}  // namespace
