// Get Info of produced drives through the page, against texts worked out from the world: the
// flash and unique ids, the chosen part's geometry, the code block, the USB parameter block, the
// volume and the system blocks; and the logical-to-physical look-up of the controller's window.
#include <gtest/gtest.h>

#include "flashprobe/res/resource.h"
#include "flashprobe/tests/support/bench.h"
#include "flashprobe/usb_scan.h"
#include "platform/ui/file_dialog.h"

namespace fptest {
namespace {

using qvtest::DriveJson;
using qvtest::HubJson;
using qvtest::kRootHub;
using qvtest::Ports;

constexpr const char* kHubA = "USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&1";
constexpr const char* kSerial = "QVFP31851109000000000001";

json UniqueId(int first) {
  json id = json::array();
  for (int k = 0; k < 16; ++k) id.push_back(first + k);
  return id;
}

// Two QV29F4G08SLA parts (ids in slots 0 and 2) on a produced 0x31851109; part 2 answers its
// unique-ID page to the ED read only.
json ProducedDrive(json extra = json::object()) {
  json d = {{"flashCount", 2},
            {"produced", true},
            {"uniqueIds", json::array({UniqueId(0x10), UniqueId(0x20)})},
            {"uniqueIdEdOnly", 2}};
  for (auto& [k, v] : extra.items()) d[k] = v;
  return DriveJson(kSerial, "0x31851109", d);
}

std::string UniqueLine(int n, int first) {
  std::string line = "Unique Flash ID " + std::to_string(n) + ":";
  char b[16];
  for (int k = 0; k < 16; ++k) {
    std::snprintf(b, sizeof b, " 0x%02X", static_cast<unsigned>(first < 0 ? 0 : (first + k) & 0xFF));
    line += b;
  }
  return line + "//\r\n";
}

class DeviceInfo : public Bench {};

TEST_F(DeviceInfo, GoldenTextOfAProducedDrive) {
  // QV29F4G08SLA: 4096 blocks a chip of 64 pages of 4 sectors. The status window gives block
  // code 15 x 256 + 256 = 4096 and exponents 0, 0, 0, 2, 6: 4 sectors a page, 64 pages a block,
  // 4096 x 2 = 8192 blocks (no second channel: ids 2, 4, 6 are empty): 1024 MB.
  // The format keeps blocks 0-3 (record, parameter block, firmware 2 and 3); the firmware's tables
  // follow: the record's copy in 4, S-Block3 in 5, S-Block4 in 6 naming S-Block7 = 7.
  // Capacity: 8192 blocks less four defect-table blocks, four system blocks and a reserve of
  // ceil(8192 x 24 / 1000) = 197: 7987 blocks x 256 = 2044672 sectors; the FAT32 partition from
  // 63 holds 2044609 sectors: (2044609 - 32 reserved - 0 x 2 - 32) x 512 / 2^20 = 998 MB.
  const std::string head =
      "Flash Part No.: QV29F4G08SLA//\r\n"
      "Total Flash Size: 1024 MB//\r\n"
      "Number of Flash: 2//\r\n"
      "Flash ID 1: 0xEC 0xDC 0x10 0x95 0x54//\r\n"
      "Flash ID 2: 0x00 0x00 0x00 0x00 0x00//\r\n"
      "Flash ID 3: 0xEC 0xDC 0x10 0x95 0x54//\r\n"
      "Flash ID 4: 0x00 0x00 0x00 0x00 0x00//\r\n"
      "Flash ID 5: 0x00 0x00 0x00 0x00 0x00//\r\n"
      "Flash ID 6: 0x00 0x00 0x00 0x00 0x00//\r\n"
      "Flash ID 7: 0x00 0x00 0x00 0x00 0x00//\r\n"
      "Flash ID 8: 0x00 0x00 0x00 0x00 0x00//\r\n" +
      UniqueLine(1, 0x10) + UniqueLine(2, 0x20) + UniqueLine(3, -1) + UniqueLine(4, -1) + UniqueLine(5, -1) +
      UniqueLine(6, -1) + UniqueLine(7, -1) + UniqueLine(8, -1) +
      "CodeBank: C080115A_F080115A//\r\n"
      "CodeSwap: A5 5A//\r\n"
      "MRX Version: MRX 2.0.1//\r\n"
      "VID & PID: 2C 5A &  7D 3B//\r\n"
      "Vendor Name: QELVORA//\r\n"
      "Product Name: USB DISK//\r\n"
      "Serial Number: QVFP31851109000000000001//\r\n"
      "Real Density: 998 MB//\r\n"
      "Error Code: 0//\r\n"
      "S-Block1 Address(0) ECC Pass\r\n"
      "S-Block2 Address(4) ECC Pass\r\n";
  struct Case {
    const char* what;
    json extra;
    std::string tail;
  } cases[] = {
      {"S-Block3 read with an ECC error (sector 5 x 256)",
       {{"faults", {{"flips", json::array({{{"where", "flash"}, {"address", 1280}, {"byte", 17}, {"bit", 3}}})}}}},
       "S-Block3 Address(5) ECC Error\r\n"
       "S-Block4 Address(6) ECC Pass\r\n"
       "S-Block5 Address(2) ECC Pass\r\n"
       "S-Block6 Address(3) ECC Pass\r\n"
       "Can not find S-Block7\r\n"},
      {"clean system blocks", json::object(),
       "S-Block3 Address(5) ECC Pass\r\n"
       "S-Block4 Address(6) ECC Pass\r\n"
       "S-Block5 Address(2) ECC Pass\r\n"
       "S-Block6 Address(3) ECC Pass\r\n"
       "S-Block7 Address(7) ECC Pass\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(scope.stateDir() + "/world");
    if (dlg && dlg->m_hWnd) dlg->DestroyWindow();
    flashprobe::ResetScanState();
    std::memset(g_lastLoadedFlashId, 0, sizeof g_lastLoadedFlashId);  // a new page loads its lists again
    json extra = c.extra;
    extra["trace"] = true;
    Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)), HubJson(kHubA, 0, 1, Ports(4, {{1, ProducedDrive(extra)}}))}));
    Open("[OTHERS]\r\nFANormal=0\r\nUNIQUEID=1\r\n");
    ASSERT_TRUE(ui->Press(IDC_RESCAN));
    Select(1);
    ASSERT_EQ(offered, std::vector<std::string>{"QV29F4G08SLA"});
    DriveAt(1, 1)->ClearTrace();
    platform::ui::MessageBoxScript boxes;
    ASSERT_TRUE(ui->Press(IDC_GET_INFO));
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_EQ(Info(), head + c.tail);
    EXPECT_EQ(ui->Text(IDC_GET_INFO), "Get Info*");
    EXPECT_EQ(ui->Text(IDC_BLOCK_GROUP), "Block(0~8191)");
    EXPECT_EQ(ui->Text(IDC_PAGE_GROUP), "Page(0~63)");
    EXPECT_EQ(ui->Text(IDC_PARTITION_GROUP), "Partition(0~3)");
    EXPECT_EQ(ui->Text(IDC_LBA_GROUP), "LBA(0~2044671)");
    EXPECT_TRUE(ui->Enabled(IDC_SAVE_INFO));
    // One retry, for part 2 only: set-ups 30 (part 1), 30 then ED (part 2).
    int edSetUps = 0;
    for (const auto& e : DriveAt(1, 1)->trace())
      if (!e.cdb.empty() && e.cdb[0] == 0xC1 && (e.cdb[2] << 8 | e.cdb[3]) == 0x70F5 && e.cdb[4] == 0xED) ++edSetUps;
    EXPECT_EQ(edSetUps, 1);
  }
}

