// The production log's file name and the step-result lines, written by hand from the log's line
// texts and read back from the file the tool leaves in the log folder.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/win/sync_classes.h"
#include "production/run/app_globals.h"
#include "production/run/tests/support/line_pass.h"
#include "testing/production/run/scan_fixture.h"

namespace {

using namespace scantest;
using nlohmann::json;
using platform::ui::TestDriver;

// Sixteen workers take the one log-line lock as the step-start lines do, each through its own
// CSingleLock: one holder at a time, and no one waits out the 6 s after which a line goes anyway.
TEST(LogLineLockTest, SixteenWorkersHoldItOneAtATime) {
  constexpr int kThreads = 16, kRounds = 300;
  std::atomic<int> inside{0}, most{0}, timedOut{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        CSingleLock lock(&LogLineLock(), FALSE);
        if (!lock.Lock(6000)) {
          ++timedOut;
          continue;
        }
        const int now = ++inside;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::yield();
        --inside;
        lock.Unlock();
      }
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(timedOut.load(), 0);
}

class LogLinesTest : public ScanTest {
 protected:
  // The dialog with its log file made at the given local time (UTC seconds; the offset is 0), the
  // clock held there.
  void WithLogAt(std::int64_t utcSeconds, const std::function<void(TestProductionToolDlg&)>& body) {
    Load(json::array({Hub(kHubA, 1, {})}));
    fs::create_directories(folder_->host() / "log");
    Run([&](TestProductionToolDlg& dlg, TestDriver&) {
      scoped_.machine().clock().SetWallStart(utcSeconds * 1000, true);
      std::snprintf(dlg.m_config.workingDirectory, sizeof dlg.m_config.workingDirectory, "%s",
                    folder_->windows().c_str());
      dlg.MakeLogFileName();
      // The scan clears the records of empty ports; the bodies fill records by hand.
      dlg.EndScanThread();
      body(dlg);
    });
  }

  // The lines of the current log file, each as written (the line break taken off).
  std::vector<std::string> Lines(const TestProductionToolDlg& dlg) {
    std::vector<std::string> lines;
    std::istringstream in(ReadHost(folder_->host() / "log" / dlg.LogFileName()));
    for (std::string line; std::getline(in, line);) {
      EXPECT_FALSE(line.empty() || line.back() != '\r') << "a line ends with CR LF: " << line;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }
};

TEST_F(LogLinesTest, TheFileIsNamedByItsStartDateAndTimeAndEveryLineCarriesTheTimeOfDay) {
  struct Case {
    std::int64_t utc;
    const char* name;
    const char* time;
  };
  const Case cases[] = {
      {1204726029, "2008-03-05(Time 14-07-09).LOG", "14:07:09"},  // 5 March 2008, 14:07:09
      {1574931901, "2019-11-28(Time 09-05-01).LOG", "09:05:01"},  // 28 November 2019, 09:05:01
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WithLogAt(c.utc, [&](TestProductionToolDlg& dlg) {
      EXPECT_EQ(dlg.LogFileName(), c.name);
      EXPECT_TRUE(dlg.OpenPortLog("PORT 12 LLF STRAT"));
      EXPECT_TRUE(fs::exists(folder_->host() / "log" / c.name));
      EXPECT_EQ(Lines(dlg), std::vector<std::string>{std::string(c.time) + "         PORT 12 LLF STRAT"});
    });
  }
}

TEST_F(LogLinesTest, EraseGoodAndFlashCheckLinesNameTheirStatus) {
  struct Case {
    int status;
    const char* eraseGood;
    const char* flashCheck;
  };
  const Case cases[] = {
      {-3, "NA:    Don't run \"Erase all good blocks\" ", ""},
      {-2, "NA:    Don't run \"Erase all good blocks\" because error raised in prior step", ""},
      {-1, "NA:    Don't run \"Erase all good blocks\" because user stop it", "Error: open usb fail"},
      {0, "Pass:  To run \"Erase all good blocks\" OK", "Pass:  Skip to run flash read/write check"},
      {1, "Error: To run \"Erase all good blocks\" fail", "Pass:  To run flash read/write ok"},
      {2, "Error: To run \"Erase all good blocks\" fail", "Pass:  To run flash read/write ok but not finish yet"},
      {3, "Error: To run \"Erase all good blocks\" fail", "Error: To check flash id error"},
      {4, "Error: To run \"Erase all good blocks\" fail", ""},
  };
  WithLogAt(1204726029, [&](TestProductionToolDlg& dlg) {
    std::vector<std::string> expected;
    for (const Case& c : cases) {
      dlg.m_ports[7].nEraseGoodResult = c.status;
      dlg.m_ports[7].nPortState = c.status;
      dlg.WriteEraseGoodResultLine(7);
      dlg.WriteFlashCheckResultLine(7);
      expected.push_back(std::string("14:07:09         <<< USB 7 >>> : ") + c.eraseGood);
      expected.push_back(std::string("14:07:09         <<< USB 7 >>> : ") + c.flashCheck);
    }
    EXPECT_EQ(Lines(dlg), expected);
  });
}

TEST_F(LogLinesTest, StartLinesDescribeThePortsDrive) {
  WithLogAt(1574931901, [&](TestProductionToolDlg& dlg) {
    g_CurrentConfigName = "QV4764_SLC_4G";
    std::snprintf(dlg.m_config.LINE, sizeof dlg.m_config.LINE, "%s", "L3");
    PORT_RECORD& r = dlg.m_ports[16];
    std::snprintf(r.szDevicePath, sizeof r.szDevicePath, "%s", "\\\\?\\usbstor#disk&ven_qv#16");
    std::snprintf(r.szSerialNumber, sizeof r.szSerialNumber, "%s", "0123456789ABCDEF01234567");
    const BYTE ids[] = {0xEC, 0xD3, 0x51, 0x95, 0x0A};
    std::copy(std::begin(ids), std::end(ids), r.FlashIds);
    r.strMatchedPartName = "QV29F4G08SLA";
    r.nFlashCount = 2;
    for (int wordMode : {0, 1}) {
      r.nWordMode = wordMode;
      dlg.WriteStartLines(16);
    }
    std::vector<std::string> expected;
    for (const char* mode : {"BYTE", "WORD"})
      for (const std::string& text : std::vector<std::string>{"Config Name is QV4764_SLC_4G", "Production line is L3", "iCurrentDeviceIndex = 16 ",
                                     "\\\\?\\usbstor#disk&ven_qv#16", "SN==>0123456789ABCDEF01234567",
                                     "Flash ID ==> 0xec-0xd3-0x51-0x95-0x0a", "Selected Part No. ==> QV29F4G08SLA",
                                     "Number of Chips ==> 2", std::string("Flash Configuration ==> ") + mode + " Mode"})
        expected.push_back("09:05:01         <<< USB 16 >>> : " + text);
    EXPECT_EQ(Lines(dlg), expected);
  });
}

}  // namespace
