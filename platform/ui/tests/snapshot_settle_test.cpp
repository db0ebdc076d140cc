// When a headless picture is taken, judged look by look: looks every 100 ms, a delay of 1.5 s.
#include "platform/ui/snapshot_settle.h"

#include <gtest/gtest.h>

#include <string>

using platform::ui::SnapshotSettle;

namespace {

constexpr std::int64_t kDelayMs = 1500;
constexpr std::int64_t kEveryMs = 100;

struct Written {
  bool written = false;
  std::string state;
  std::int64_t atMs = 0;
};

// Feeds one look per letter of `looks` (F the filled control, E the emptied one) at kEveryMs
// intervals on window 1, and reports the first look the rule writes.
Written Feed(SnapshotSettle& settle, const std::string& looks, std::int64_t startMs = 0) {
  std::int64_t now = startMs;
  for (char c : looks) {
    const std::string seen(1, c);
    if (settle.Look(1, seen, now)) return {true, seen, now};
    now += kEveryMs;
  }
  return {};
}

std::string Repeat(const std::string& pattern, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += pattern;
  return out;
}

}  // namespace

TEST(SnapshotSettle, WhenAndWhatTheRuleWrites) {
  struct Case {
    const char* name;
    std::string looks;
    bool written;
    char state;
    std::int64_t atMs;
  };
  const Case cases[] = {
      // Unchanged for the whole delay: written at the first look 1.5 s after the first.
      {"steady", std::string(20, 'F'), true, 'F', 1500},
      // A look or two that differ are a refresh seen half done: the wait goes on and neither is
      // the picture.
      {"single and double strays", "FFEFFFEEFFFFFFFFFFFF", true, 'F', 1500},
      // Three in a row are a change: the wait starts again at the third.
      {"three in a row", "FFFFFEEE" + std::string(20, 'E'), true, 'E', 700 + 1500},
      // After three empty looks made the empty control the state, the looks keep step with a
      // refresh and see the filled control more often, never three times in a row: the picture is
      // the filled one, as soon as the delay since the change has passed and a filled look comes.
      {"in step with a refresh", "FEEE" + Repeat("FEFFE", 8), true, 'F', 300 + 1600},
      // A refresh seen at every other look, each a change: nothing is ever written.
      {"changing every three looks", Repeat("FFFEEE", 10), false, 0, 0},
  };
  for (const Case& c : cases) {
    SnapshotSettle settle(kDelayMs);
    const Written w = Feed(settle, c.looks);
    EXPECT_EQ(w.written, c.written) << c.name;
    if (!c.written) continue;
    EXPECT_EQ(w.state, std::string(1, c.state)) << c.name;
    EXPECT_EQ(w.atMs, c.atMs) << c.name;
  }
}

TEST(SnapshotSettle, AnotherWindowOrAResetStartsTheWaitAgain) {
  SnapshotSettle settle(kDelayMs);
  EXPECT_FALSE(Feed(settle, std::string(10, 'F')).written);
  // A look at another window (a dialog opened over the main one) is a change at once.
  EXPECT_FALSE(settle.Look(2, "F", 1000));
  EXPECT_FALSE(settle.Look(2, "F", 2400));
  EXPECT_TRUE(settle.Look(2, "F", 2500));
  // Nothing to wait on for a moment (an owed job, an awaited text not there): the wait restarts
  // at the next look, even of the same window showing the same.
  settle.Reset();
  EXPECT_FALSE(settle.Look(2, "F", 3000));
  EXPECT_FALSE(settle.Look(2, "F", 4400));
  EXPECT_TRUE(settle.Look(2, "F", 4500));
}
