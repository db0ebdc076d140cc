// The production log on its own, without the window: its file name from the machine's date and
// time, the timed lines read back from the file it leaves in the log folder, a line it cannot write,
// and the step-start lines under the log-line lock.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/machine/machine_select.h"
#include "platform/ui/ui_types.h"
#include "platform/win/sync_classes.h"
#include "production/run/production_log.h"
#include "testing/stepped_clock.h"
#include "testing/temp_folder/temp_folder.h"
#include "testing/wait_until.h"

namespace {

namespace fs = std::filesystem;
using qvtest::WaitUntil;

struct Box {
  std::string text, caption;
  UINT type;
  bool operator==(const Box&) const = default;
};

void PrintTo(const Box& b, std::ostream* os) { *os << '"' << b.text << "\" \"" << b.caption << "\" " << b.type; }

class ProductionLogTest : public ::testing::Test {
 protected:
  ProductionLogTest() {
    std::snprintf(directory_, sizeof directory_, "%s", folder_.windows().c_str());
  }

  // The machine's local time (UTC seconds; the offset is 0), held there.
  void SetTime(std::int64_t utcSeconds) { scoped_.machine().clock().SetWallStart(utcSeconds * 1000, true); }

  fs::path LogFolder() const { return folder_.host() / "log"; }

  // The lines of the current log file, each as written (the line break taken off).
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(folder_.Read("log/" + log_.LogFileName()));
    for (std::string line; std::getline(in, line);) {
      EXPECT_FALSE(line.empty() || line.back() != '\r') << "a line ends without CR LF: " << line;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  std::vector<Box> Boxes() {
    std::lock_guard lock(boxesMutex_);
    return boxes_;
  }

  platform::ScopedMachine scoped_;
  qvtest::TempFolder folder_{::testing::UnitTest::GetInstance()->current_test_info()->name()};
  char directory_[256] = {};
  BYTE outputLog_ = 1;
  CSemaphore lineLock_{1, 1};
  std::mutex boxesMutex_;
  std::vector<Box> boxes_;
  CProductionLog log_{directory_, outputLog_, lineLock_, [this](LPCSTR text, LPCSTR caption, UINT type) {
                        std::lock_guard lock(boxesMutex_);
                        boxes_.push_back({text, caption, type});
                        return IDOK;
                      }};
};

const Box kOpenFail{" open log file fail ", "Info", MB_ICONERROR};

// The name is the date and time it was made; each line carries the time of day it was written.
TEST_F(ProductionLogTest, TheFileIsNamedByItsStartDateAndTimeAndEveryLineCarriesTheTimeOfDay) {
  struct Case {
    std::int64_t utc;
    const char* name;
    const char* time;
  };
  const Case cases[] = {
      {1204726029, "2008-03-05(Time 14-07-09).LOG", "14:07:09"},  // 5 March 2008, 14:07:09
      {1574931901, "2019-11-28(Time 09-05-01).LOG", "09:05:01"},  // 28 November 2019, 09:05:01
      {946684800, "2000-01-01(Time 00-00-00).LOG", "00:00:00"},   // 1 January 2000, midnight
      {4102444799, "2099-12-31(Time 23-59-59).LOG", "23:59:59"},  // 31 December 2099, 23:59:59
  };
  fs::create_directories(LogFolder());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetTime(c.utc);
    log_.MakeLogFileName();
    EXPECT_EQ(log_.LogFileName(), c.name);
    EXPECT_EQ(log_.LogFilePath(), folder_.windows() + "\\log\\" + c.name);
    EXPECT_TRUE(log_.OpenPortLog("PORT 12 LLF STRAT"));
    // A name made again within the same second is the same file; the lines follow each other.
    log_.MakeLogFileName();
    EXPECT_EQ(log_.LogFileName(), c.name);
    EXPECT_TRUE(log_.OpenPortLog("PORT 3 R/W TEST STRAT"));
    EXPECT_EQ(Lines(), (std::vector<std::string>{std::string(c.time) + "         PORT 12 LLF STRAT",
                                                 std::string(c.time) + "         PORT 3 R/W TEST STRAT"}));
  }
  // A line written later in the same file carries its own time, not the name's.
  SetTime(1204726029);
  log_.MakeLogFileName();
  SetTime(1204726029 + 65);
  EXPECT_TRUE(log_.OpenPortLog("Start"));
  EXPECT_EQ(log_.LogFileName(), "2008-03-05(Time 14-07-09).LOG");
  EXPECT_EQ(Lines().back(), "14:08:14         Start");
  EXPECT_TRUE(Boxes().empty());
}

// A lost line is shown once; the log then holds the next run until it takes the line that says
// lines were lost.
TEST_F(ProductionLogTest, ALostLineIsShownOnceAndTheLogSaysSoWhenItWritesAgain) {
  SetTime(1574931901);
  log_.MakeLogFileName();
  const fs::path file = LogFolder() / "2019-11-28(Time 09-05-01).LOG";
  // Nothing lost yet: nothing to say, and no file is made for it.
  EXPECT_TRUE(log_.LogWritesAgain());
  EXPECT_FALSE(fs::exists(LogFolder()));

  // The log folder is missing: the tool never makes it.
  EXPECT_FALSE(log_.OpenPortLog("PORT 2 LLF STRAT"));
  EXPECT_EQ(Boxes(), std::vector<Box>{kOpenFail});
  EXPECT_FALSE(fs::exists(LogFolder()));
  // Still missing: not yet, and the operator is told again.
  EXPECT_FALSE(log_.LogWritesAgain());
  EXPECT_EQ(Boxes(), (std::vector<Box>{kOpenFail, kOpenFail}));

  fs::create_directories(LogFolder());
  EXPECT_TRUE(log_.LogWritesAgain());
  const std::vector<std::string> said{"09:05:01         Lines of this log were lost: the file could not be written"};
  EXPECT_EQ(Lines(), said);
  // Said once: the next look writes nothing more.
  EXPECT_TRUE(log_.LogWritesAgain());
  EXPECT_EQ(Lines(), said);
  EXPECT_EQ(Boxes().size(), 2u);
  EXPECT_TRUE(fs::exists(file));
}

// The step-start lines go to the log only while OUTPUTLOG is on, and leave the lock free.
TEST_F(ProductionLogTest, StepStartLinesAreWrittenOnlyWithOutputLogOn) {
  struct Case {
    BYTE outputLog;
    const char* format;
    int port;
    const char* line;  // null: no line
  };
  const Case cases[] = {
      {0, "PORT %i LLF STRAT", 4, nullptr},
      {0, "PORT %i PreCopy STRAT", 16, nullptr},
      {1, "PORT %i LLF STRAT", 12, "09:05:01         PORT 12 LLF STRAT"},
      {1, "PORT %i R/W TEST STRAT", 1, "09:05:01         PORT 1 R/W TEST STRAT"},
      {0x80, "PORT %i PreCopy STRAT", 16, "09:05:01         PORT 16 PreCopy STRAT"},
  };
  SetTime(1574931901);
  log_.MakeLogFileName();
  fs::create_directories(LogFolder());
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    outputLog_ = c.outputLog;
    log_.LogStepStart(c.format, c.port);
    if (c.line) expected.push_back(c.line);
    // With OUTPUTLOG 0 throughout, no log file is made at all.
    EXPECT_EQ(fs::exists(LogFolder() / log_.LogFileName()), !expected.empty());
    EXPECT_EQ(Lines(), expected);
    CSingleLock probe(&lineLock_, FALSE);
    EXPECT_TRUE(probe.Lock(0));
  }
  EXPECT_TRUE(Boxes().empty());
}

