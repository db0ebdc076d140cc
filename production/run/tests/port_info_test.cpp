// The port tiles' lamps in the running main window: a click shows the description of the port's
// result and picks the port in the scan list; a double-click opens the "Info" window with what the
// drive on that port tells about itself.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "production/run/info_dlg.h"
#include "testing/drive_fixture/prepared_drive.h"
#include "testing/production/run/scan_fixture.h"

namespace {

using namespace scantest;
using prepared::ParamFields;
using prepared::Volume;

// What the "Info" window showed.
struct Shown {
  std::atomic<bool> done{false};
  std::string caption, text;
  bool textFillsWindow = false;
};

void CaptureInfoWindow(Shown& shown, const std::string& png = {}) {
  platform::ui::WhenDialogShown(IDD_INFO, [&shown, png](CWnd* dialog) {
    TestDriver d(dialog);
    CString caption;
    dialog->GetWindowText(caption);
    shown.caption = caption.str();
    shown.text = d.Text(IDC_INFO_TEXT);
    CRect client;
    dialog->GetClientRect(&client);
    const CRect edit = d.Geometry(IDC_INFO_TEXT);
    shown.textFillsWindow = edit.Width() >= client.Width() - 2 && edit.Height() >= client.Height() - 2 &&
                            !d.Visible(IDOK) && !d.Visible(IDCANCEL);
    if (!png.empty()) d.Grab(png);
    static_cast<CDialog*>(dialog)->EndDialog(IDOK);
    shown.done = true;
  });
}

std::string SnapshotPath(const char* name) {
  const char* dir = std::getenv("QV_SNAPSHOT_DIR");
  return dir ? std::string(dir) + "/" + name : std::string();
}

class PortInfoTest : public ScanTest {};

TEST_F(PortInfoTest, DoubleClickOnALampShowsTheInformationOfThePreparedDrive) {
  const std::string serial1 = "QV3185B00000000000000007", serial3 = "QV3185B00000000000000009";
  // The record page the low-level format leaves at the start of the firmware: configuration name,
  // production time (Thu Dec 27 16:05:13 2007 UTC), part name, tool version, code-bank version and
  // two bytes of the code-swap image.
  const auto stamp = [](std::vector<std::uint8_t>& image) {
    std::memset(image.data() + 368, 0, 142);
    prepared::PutText(image, 368, "QV4764_SLC_4G");
    qv::PutLe32(&image[400], 1198771513u);
    prepared::PutText(image, 416, "QV29F4G08SLA");
    prepared::PutText(image, 448, "MRX 2.0.1");
    prepared::PutText(image, 480, "C070213A_F070213A");
    image[510] = 0xA5, image[511] = 0x5A;
  };
  // No production time, a configuration name of 0xFF bytes and no tool version.
  const auto bareStamp = [](std::vector<std::uint8_t>& image) {
    std::memset(image.data() + 368, 0, 142);
    std::memset(image.data() + 368, 0xFF, 16);
    qv::PutLe32(&image[400], 0xFFFFFFFFu);
    prepared::PutText(image, 416, "QV29F4G08SLA");
    prepared::PutText(image, 480, "C070213A_F070213A");
    image[510] = 0x01, image[511] = 0x02;
  };
  // FAT16, 4 reserved sectors and two FATs of 250: 400 MB of data area. FAT32 whose 16-bit FAT
  // size is 0: 1024 MB.
  Volume fat16{false, 63, 400 * 2048 + 536 + 1000, 4, 250, 0};
  Volume fat32{true, 2048, 1024 * 2048 + 64, 32, 0, 2000};
  ASSERT_NO_FATAL_FAILURE(
      prepared::PrepareDrive(scoped_.stateDir(), "p1", 0x31851109, 1, {serial1, 25, 3}, fat16, kPart, stamp));
  ASSERT_NO_FATAL_FAILURE(
      prepared::PrepareDrive(scoped_.stateDir(), "p3", 0x31851109, 4, {serial3, 0, 0}, fat32, kPart, bareStamp));
  // The machine's local time is 8 hours ahead of UTC.
  scoped_.machine().clock().SetUtcOffsetMinutes(480);
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1,
                        {{1, Drive("S-p1", "0x31851109", {{"id", "p1"}, {"flashCount", 1}})},
                         {3, Drive("S-p3", "0x31851109", {{"id", "p3"}, {"flashCount", 4}})}})}));

  // Controller 0x31851109 under a QV4764 configuration; the part of the world's drives (512 MB a
  // chip, 2K pages, single-level cells); the chips' ids in slots 1, 3, 5, 7 as the drive answers.
  const auto head = [](int chips) {
    std::string text = "Controller Version: QV4764AB\r\n"
                       "Flash Part No,: QV29F4G08SLA\r\n"
                       "Total Flash Size: " +
                       std::to_string(512 * chips) + " MB\r\n2K SLC\r\n";
    for (int slot = 1; slot <= 8; ++slot) {
      const bool chip = slot % 2 == 1 && (slot + 1) / 2 <= chips;
      text += "Flash ID " + std::to_string(slot) +
              (chip ? ": 0xEC 0xDC 0x10 0x95 0x54\r\n" : ": 0x00 0x00 0x00 0x00 0x00\r\n");
    }
    return text + "Part name: QV29F4G08SLA\r\nCodeBank: C070213A_F070213A\r\n";
  };
  // The parameter block (layout B).
  const auto block = [](const std::string& serial) {
    return "VID: 2C 5A\r\n"
           "PID: 7D 3B\r\n"
           "Vendor Name: ACME\r\n"
           "Product Name: Flash Disk\r\n"
           "Revision: 1.00\r\n"
           "Serial Number: " +
           serial +
           "\r\n"
           "Max Current: 500 mA\r\n";
  };
  const struct {
    int port;
    std::string text;
  } drives[] = {
      {1, head(1) + "CodeSwap: A5 5A\r\n"
                 "Production date and time: Fri Dec 28 00:05:13 2007\n\r\n"
                 "Config Name: QV4764_SLC_4G\r\n"
                 "MRX Version: MRX 2.0.1\r\n" +
              block(serial1) + "Real Density: (400 MB)\r\nError Code: 25 3\r\n"},
      {3, head(4) + "CodeSwap: 01 02\r\n" + block(serial3) + "Real Density: (1.000 GB)\r\nError Code: 0 0\r\n"},
  };

  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] {
      return Field(d, 1).find(serial1) != std::string::npos && Field(d, 3).find(serial3) != std::string::npos;
    })) << Field(d, 1) << "|" << Field(d, 3);

    // A scan pass holding the ports past the window's 3000 ms wait would empty it, and on a loaded
    // machine a pass can take that long: the scan rests while the windows open.
    ASSERT_TRUE(dlg.PauseScanThread());
    // A lamp of a port without a drive opens nothing: the first window the test sees is port 1's.
    Shown windows[std::size(drives)];
    CaptureInfoWindow(windows[0], SnapshotPath("info_153.png"));
    ASSERT_TRUE(d.DoubleClick(kPortTileIds[2].lamp));
    ASSERT_TRUE(WaitFor([&] { return dlg.m_infoThreads.load() == 0; }));
    EXPECT_FALSE(windows[0].done);

    for (std::size_t i = 0; i < std::size(drives); ++i) {
      SCOPED_TRACE(drives[i].port);
      if (i > 0) CaptureInfoWindow(windows[i]);
      ASSERT_TRUE(d.DoubleClick(kPortTileIds[drives[i].port].lamp));
      ASSERT_TRUE(WaitFor([&] { return windows[i].done.load(); }));
      EXPECT_EQ(windows[i].caption, "Info");
      EXPECT_EQ(windows[i].text, drives[i].text);
      EXPECT_TRUE(windows[i].textFillsWindow);
      ASSERT_TRUE(WaitFor([&] { return dlg.m_infoThreads.load() == 0; }));
    }

    // While a run (or a scan pass) holds the ports the window comes up empty once the wait is over.
    scoped_.machine().clock().SetSpeed(20);
    Shown busy;
    CaptureInfoWindow(busy);
    {
      CSingleLock run(&dlg.m_runLock);
      dlg.LockRunLock(run);
      ASSERT_TRUE(d.DoubleClick(kPortTileIds[1].lamp));
      ASSERT_TRUE(WaitFor([&] { return busy.done.load(); }));
      EXPECT_EQ(busy.text, "");
    }
    ASSERT_TRUE(WaitFor([&] { return dlg.m_infoThreads.load() == 0; }));
    dlg.ResumeScanThread();
  });
}

