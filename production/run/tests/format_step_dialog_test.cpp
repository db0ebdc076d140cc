// The format step on the running main dialog: "Erase Good Manually" leaves the drive alone.
#include <gtest/gtest.h>

#include "testing/production/run/scan_fixture.h"

namespace {

using namespace scantest;

TEST_F(ScanTest, FormatStepDoesNothingWhileEraseGoodManuallyIsChecked) {
  Load(json::array());
  Run([&](TestProductionToolDlg& dlg, TestDriver&) {
    PORT_RECORD& r = dlg.m_ports[3];
    r.nFormatResult = 7;
    r.nErrorCode = 0;
    r.dwChipId = 0x12345678;
    r.dwSectorCount = 1000000;
    DEVICE_TOOL tool;
    dlg.CheckDlgButton(IDC_ERASE_GOOD_MANUALLY, BST_CHECKED);
    EXPECT_EQ(dlg.FormatPortDisk(3, tool), 1);
    EXPECT_EQ(r.nFormatResult, 7);
    EXPECT_EQ(r.nErrorCode, 0);
    // Unchecked, the step runs: the port has no drive, so its one volume fails.
    dlg.CheckDlgButton(IDC_ERASE_GOOD_MANUALLY, BST_UNCHECKED);
    EXPECT_EQ(dlg.FormatPortDisk(3, tool), 2);
    EXPECT_EQ(r.nErrorCode, 41);
  });
}

// The pre-copy step, too, leaves the drive alone while the radio is checked.
TEST_F(ScanTest, PreCopyStepDoesNothingWhileEraseGoodManuallyIsChecked) {
  Load(json::array());
  Run([&](TestProductionToolDlg& dlg, TestDriver&) {
    PORT_RECORD& r = dlg.m_ports[3];
    r.nPreCopyResult = 7;
    r.nErrorCode = 0;
    dlg.m_config.PRECOPY = "1";
    dlg.CheckDlgButton(IDC_ERASE_GOOD_MANUALLY, BST_CHECKED);
    EXPECT_EQ(dlg.RunPreCopy(3, DEVICE_TOOL()), 1);
    EXPECT_EQ(r.nPreCopyResult, 7);
    EXPECT_EQ(r.nErrorCode, 0);
  });
}

}  // namespace
