// Dialog 162, the site information view: the titles on each OK press, and the site row read from
// the emulated drive on port 1 through its geometry block and one sector.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/snapshot.h"
#include "platform/ui/test_driver.h"
#include "testing/production/device/emulated_port.h"
#include "production/settings/isp_verify_dlg.h"

namespace {

using platform::ui::TestDriver;

// Runs the view on a port table, then checks the rows it lists and the commands the emulated drive
// received. WriteLba seeds a sector with a SCSI write of its own, and Traced picks the recorded
// commands by their first byte. The trace has to be cleared after the seeding, so that what is
// counted belongs to the view. These titles are the first-column texts that each OK press adds.
const std::vector<std::string> kTitles = {"MID",    "OID",     "Pro.Name", "SN",         "HW Ver",
                                          "FW Ver", "LLF Ver", "CS Ver",   "IC Ver",     "CTL No.",
                                          "FLH No.", "No. of FLH", "Bus Ch.", "Card Size"};

class IspVerifyTest : public qvtest::EmulatedPort {
 protected:
  void SetUp() override {
    platform::ui::EnsureApplication();
    platform::ui::RegisterDialogTemplate(IspVerifyDialogTemplate());
  }
  // Runs dialog 162 on `table`; body drives it.
  void Show(PORT_TABLE& table, const std::function<void(TestDriver&, CListCtrl&)>& body) {
    QV3185_ISP_VERIFY view(nullptr, table);
    platform::ui::WhenDialogShown(IDD_ISP_VERIFY, [&](CWnd* shown) {
      TestDriver d(shown);
      body(d, *static_cast<CListCtrl*>(d.Control(1251)));
      // OK leaves this dialog open, so a body that does not press Cancel relies on this to let
      // DoModal return.
      if (view.IsModalRunning()) view.EndDialog(IDCANCEL);
    });
    view.DoModal();
  }
  // Writes one sector of the drive's LBA space through the emulator's own command path.
  void WriteLba(std::uint32_t lba, const std::vector<std::uint8_t>& bytes) {
    // `bytes` may hold at most 512 values; the rest of the sector stays zero.
    std::vector<std::uint8_t> sector(512, 0);
    std::copy(bytes.begin(), bytes.end(), sector.begin());
    // A SCSI WRITE(10): the address goes high byte first into bytes 2 to 5, and bytes 7 and 8 ask
    // for one sector.
    const std::uint8_t cdb[10] = {0x2A, 0, std::uint8_t(lba >> 24), std::uint8_t(lba >> 16),
                                  std::uint8_t(lba >> 8), std::uint8_t(lba), 0, 0, 1, 0};
    qv::ScsiRequest r;
    r.cdb = cdb;
    r.direction = qv::ScsiDirection::Out;
    r.data = sector;
    ASSERT_EQ(drive().Execute(r).status, 0);
  }
};

TEST_F(IspVerifyTest, WithoutADriveEachOkListsOnlyTheTitles) {
  PORT_TABLE table;
  Show(table, [](TestDriver& d, CListCtrl& list) {
    EXPECT_EQ(list.GetItemCount(), 0);
    d.Press(IDOK);
    EXPECT_EQ(d.Items(1251), kTitles);
    d.Press(IDOK);
    std::vector<std::string> twice = kTitles;
    // The second press appends the titles again instead of replacing the first set.
    twice.insert(twice.begin(), kTitles.begin(), kTitles.end());
    EXPECT_EQ(d.Items(1251), twice);
    EXPECT_TRUE(dynamic_cast<CDialog*>(d.Root())->IsModalRunning());
    d.Press(IDCANCEL);
  });
}

TEST_F(IspVerifyTest, TheSiteRowComesFromTheSectorTheGeometryBlockNames) {
  Make(0x31851109, true);
  // Flash parameters 2^2 sectors, 2 and 1 planes, word mode: 2^2 * 4 * 2 * 1 * 2 = 64 sectors per block.
  record().FlashParamBlock[4] = 2;
  record().FlashParamBlock[19] = 1;
  record().FlashParamBlock[21] = 0;
  record().nWordMode = 1;
  // The block number is stored high byte first. With 1 and 2 in these bytes it would be 258, and
  // the sector 258 * 64 + 2 = 16514.
  const std::uint32_t block = std::uint32_t(drive().Memory(134)) << 8 | drive().Memory(135);
  const std::uint32_t lba = block * 64 + 2;
  // Bytes 2 to 5 are picked to show that "%x" drops leading zeros: 01 and 0A give "1a", not
  // "010a", and AB and 05 give "ab5".
  WriteLba(lba, {0, 0, 0x0A, 0x01, 0x05, 0xAB});
  drive().ClearTrace();
  const std::string picture = ::testing::TempDir() + "dialog_162.png";
  Show(*ports, [&](TestDriver& d, CListCtrl& list) {
    CString caption;
    d.Root()->GetWindowText(caption);
    EXPECT_STREQ(caption, "Dialog");
    d.Press(IDOK);
    std::vector<std::string> rows = kTitles;
    // The site row comes first, above the titles, with "1" in its first column.
    rows.insert(rows.begin(), "1");
    EXPECT_EQ(d.Items(1251), rows);
    EXPECT_EQ(list.GetItemText(0, 1).str(), "1a");   // "%x%x" of bytes 3 and 2
    EXPECT_EQ(list.GetItemText(0, 2).str(), "ab5");  // and of bytes 5 and 4
    EXPECT_EQ(list.GetColumnWidth(16), 90);
    EXPECT_TRUE(platform::ui::SaveSnapshot(d.Root(), picture));
  });
  const auto geometry = Traced(0xC0);
  ASSERT_EQ(geometry.size(), 1u);
  // Shifts bind tighter than |, so the high byte is in place before the low one is merged in.
  EXPECT_EQ(geometry[0].cdb[2] << 8 | geometry[0].cdb[3], 0);
  const auto reads = Traced(0x28);
  // Exactly one READ(10) is allowed, so the view must compute the address without probing other
  // sectors.
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(std::uint32_t(reads[0].cdb[2]) << 24 | reads[0].cdb[3] << 16 | reads[0].cdb[4] << 8 | reads[0].cdb[5],
            lba);
  EXPECT_EQ(reads[0].cdb[7] << 8 | reads[0].cdb[8], 1);
  // The handle stays open after the view.
  EXPECT_NE(record().hDevice, INVALID_HANDLE_VALUE);
  std::printf("snapshot: %s\n", picture.c_str());
}

TEST_F(IspVerifyTest, InfoSectorReadSendsItsIndex) {
  Make(0x31851109, false);
  drive().ClearTrace();
  // The view is never shown: the two read methods are called directly and need no window.
  QV3185_ISP_VERIFY view(nullptr, *ports);
  BYTE buffer[512];
  EXPECT_TRUE(view.ReadInfoSector(1, 3, buffer));
  const auto reads = Traced(0xD4);
  ASSERT_EQ(reads.size(), 1u);
  // The second argument, 3, travels in byte 5 of the command.
  EXPECT_EQ(reads[0].cdb[5], 3);
  // With a table that has no drive behind it, both reads must report failure.
  PORT_TABLE empty;
  QV3185_ISP_VERIFY none(nullptr, empty);
  EXPECT_FALSE(none.ReadInfoSector(1, 3, buffer));
  EXPECT_FALSE(none.ReadSiteInfo(1, buffer));
}

}  // namespace
