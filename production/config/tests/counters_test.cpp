/*
 * Checks that the production counters and the current configuration name survive reading,
 * rewriting and a crash in the middle of a write. Each test has its own temporary directory; the
 * counter functions take no path, so their tests also make it the current directory. Results are
 * read back through the production readers and, where exact bytes matter, from the raw file. The
 * crash tests share RunKilledAt, which kills a forked child at one write point after another until
 * a run completes, while the parent inspects what each round left on disk.
 */
#include "production/config/counters.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "production/config/atomic_file.h"
#include "testing/config_files/config_test_support.h"

namespace {

using cfgtest::ReadHostFile;
using cfgtest::TempDir;
using cfgtest::WriteHostFile;

TEST(Counters, CounterFileOverridesAndIsWrittenBack) {
  TempDir dir;
  cfgtest::ScopedCurrentDirectory cwd(dir.path());
  WriteHostFile(dir / "information.ini",
                "[Serial No]\r\nSNStart=QV000123\r\n[Test Result]\r\nPassNum=12\r\nFailNum=3\r\n");
  PRODUCTION_CONFIG cfg;
  // 500 and 7 differ from the file's 12 and 3, so the checks below can pass only if the file's
  // counts replace values already set.
  cfg.passCount = 500;
  cfg.failCount = 7;
  ReadCounters(cfg);
  EXPECT_EQ(cfg.passCount, 12);
  EXPECT_EQ(cfg.failCount, 3);
  EXPECT_STREQ(cfg.PASS, "12");
  EXPECT_STREQ(cfg.SN, "QV000123");

  // failCount stays as it was read, so the 3 expected after the write shows that an unchanged
  // count is carried through too.
  cfg.passCount = 13;
  SetFixedText(cfg.SN, "QV000124");
  ASSERT_TRUE(WriteCounters(cfg));
  PRODUCTION_CONFIG again;
  ReadCounters(again);
  EXPECT_EQ(again.passCount, 13);
  EXPECT_EQ(again.failCount, 3);
  EXPECT_STREQ(again.SN, "QV000124");
  EXPECT_FALSE(cfgtest::HostFileExists(dir / "information.ini.new"));
}

// A read-only counter file refuses the write, and the copy made for it must not stay behind: once
// the file is writable again the next write goes through.
TEST(Counters, ReadOnlyCounterFileLeavesNoCopyBehind) {
  TempDir dir;
  cfgtest::ScopedCurrentDirectory cwd(dir.path());
  const std::string before = "[Test Result]\r\nPassNum=12\r\nFailNum=3\r\n";
  WriteHostFile(dir / "information.ini", before);
  ASSERT_EQ(::chmod((dir / "information.ini").c_str(), 0444), 0);
  PRODUCTION_CONFIG cfg;
  ReadCounters(cfg);
  cfg.passCount = 13;
  EXPECT_FALSE(WriteCounters(cfg));
  EXPECT_EQ(ReadHostFile(dir / "information.ini"), before);
  EXPECT_FALSE(cfgtest::HostFileExists(dir / "information.ini.new"));

  ASSERT_EQ(::chmod((dir / "information.ini").c_str(), 0644), 0);
  EXPECT_TRUE(WriteCounters(cfg));
  PRODUCTION_CONFIG again;
  ReadCounters(again);
  EXPECT_EQ(again.passCount, 13);
  EXPECT_FALSE(cfgtest::HostFileExists(dir / "information.ini.new"));
}

TEST(Counters, MissingKeysAndLongValues) {
  // The 36-character serial is cut to 29 characters. Counts are read after leading blanks and up
  // to the first character that is not a digit: " 9z" gives 9 and "x7" gives 0.
  struct Case {
    const char* file;  // nullptr: no counter file
    const char* sn;
    int pass;
    int fail;
  } cases[] = {
      {nullptr, "", 0, 0},
      {"[Test Result]\r\nPassNum=5\r\n", "", 5, 0},
      {"[Serial No]\r\nSNStart=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\r\n", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012", 0, 0},
      {"[Test Result]\r\nPassNum=x7\r\nFailNum= 9z\r\n", "", 0, 9},
      {"[Serial No]\r\nSNStart=\r\n[Test Result]\r\nPassNum=2\r\n", "", 2, 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    cfgtest::ScopedCurrentDirectory cwd(dir.path());
    if (c.file) WriteHostFile(dir / "information.ini", c.file);
    PRODUCTION_CONFIG cfg;
    ReadCounters(cfg);
    EXPECT_STREQ(cfg.SN, c.sn) << (c.file ? c.file : "(none)");
    // A station without a serial start of its own keeps the configuration's serial.
    PRODUCTION_CONFIG configured;
    SetFixedText(configured.SN, "QV2026120100001");
    ReadCounters(configured);
    EXPECT_STREQ(configured.SN, c.sn[0] ? c.sn : "QV2026120100001") << (c.file ? c.file : "(none)");
    EXPECT_EQ(cfg.passCount, c.pass) << (c.file ? c.file : "(none)");
    EXPECT_EQ(cfg.failCount, c.fail) << (c.file ? c.file : "(none)");
  }
}

TEST(CurrentConfig, LineEndOrNotReadsTheSameName) {
  TempDir dir;
  std::string name;
  EXPECT_FALSE(ReadCurrentConfigName(dir.path(), name));
  ASSERT_TRUE(WriteCurrentConfigName(dir.path(), "QV4764_SLC_4G", true));
  EXPECT_EQ(ReadHostFile(dir / "current_config.txt"), "QV4764_SLC_4G\r\n");
  ASSERT_TRUE(ReadCurrentConfigName(dir.path(), name));
  EXPECT_EQ(name, "QV4764_SLC_4G");
  // This text is 13 bytes where the file held 15, so the exact comparison also shows that no old
  // tail is left behind.
  ASSERT_TRUE(WriteCurrentConfigName(dir.path(), "Other Product", false));
  EXPECT_EQ(ReadHostFile(dir / "current_config.txt"), "Other Product");
  ASSERT_TRUE(ReadCurrentConfigName(dir.path(), name));
  EXPECT_EQ(name, "Other Product");
}

TEST(CurrentConfig, StartupSelectionByPrefix) {
  TempDir dir;
  const std::vector<std::string> list = {"Alpha", "qv4764_slc_4g_v2", "QV4764_SLC_4G", "Zeta"};
  std::string name;
  int index = -1;
  EXPECT_FALSE(FindStartupConfiguration(dir.path(), list, name, index));
  // Matching ignores case: entry 1 is lower case and longer, yet wins over the exact spelling at
  // entry 2. The name returned is the file's first line, not the text of the list entry.
  WriteHostFile(dir / "current_config.txt", "QV4764_SLC_4G\r\nsecond line\r\n");
  ASSERT_TRUE(FindStartupConfiguration(dir.path(), list, name, index));
  EXPECT_EQ(index, 1);  // the first entry in list order that begins with the line
  EXPECT_EQ(name, "QV4764_SLC_4G");
  WriteHostFile(dir / "current_config.txt", "Missing");
  EXPECT_FALSE(FindStartupConfiguration(dir.path(), list, name, index));
}

// Runs write in a child that is killed at write point n; returns true when the child finished
// before reaching it.
bool RunKilledAt(int n, const std::function<void()>& write) {
  pid_t pid = fork();
  if (pid == 0) {
    // The hook is installed in the child, after the fork, so the parent's own writes are not
    // interrupted. SIGKILL cannot be caught, so no cleanup or destructor runs in the killed child.
    prodcfg::SetAtomicWriteHook([n](int point) {
      if (point == n) kill(getpid(), SIGKILL);
    });
    write();
    // The child must not return into the test loop, and _exit also skips the exit handlers
    // inherited from the parent.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Counters, CrashAtEveryWritePointLeavesOldOrNewCounts) {
  TempDir dir;
  cfgtest::ScopedCurrentDirectory cwd(dir.path());
  const std::string old = "[Serial No]\r\nSNStart=OLD0001\r\n[Test Result]\r\nPassNum=1\r\nFailNum=1\r\n";
  bool finished = false;
  int points = 0;
  for (int n = 0; !finished && n < 200; ++n) {
    // The old file is restored for each round, but the directory is kept, so anything a killed
    // child left beside the file is there for the next write to cope with.
    WriteHostFile(dir / "information.ini", old);
    finished = RunKilledAt(n, [] {
      PRODUCTION_CONFIG cfg;
      SetFixedText(cfg.SN, "NEW0002");
      cfg.passCount = 2;
      cfg.failCount = 2;
      WriteCounters(cfg);
    });
    PRODUCTION_CONFIG got;
    ReadCounters(got);
    // All three values must come from the same write; a new serial with an old count matches
    // neither and fails.
    const bool isOld = got.passCount == 1 && got.failCount == 1 && std::string(got.SN) == "OLD0001";
    const bool isNew = got.passCount == 2 && got.failCount == 2 && std::string(got.SN) == "NEW0002";
    EXPECT_TRUE(isOld || isNew) << "killed at write point " << n << ": " << got.SN << " " << got.passCount << " "
                                << got.failCount;
    if (finished) {
      EXPECT_TRUE(isNew);
    }
    ++points;
  }
  EXPECT_TRUE(finished);
  EXPECT_GE(points, 5);  // copy, three profile writes, rename
}

TEST(CurrentConfig, CrashAtEveryWritePointLeavesOldOrNewName) {
  TempDir dir;
  // Both texts are 35 bytes long (33 characters plus CR LF against 35 without), so a partly
  // overwritten file would show in its bytes but not in its size.
  const std::string oldText = "OLD_PRODUCT_WITH_A_LONG_NAME_0001\r\n";
  const std::string newText = "NEW_PRODUCT_WITH_A_LONGER_NAME_0002";
  bool finished = false;
  for (int n = 0; !finished && n < 200; ++n) {
    WriteHostFile(dir / "current_config.txt", oldText);
    finished = RunKilledAt(n, [&] { WriteCurrentConfigName(dir.path(), newText, false); });
    std::string got = ReadHostFile(dir / "current_config.txt");
    EXPECT_TRUE(got == oldText || got == newText) << "killed at write point " << n << ": " << got;
    if (finished) {
      EXPECT_EQ(got, newText);
    }
  }
  EXPECT_TRUE(finished);
}

}  // namespace
