/*
 * Puts a probe object behind a handle and checks that closing the handle reaches the object, that
 * a second close fails, and that an object without its own read reports an error.
 */
#include "platform/win/kernel_object.h"

#include <gtest/gtest.h>

namespace {
struct Probe : platform::KernelObject {
  bool* closed;
  explicit Probe(bool* c) : closed(c) {}
  const char* TypeName() const override { return "probe"; }
  void OnLastHandleClosed() override { *closed = true; }
};
}  // namespace

TEST(Handles, CloseTwiceFailsWithInvalidHandle) {
  bool closed = false;
  HANDLE h = platform::RegisterHandle(std::make_shared<Probe>(&closed));
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Handle values are multiples of four, so the two low bits stay clear.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(h) % 4, 0u);
  EXPECT_TRUE(platform::LookupHandleAs<Probe>(h));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_TRUE(closed);
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(CloseHandle(nullptr));
}

TEST(Handles, DefaultOperationsAnswerInvalidFunction) {
  bool closed = false;
  auto p = std::make_shared<Probe>(&closed);
  // Starts nonzero so that the zero checked below must have been written by Read.
  DWORD done = 99;
  char buf[4];
  SetLastError(0);
  EXPECT_FALSE(p->Read(buf, 4, &done, nullptr));
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
}