TEST_F(DeviceInfo, GoldenTextOfAProduced3417Drive) {
  // QV29G16G08MLA: 4096 blocks of 128 pages of 8 sectors (4096-byte pages: window byte 14 bit 6
  // set, no page-geometry shift): 4096 blocks, 2048 MB. Capacity 4096 - 2 - 4 - ceil(98.304) =
  // 3991 blocks x 1024 = 4086784 sectors; partition 4086721 sectors from 63:
  // (4086721 - 32 - 32) x 512 / 2^20 = 1995 MB, shown as 1995 / 1024 = 1.948 GB. Layout C: the
  // product name from byte 43, the serial from byte 18; the system blocks' numbers at 218, 222,
  // 186 and 202 of the record, whose tag is at 227.
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)),
                    HubJson(kHubA, 0, 1,
                            Ports(4, {{2, DriveJson("QVFP34170100000000000002", "0x34170100",
                                                    {{"flashPart", "QV29G16G08MLA"}, {"produced", true}})}}))}));
  Open();
  ASSERT_TRUE(ui->Press(IDC_RESCAN));
  Select(2);
  ASSERT_EQ(offered, std::vector<std::string>{"QV29G16G08MLA"});
  platform::ui::MessageBoxScript boxes;
  ASSERT_TRUE(ui->Press(IDC_GET_INFO));
  EXPECT_EQ(boxes.Count(), 0u);
  EXPECT_EQ(Info(),
            "Flash Part No.: QV29G16G08MLA//\r\n"
            "Total Flash Size: 2048 MB//\r\n"
            "Number of Flash: 1//\r\n"
            "Flash ID 1: 0xEC 0xD5 0x14 0xB6 0x74//\r\n"
            "Flash ID 2: 0x00 0x00 0x00 0x00 0x00//\r\n"
            "Flash ID 3: 0x00 0x00 0x00 0x00 0x00//\r\n"
            "Flash ID 4: 0x00 0x00 0x00 0x00 0x00//\r\n"
            "Flash ID 5: 0x00 0x00 0x00 0x00 0x00//\r\n"
            "Flash ID 6: 0x00 0x00 0x00 0x00 0x00//\r\n"
            "Flash ID 7: 0x00 0x00 0x00 0x00 0x00//\r\n"
            "Flash ID 8: 0x00 0x00 0x00 0x00 0x00//\r\n"
            "CodeBank: C080220A_F080220A//\r\n"
            "CodeSwap: A5 5A//\r\n"
            "MRX Version: MRX 2.0.1//\r\n"
            "VID & PID: 2C 5A &  7D 3B//\r\n"
            "Vendor Name: QELVORA//\r\n"
            "Product Name: USB DISK//\r\n"
            "Serial Number: QVFP34170100000000000002//\r\n"
            "Real Density: 1.948 GB//\r\n"
            "Error Code: 0//\r\n"
            "S-Block1 Address(0) ECC Pass\r\n"
            "S-Block2 Address(4) ECC Pass\r\n"
            "S-Block3 Address(5) ECC Pass\r\n"
            "S-Block4 Address(6) ECC Pass\r\n"
            "S-Block5 Address(2) ECC Pass\r\n"
            "S-Block6 Address(3) ECC Pass\r\n"
            "S-Block7 Address(7) ECC Pass\r\n");
  EXPECT_EQ(ui->Text(IDC_BLOCK_GROUP), "Block(0~4095)");
  EXPECT_EQ(ui->Text(IDC_PAGE_GROUP), "Page(0~127)");
  EXPECT_EQ(ui->Text(IDC_PARTITION_GROUP), "Partition(0~7)");
  EXPECT_EQ(ui->Text(IDC_LBA_GROUP), "LBA(0~4086783)");
}