TEST_F(PortInfoTest, AClickSelectsTheDescriptionOfThePortsResultAndThePortInTheScanList) {
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1,
                        {{2, Drive("S2", "0x31851109")}, {4, Drive("S4", "0x31851109")}, {5, Drive("S5", "0x31851109")}})}));
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 2, kFreshText) && Shows(d, 4, kFreshText) && Shows(d, 5, kFreshText); }));
    const int errorsBefore = d.CurSel(IDC_ERROR_CODES);
    const int portsBefore = d.CurSel(IDC_SCAN_SUMMARY);

    // No drive on port 1: nothing changes.
    ASSERT_TRUE(d.Press(kPortTileIds[1].lamp));
    EXPECT_EQ(d.CurSel(IDC_ERROR_CODES), errorsBefore);
    EXPECT_EQ(d.CurSel(IDC_SCAN_SUMMARY), portsBefore);

    // Port 5, the third port with a drive, failed the read/write test with a read error.
    {
      CSingleLock run(&dlg.m_runLock);
      dlg.LockRunLock(run);
      dlg.m_ports[5].nErrorCode = 25;
      dlg.m_ports[5].nSecondaryCode = 3;
    }
    ASSERT_TRUE(d.Press(kPortTileIds[5].lamp));
    // ErrorCodes-English.txt: "25 READ_WRITE_TEST_ERROR..." and its third sub-line "3 read failed".
    const auto lines = d.Items(IDC_ERROR_CODES);
    const int selected = d.CurSel(IDC_ERROR_CODES);
    ASSERT_GE(selected, 3);
    ASSERT_LT(selected, static_cast<int>(lines.size()));
    EXPECT_NE(lines[selected].find("3 read failed"), std::string::npos) << lines[selected];
    EXPECT_EQ(lines[selected - 3].rfind("25 READ_WRITE_TEST_ERROR", 0), 0u) << lines[selected - 3];
    EXPECT_EQ(d.CurSel(IDC_SCAN_SUMMARY), 3);
  });
}

}  // namespace
