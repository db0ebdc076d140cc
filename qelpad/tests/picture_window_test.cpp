// The splash and the plug-in prompt: shaped by an exact scan of their picture, placed in the middle of
// the screen, closed by their timer or (the splash) a click; the prompt half transparent, fading out.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine/machine_select.h"
#include "platform/ui/afx.h"
#include "platform/ui/shaped_windows.h"
#include "platform/ui/test_driver.h"
#include "qelpad/drive_access.h"
#include "qelpad/picture_window.h"
#include "qelpad/res/resources.h"
#include "qelpad/tests/support/skin_pictures.h"
#include "testing/stepped_ui_clock.h"

namespace {

constexpr int kPromptW = 360, kPromptH = 300;

// The prompt picture: a key surround, a disc, and inside it pixels one step off the key (0x00FF01).
std::uint32_t PromptPixel(int x, int y) {
  const int dx = x - kPromptW / 2, dy = y - kPromptH / 2;
  if (dx * dx + dy * dy > 120 * 120) return 0x00FF00;
  if (dy > -10 && dy < 10) return 0x00FF01;
  return 0x3070D0;
}

int FloorHalf(int v) { return v >= 0 ? v / 2 : -((1 - v) / 2); }

// The pixels of bitmap 137 as the program loads it, 0xRRGGBB top row first; empty when it does not load.
std::vector<std::uint32_t> LoadedPromptPixels() {
  HBITMAP picture =
      static_cast<HBITMAP>(LoadImage(nullptr, MAKEINTRESOURCE(137), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  if (!picture) return {};
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = kPromptW;
  info.bmiHeader.biHeight = -kPromptH;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  std::vector<std::uint32_t> bits(static_cast<std::size_t>(kPromptW * kPromptH));
  const int rows = GetDIBits(nullptr, picture, 0, kPromptH, bits.data(), &info, DIB_RGB_COLORS);
  DeleteObject(picture);
  if (rows != kPromptH) return {};
  for (auto& b : bits) b &= 0xFFFFFF;
  return bits;
}

class PictureWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::EnsureApplication();
    RegisterUtilityResources();
    prompt = qelpad::test::TestFolder() + "/prompt-137.bmp";
    qelpad::test::WriteBmp(prompt, kPromptW, kPromptH, PromptPixel, 32);
    platform::ui::RegisterBitmapFile(137, prompt);
    platform::ui::SetUserLibraryAvailable(true);
    platform::ui::ClearLayeredCalls();
  }
  void TearDown() override { platform::ui::SetUserLibraryAvailable(true); }
  std::int64_t Now() { return scope.machine().clock().NowMs(); }

  std::string prompt;
  platform::ScopedMachine scope;
};

// ctest runs this folder's tests side by side, and each writes its pictures into the same folder
// as it starts: the prompt must load whole while another writes its picture again.
TEST_F(PictureWindowTest, ThePromptsPictureLoadsWholeWhileAnotherTestWritesItAgain) {
  std::vector<std::uint32_t> expected;
  for (int y = 0; y < kPromptH; ++y)
    for (int x = 0; x < kPromptW; ++x) expected.push_back(PromptPixel(x, y));
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  std::thread writer([&] {
    while (!stop.load()) {
      qelpad::test::WriteBmp(prompt, kPromptW, kPromptH, PromptPixel, 32);
      writes.fetch_add(1);
    }
  });
  int loads = 0, broken = 0;
  while (loads < 100 || writes.load() < 20) {
    ++loads;
    broken += LoadedPromptPixels() != expected;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(broken, 0) << "of " << loads << " loads beside " << writes.load() << " writes";
}

TEST_F(PictureWindowTest, TheSplashSitsInTheMiddleAndClosesAfterThreeSeconds) {
  // The window's timer runs on machine time: the held clock goes to its tick at once.
  qvtest::SteppedUiClock held(scope.machine().clock());
  CAboutDlg about;
  std::int64_t shownAt = 0;
  CRect rect;
  platform::ui::WhenDialogShown(152, [&](CWnd* w) {
    shownAt = Now();
    w->GetWindowRect(&rect);
  });
  const std::int64_t start = Now();
  EXPECT_EQ(about.DoModal(), IDCANCEL);
  EXPECT_GE(Now() - start, 3000);
  EXPECT_LT(Now() - shownAt, 3000 + 2000);
  EXPECT_EQ(rect.Width(), 360);
  EXPECT_EQ(rect.Height(), 160);
  EXPECT_EQ(rect.left, FloorHalf(GetSystemMetrics(SM_CXSCREEN) - 360) - 1);
  EXPECT_EQ(rect.top, FloorHalf(GetSystemMetrics(SM_CYSCREEN) - 160) - 1);
}

TEST_F(PictureWindowTest, AClickClosesTheSplashAtOnce) {
  CAboutDlg about;
  std::int64_t clickedAt = 0;
  platform::ui::WhenDialogShown(152, [&](CWnd* w) {
    clickedAt = Now();
    w->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
  });
  EXPECT_EQ(about.DoModal(), IDCANCEL);
  EXPECT_LT(Now() - clickedAt, 3000) << "closed by the click, not the timer";
}

TEST_F(PictureWindowTest, ThePromptIsHalfTransparentFadesToOneHundredAndOneAndKeepsNearKeyPixels) {
  scope.machine().clock().SetSpeed(20);
  CPlugPromptDlg prompt;
  HWND window = nullptr;
  std::vector<bool> mask;
  BYTE alphaShown = 0;
  platform::ui::WhenDialogShown(135, [&](CWnd* w) {
    window = w->m_hWnd;
    alphaShown = platform::ui::WindowAlpha(window);
    HRGN region = CopyWindowRegion(window);
    ASSERT_NE(region, nullptr);
    mask = qelpad::test::RegionMask(region, kPromptW, kPromptH);
    DeleteObject(region);
    // A click starts a drag of the prompt instead of closing it.
    w->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(180, 150));
  });
  const std::int64_t start = Now();
  EXPECT_EQ(prompt.DoModal(), IDCANCEL);
  EXPECT_GE(Now() - start, 1000) << "the click did not close it; its timer did";
  EXPECT_EQ(alphaShown, 200);
  EXPECT_GE(platform::ui::CaptionDrags(window), 1);

  std::vector<int> alphas;
  for (const auto& call : platform::ui::LayeredCalls())
    if (call.wnd == window) alphas.push_back(call.alpha);
  std::vector<int> expected{200};
  for (int a = 200; a >= 101; --a) expected.push_back(a);
  EXPECT_EQ(alphas, expected);

  ASSERT_EQ(mask.size(), static_cast<std::size_t>(kPromptW * kPromptH));
  int wrong = 0;
  for (int y = 0; y < kPromptH; ++y)
    for (int x = 0; x < kPromptW; ++x) wrong += mask[static_cast<std::size_t>(y * kPromptW + x)] != (PromptPixel(x, y) != 0x00FF00);
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(mask[static_cast<std::size_t>(kPromptH / 2 * kPromptW + kPromptW / 2)]) << "0x00FF01 stays";
}

TEST_F(PictureWindowTest, WithoutTheLayeredFunctionThePromptShowsOpaqueAndStillCloses) {
  scope.machine().clock().SetSpeed(20);
  platform::ui::SetUserLibraryAvailable(false);
  CPlugPromptDlg prompt;
  EXPECT_EQ(prompt.DoModal(), IDCANCEL);
  EXPECT_TRUE(platform::ui::LayeredCalls().empty());
}

TEST_F(PictureWindowTest, WithoutItsPictureTheWindowKeepsItsTemplateRectangleAndClosesOnTime) {
  scope.machine().clock().SetSpeed(20);
  platform::ui::RegisterBitmapFile(137, qelpad::test::TestFolder() + "/no-such-picture.bmp");
  CPlugPromptDlg prompt;
  HRGN region = reinterpret_cast<HRGN>(1);
  CRect rect;
  platform::ui::WhenDialogShown(135, [&](CWnd* w) {
    region = CopyWindowRegion(w->m_hWnd);
    w->GetWindowRect(&rect);
  });
  EXPECT_EQ(prompt.DoModal(), IDCANCEL);
  EXPECT_EQ(region, nullptr);
  EXPECT_GT(rect.Width(), 0);
  EXPECT_NE(rect.Width(), kPromptW);
}

}  // namespace