TEST_F(DeviceInfo, SaveLoadCompareOfOneDriveGivesYesRows) {
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)), HubJson(kHubA, 0, 1, Ports(4, {{1, ProducedDrive()}}))}));
  Open();
  ASSERT_TRUE(ui->Press(IDC_RESCAN));
  Select(1);
  ASSERT_TRUE(ui->Press(IDC_GET_INFO));
  const std::string path = (work / "drive1.txt").string();
  platform::ui::SetFileDialogHandler([path](const platform::ui::FileDialogRequest&, std::string& out) {
    out = path;
    return true;
  });
  const bool saved = ui->Press(IDC_SAVE_AS);
  const bool loaded = ui->Press(IDC_LOAD_INFO);
  platform::ui::SetFileDialogHandler(nullptr);
  ASSERT_TRUE(saved);
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(ui->Enabled(IDC_COMPARE));
  ASSERT_TRUE(ui->Press(IDC_COMPARE));
  const std::string table = Info();
  const char* items[] = {"Flash Part No.", "Total Flash Size", "Number of Flash", "Flash ID 1", "Flash ID 2",
                         "Flash ID 3", "Flash ID 4", "Flash ID 5", "Flash ID 6", "Flash ID 7", "Flash ID 8",
                         "CodeBank", "CodeSwap", "MRX Version", "VID & PID", "Vendor Name", "Product Name",
                         "Serial Number", "Real Density", "Error Code"};
  int rows = 0;
  for (const char* item : items) {
    SCOPED_TRACE(item);
    const std::size_t at = table.find(std::string("\r\n") + item + ":");
    ASSERT_NE(at, std::string::npos) << table;
    const std::size_t end = table.find("\r\n", at + 2);
    const std::string row = table.substr(at + 2, end - at - 2);
    EXPECT_EQ(row.substr(row.size() - 4), "\tYES") << row;
    ++rows;
  }
  EXPECT_EQ(rows, 20);
  EXPECT_NE(table.find("CodeBank:\t\tC080115A_F080115A"), std::string::npos) << table;
}

TEST_F(DeviceInfo, LogicalToPhysicalShowsTheWindowsBlock) {
  Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)), HubJson(kHubA, 0, 1, Ports(4, {{1, ProducedDrive()}}))}));
  Open();
  ASSERT_TRUE(ui->Press(IDC_RESCAN));
  Select(1);
  ASSERT_TRUE(ui->Press(IDC_GET_INFO));
  ASSERT_TRUE(ui->Visible(IDC_LOGICAL_TO_PHYSICAL));
  ASSERT_TRUE(ui->Press(IDC_LOGICAL_ADDRESS));
  // 256 sectors a block, 4 a page: LBA 4660 x 256 + 5 x 4 lies in block 4660 (window bytes
  // 145-147 = 00 12 34), page 5, sector 0; sector 0 keeps block and sector in the mapping.
  struct Case {
    const char* lba;
    int block, page, sector;
  } cases[] = {
      {"1192980", 4660, 5, 0},
      {"0x123400", 4660, 0, 0},
      {"0", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lba);
    ui->Type(IDC_LBA, c.lba);
    ASSERT_TRUE(ui->Press(IDC_LOGICAL_TO_PHYSICAL));
    EXPECT_EQ(ui->Text(IDC_BLOCK), std::to_string(c.block));
    EXPECT_EQ(ui->Text(IDC_PAGE), std::to_string(c.page));
    EXPECT_EQ(ui->Text(IDC_PARTITION), std::to_string(c.sector));
    EXPECT_EQ(ui->Text(IDC_PHYS_BLOCK), std::to_string(c.block));
    EXPECT_EQ(ui->Text(IDC_PHYS_PAGE), std::to_string(c.page));
    EXPECT_EQ(ui->Text(IDC_PHYS_PARTITION), std::to_string(c.sector));
  }
}

}  // namespace
}  // namespace fptest