class StepStartLockTest : public ProductionLogTest {
 protected:
  StepStartLockTest() {
    SetTime(1204726029);
    log_.MakeLogFileName();
    fs::create_directories(LogFolder());
  }
  // A line still waiting when a test gave up goes once the lock is free.
  ~StepStartLockTest() override {
    if (holder_.IsLocked()) holder_.Unlock();
    if (worker_.joinable()) worker_.join();
  }

  // Starts a step-start line for port 5 on its own thread while the test holds the log-line lock;
  // the machine time at which the line's wait for the lock ends by itself, once it waits.
  std::optional<std::int64_t> StartLineBehindHeldLock() {
    EXPECT_TRUE(holder_.Lock(0));
    const std::int64_t startMs = clock_.NowMs();
    worker_ = std::thread([this] {
      log_.LogStepStart("PORT %i LLF STRAT", 5);
      done_ = true;
    });
    std::optional<std::int64_t> dueMs;
    EXPECT_TRUE(WaitUntil([&] {
      for (const auto& w : scoped_.machine().clock().Waits())
        if (!w.service && w.signalsSeen && w.dueUs) dueMs = *w.dueUs / 1000;
      return dueMs.has_value() || done_.load();
    }));
    EXPECT_FALSE(done_.load()) << "the line did not wait for the lock";
    // It waits at most 6 s for the lock.
    if (dueMs) {
      EXPECT_EQ(*dueMs - startMs, 6000);
    }
    return dueMs;
  }

  qvtest::SteppedClock clock_{scoped_.machine().clock()};
  CSingleLock holder_{&lineLock_, FALSE};
  std::thread worker_;
  std::atomic<bool> done_{false};
};

// A line started while another thread holds the lock comes after that thread's line.
TEST_F(StepStartLockTest, ALineWaitsForTheThreadThatHoldsTheLock) {
  ASSERT_TRUE(StartLineBehindHeldLock());
  EXPECT_TRUE(log_.OpenPortLog("PORT 6 LLF STRAT"));
  EXPECT_EQ(Lines(), std::vector<std::string>{"14:07:09         PORT 6 LLF STRAT"});
  holder_.Unlock();
  worker_.join();
  EXPECT_EQ(Lines(), (std::vector<std::string>{"14:07:09         PORT 6 LLF STRAT", "14:07:09         PORT 5 LLF STRAT"}));
  CSingleLock probe(&lineLock_, FALSE);
  EXPECT_TRUE(probe.Lock(0)) << "the waiting line kept the lock";
}

// After 6 s without the lock the line is written anyway, and the lock it never had stays held.
TEST_F(StepStartLockTest, AfterSixSecondsWithoutTheLockTheLineIsWrittenAnyway) {
  const std::optional<std::int64_t> dueMs = StartLineBehindHeldLock();
  ASSERT_TRUE(dueMs);
  clock_.Advance(*dueMs - clock_.NowMs());
  ASSERT_TRUE(WaitUntil([&] { return done_.load(); }));
  EXPECT_EQ(Lines(), std::vector<std::string>{"14:07:09         PORT 5 LLF STRAT"});
  CSingleLock probe(&lineLock_, FALSE);
  EXPECT_FALSE(probe.Lock(0)) << "the line let go of a lock it did not have";
  holder_.Unlock();
  EXPECT_TRUE(probe.Lock(0));
}

}  // namespace
