/*
 * Checks that srand and rand give exact known sequences, keep their state per thread, and stay
 * within 0 to RAND_MAX.
 */
#include "platform/win/crt_rand.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Reseeds the calling thread, so the result does not depend on earlier draws.
std::vector<int> Sequence(unsigned seed, int n) {
  srand(seed);
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(rand());
  return v;
}

TEST(Rand, PinnedSequences) {
  struct Case {
    unsigned seed;
    std::vector<int> values;
  } cases[] = {
      {1, {41, 18467, 6334, 26500, 19169}},
      // seed 5: 5*214013+2531011 = 3601076 -> 3601076>>16 = 54; and so on (mod 2^32).
      {5, {54, 28693, 12255, 24449, 27660}},
      {0, {38, 7719, 21238, 2437, 8855}},
  };
  for (auto& c : cases) EXPECT_EQ(Sequence(c.seed, static_cast<int>(c.values.size())), c.values) << c.seed;
  EXPECT_EQ(RAND_MAX, 0x7FFF);
}

TEST(Rand, StateIsPerThreadAndStartsAtOne) {
  srand(5);
  std::vector<int> other;
  // This thread never calls srand, so it must produce the start of the seed 1 sequence whatever
  // the outer thread has seeded.
  std::thread([&] {
    for (int i = 0; i < 2; ++i) other.push_back(rand());
  }).join();
  EXPECT_EQ(other, (std::vector<int>{41, 18467}));
  EXPECT_EQ(rand(), 54) << "the other thread did not move this thread's state";
}

TEST(Rand, ValuesStayInRange) {
  srand(12345);
  for (int i = 0; i < 100000; ++i) {
    int v = rand();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, RAND_MAX);
  }
}

}  // namespace
