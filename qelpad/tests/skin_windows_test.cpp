// The skin button's look (face, picture, edges) and tooltip, the skinned message box's buttons,
// pictures and endings, and moving skinned dialogs by their background and labels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/afx.h"
#include "platform/ui/shaped_windows.h"
#include "platform/ui/test_driver.h"
#include "qelpad/drive_access.h"
#include "qelpad/res/file_encrypt_resource.h"
#include "qelpad/res/resources.h"
#include "qelpad/skin/skin_button.h"
#include "qelpad/skin/skin_dialog.h"
#include "qelpad/skin/skin_message_dlg.h"
#include "qelpad/skin/skin_slider.h"
#include "qelpad/tests/support/skin_pictures.h"

namespace {

using platform::ui::TestDriver;
using qelpad::test::Picture;
using qelpad::test::Rgb;

constexpr UINT kButtonHost = 9102, kDragHost = 9103, kSliderHost = 9104;
constexpr int kSlider = 801;
constexpr int kButton = 601, kLabel = 701, kHostButton = 702;
constexpr UINT kButtonPicture = 9601;
constexpr int kPictureW = 10, kPictureH = 8;
constexpr std::uint32_t kPictureColour = 0x2040C0, kKey = 0x00FF00;
// Solid pictures of the message box, told apart by colour.
constexpr std::uint32_t kFailureColour = 0xC02020, kOtherColour = 0x2020C0;

// Ends the shown dialog when its hook returns, also on the hook's first fatal failure, so that the
// test reports the failure instead of waiting in DoModal for good.
class EndsOnReturn {
 public:
  // The cast is unchecked, so the window handed in must really be a CDialog. Declare the guard
  // first in a hook: it is then destroyed last, after the checks have used the window.
  EndsOnReturn(CWnd* dialog, int result) : dialog_(static_cast<CDialog*>(dialog)), result_(result) {}
  ~EndsOnReturn() { dialog_->EndDialog(result_); }
  EndsOnReturn(const EndsOnReturn&) = delete;
  EndsOnReturn& operator=(const EndsOnReturn&) = delete;

 private:
  CDialog* dialog_;
  int result_;
};

// The button's picture: its left half coloured, its right half key.
std::uint32_t ButtonPixel(int x, int) { return x < kPictureW / 2 ? kPictureColour : kKey; }

// Runs from every SetUp but writes and registers the pictures just once per process, guarded by
// the static flag.
void RegisterPictures() {
  static bool done = false;
  if (done) return;
  done = true;
  const std::string folder = qelpad::test::TestFolder();
  auto solid = [&](UINT id, std::uint32_t colour, int size) {
    const std::string path = folder + "/picture-" + std::to_string(id) + ".bmp";
    // The colour is captured by value, so each picture keeps its own; the two solid pictures
    // differ in nothing else but their number.
    qelpad::test::WriteBmp(path, size, size, [=](int, int) { return colour; });
    platform::ui::RegisterBitmapFile(id, path);
  };
  const std::string button = folder + "/picture-button.bmp";
  qelpad::test::WriteBmp(button, kPictureW, kPictureH, ButtonPixel);
  platform::ui::RegisterBitmapFile(kButtonPicture, button);
  solid(158, kFailureColour, 32);
  solid(159, kOtherColour, 32);
}

// The face with an optional one-pixel 3-D edge and the picture at (px, py), drawn by the test.
std::vector<std::uint32_t> ExpectedButton(int w, int h, int edge, int px, int py) {
  // The edge is 1 for raised, -1 for sunken and 0 for none. The picture's pixels are pushed row by
  // row from the top, the order in which the canvas of a Picture is read.
  Picture picture{kPictureW, kPictureH, {}};
  for (int y = 0; y < kPictureH; ++y)
    for (int x = 0; x < kPictureW; ++x) picture.pixels.push_back(ButtonPixel(x, y));
  return qelpad::test::ButtonLook(w, h, edge, picture, px, py);
}

using qelpad::test::Mismatches;

class SkinWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::EnsureApplication();
    RegisterUtilityResources();
    RegisterPictures();
    // This global outlives a single test, so each one starts again from offset 0.
    g_driveAccess.m_uiLanguageOffset = 0;
    platform::ui::DialogTemplate host;
    host.id = kButtonHost;
    host.cx = 120;
    host.cy = 60;
    host.style = WS_POPUP | DS_SETFONT;
    host.controls = {{platform::ui::CtlKind::PushButton, kButton, "", 0, 10, 10, 30, 20}};
    platform::ui::RegisterDialogTemplate(host);
    // The other two hosts start as copies of the button host and keep its style; the id and the
    // controls must be replaced in each, or they would repeat the first.
    platform::ui::DialogTemplate drag = host;
    drag.id = kDragHost;
    drag.controls = {{platform::ui::CtlKind::LText, kLabel, "A label", 0, 10, 10, 60, 10},
                     {platform::ui::CtlKind::PushButton, kHostButton, "", 0, 10, 30, 30, 14}};
    platform::ui::RegisterDialogTemplate(drag);
    platform::ui::DialogTemplate slider = host;
    slider.id = kSliderHost;
    slider.cx = 180;
    slider.cy = 140;
    slider.controls = {{platform::ui::CtlKind::Slider, kSlider, "", 0, 20, 60, 120, 20}};
    platform::ui::RegisterDialogTemplate(slider);
  }
};

TEST_F(SkinWindowsTest, ButtonShowsItsPictureOnTheFaceAndSinksWhenPressed) {
  CDialog host(kButtonHost);
  CSkinButton button;
  platform::ui::WhenDialogShown(kButtonHost, [&](CWnd* w) {
    const EndsOnReturn ends(w, IDOK);
    ASSERT_TRUE(button.SubclassDlgItem(kButton, w));
    EXPECT_EQ(button.LoadSkinBitmaps(kButtonPicture, 0x00FF00, 0, 0), 0);
    button.SetTipText("Press me", TRUE);
    CString tip;
    button.m_tip.GetText(tip, &button, 1);
    EXPECT_STREQ(tip, "Press me");
    // The template asked for a push button; by now its kind, compared here in the low five style
    // bits, must have become owner-drawn.
    EXPECT_EQ(button.GetStyle() & 0x1F, BS_OWNERDRAW);
    CRect r;
    button.GetClientRect(&r);
    // The picture sits in the middle, rounded toward the top left: a client 49 wide and 33 high
    // puts the 10 by 8 picture at (19, 12).
    const int px = (r.Width() - kPictureW) / 2, py = (r.Height() - kPictureH) / 2;
    const std::string folder = qelpad::test::TestFolder();
    EXPECT_EQ(Mismatches(qelpad::test::GrabClient(&button, folder + "/button-up.png"),
                         ExpectedButton(r.Width(), r.Height(), 0, px, py)),
              0);
    // Presses the button by message, without the mouse, so no hover edge mixes in. The pressed
    // look is a sunken edge and the picture one pixel further right and down.
    button.SendMessage(BM_SETSTATE, TRUE);
    EXPECT_EQ(Mismatches(qelpad::test::GrabClient(&button, folder + "/button-pressed.png"),
                         ExpectedButton(r.Width(), r.Height(), -1, px + 1, py + 1)),
              0);
    EXPECT_TRUE(button.m_pressed);
    button.SendMessage(BM_SETSTATE, FALSE);
  });
  host.DoModal();
}

TEST_F(SkinWindowsTest, HoverEdgeOnlyWhileTheProgramHasAnActiveWindow) {
  CDialog host(kButtonHost);
  CSkinButton button;
  platform::ui::WhenDialogShown(kButtonHost, [&](CWnd* w) {
    const EndsOnReturn ends(w, IDOK);
    ASSERT_TRUE(button.SubclassDlgItem(kButton, w));
    button.LoadSkinBitmaps(kButtonPicture, 0x00FF00, 0, 0);
    CRect r;
    button.GetClientRect(&r);
    const int px = (r.Width() - kPictureW) / 2, py = (r.Height() - kPictureH) / 2;
    const std::string folder = qelpad::test::TestFolder();

    // With no active window in the program, the mouse move must leave both the flag and the look
    // as they were. The same move is repeated below with the dialog active, so the active window
    // is the one thing that changes.
    platform::ui::SetActiveWindowForTest(nullptr);
    platform::ui::MouseMove(button.m_hWnd, 3, 3);
    EXPECT_FALSE(button.m_hover);
    EXPECT_EQ(Mismatches(qelpad::test::GrabClient(&button, folder + "/button-inactive.png"),
                         ExpectedButton(r.Width(), r.Height(), 0, px, py)),
              0);

    platform::ui::SetActiveWindowForTest(w->m_hWnd);
    // Settles that the activation took hold, so that a failed hover check below speaks about the
    // button and not about the setup.
    ASSERT_EQ(GetActiveWindow(), w->m_hWnd);
    platform::ui::MouseMove(button.m_hWnd, 3, 3);
    EXPECT_TRUE(button.m_hover);
    EXPECT_EQ(Mismatches(qelpad::test::GrabClient(&button, folder + "/button-hover.png"),
                         ExpectedButton(r.Width(), r.Height(), 1, px, py)),
              0);
    // Leaving must clear the flag again, or the raised edge would stay behind after the mouse has
    // gone.
    platform::ui::MouseLeave(button.m_hWnd);
    EXPECT_FALSE(button.m_hover);
  });
  host.DoModal();
}

// Counts the button's clicks and double clicks as its parent hears them.
class ClickHost : public CDialog {
 public:
  // Uses the same template as the other button tests, so kButton in the message map is that
  // template's button.
  ClickHost() : CDialog(kButtonHost) {}
  int clicks = 0, doubleClicks = 0;

 protected:
  void OnClicked() { ++clicks; }
  void OnDoubleClicked() { ++doubleClicks; }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ClickHost, CDialog)
  ON_BN_CLICKED(kButton, &ClickHost::OnClicked)
  ON_BN_DOUBLECLICKED(kButton, &ClickHost::OnDoubleClicked)
END_MESSAGE_MAP()

TEST_F(SkinWindowsTest, ADoubleClickIsTwoClicks) {
  // The second round is the control: it shows that the driver's double click really reaches a
  // button as one click and one double click, so the two clicks of the first round are the skin
  // button's doing.
  for (bool skinned : {true, false}) {
    SCOPED_TRACE(skinned ? "skin button" : "plain owner-drawn button");
    ClickHost host;
    CSkinButton button;
    platform::ui::WhenDialogShown(kButtonHost, [&](CWnd* w) {
      const EndsOnReturn ends(w, IDOK);
      // The plain button gets its kind bits replaced by BS_OWNERDRAW, because an owner-drawn
      // button reports double clicks to its parent without being asked, while a push button does
      // so only with BS_NOTIFY.
      if (skinned) {
        ASSERT_TRUE(button.SubclassDlgItem(kButton, w));
      } else {
        ::SetWindowLong(::GetDlgItem(w->m_hWnd, kButton), GWL_STYLE,
                        (::GetWindowLong(::GetDlgItem(w->m_hWnd, kButton), GWL_STYLE) & ~0x1F) | BS_OWNERDRAW);
      }
      TestDriver(w).DoubleClick(kButton);
    });
    host.DoModal();
    // Without the skin button's care the second press is a double click, not a click.
    EXPECT_EQ(host.clicks, skinned ? 2 : 1);
    EXPECT_EQ(host.doubleClicks, skinned ? 0 : 1);
  }
}

TEST_F(SkinWindowsTest, ADefaultButtonStaysDefaultWhenOwnerDrawn) {
  CDialog host(kButtonHost);
  CSkinButton button;
  platform::ui::WhenDialogShown(kButtonHost, [&](CWnd* w) {
    const EndsOnReturn ends(w, IDOK);
    ASSERT_TRUE(button.SubclassDlgItem(kButton, w));
    EXPECT_FALSE(button.m_isDefault);
    // The mask keeps the two default-button flags, so the comparison demands exactly one of them.
    EXPECT_EQ(button.SendMessage(WM_GETDLGCODE) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON), DLGC_UNDEFPUSHBUTTON);
    // Being default and being owner-drawn are values of the same style bits and cannot both be
    // stored there. The button therefore has to keep its kind, remember the request in m_isDefault
    // and answer WM_GETDLGCODE from it.
    button.SendMessage(BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    EXPECT_TRUE(button.m_isDefault);
    EXPECT_EQ(button.GetStyle() & 0x1F, BS_OWNERDRAW);
    EXPECT_EQ(button.SendMessage(WM_GETDLGCODE) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON), DLGC_DEFPUSHBUTTON);
  });
  host.DoModal();
}

enum class Ending { Enter, Escape, Click };

// One way of closing a box of the given type, and what DoModal must return for it.
struct MessageCase {
  BYTE type;
  Ending ending;
  INT_PTR result;
};

// Enter gives IDOK, while Escape and a click on the surface give IDCANCEL, even for types 0 and 1,
// where the Cancel button is hidden.
TEST_F(SkinWindowsTest, MessageBoxButtonsPicturesAndEndings) {
  const MessageCase cases[] = {
      {0, Ending::Enter, IDOK},  {0, Ending::Escape, IDCANCEL}, {0, Ending::Click, IDCANCEL},
      {1, Ending::Enter, IDOK},  {1, Ending::Escape, IDCANCEL}, {1, Ending::Click, IDCANCEL},
      {2, Ending::Enter, IDOK},  {2, Ending::Escape, IDCANCEL}, {2, Ending::Click, IDCANCEL},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " ending " << static_cast<int>(c.ending));
    CSkinMessageDlg box;
    // The type and text are set before DoModal, and each case gets a new box, so nothing carries
    // over from the case before.
    box.m_type = c.type;
    box.m_text = "Something happened";
    platform::ui::WhenDialogShown(149, [&](CWnd* w) {
      TestDriver d(w);
      // The checks stop at their first fatal failure; the ending below still comes, so that the
      // box closes and the failure is reported instead of the test hanging.
      [&] {
        EXPECT_EQ(d.Text(182), "Something happened");
        EXPECT_TRUE(d.Visible(IDOK));
        EXPECT_EQ(d.Visible(IDCANCEL), c.type == 2);
        // Places in dialog units of the box's template.
        const int places[][3] = {{1033, 7, 7}, {182, 30, 7}, {IDOK, 155, 42}, {IDCANCEL, 130, 42}};
        // Checked for every type, so a hidden Cancel button must hold its place too, to the left
        // of OK.
        for (const auto& p : places) EXPECT_EQ(d.Geometry(p[0]).TopLeft(), qelpad::test::TimesDialogPoint(p[1], p[2]));
        // Only type 2 shows both buttons, and one ending is enough, since the looks are checked
        // before the box is ended.
        if (c.type == 2 && c.ending == Ending::Enter) {
          qelpad::test::ExpectButtonLooks(w, IDOK, 160, "message-ok");
          qelpad::test::ExpectButtonLooks(w, IDCANCEL, 161, "message-cancel");
        }
        // The middle of the picture control tells which picture was loaded, as both are solid:
        // type 0 shows picture 158, types 1 and 2 show 159.
        const CRect picture = d.Geometry(1033);
        const Picture grab = qelpad::test::GrabClient(w, qelpad::test::TestFolder() + "/message-" +
                                                             std::to_string(c.type) + ".png");
        ASSERT_GT(grab.width, picture.CenterPoint().x);
        EXPECT_EQ(grab.At(picture.CenterPoint().x, picture.CenterPoint().y), c.type == 0 ? kFailureColour : kOtherColour);
        // The box stands on its own picture.
        if (const char* binary = std::getenv("QV_BINARY_DIR")) {
          const Picture skin = qelpad::test::ReadBmp24(std::string(binary) + "/qelpad/res/bitmaps/147.bmp");
          ASSERT_EQ(skin.width, 320);
          EXPECT_EQ(grab.At(160, 100), skin.At(160, 100));
        }
      }();
      // Not moved by dragging: a press on the surface ends the box instead.
      if (c.ending == Ending::Enter) d.Key(VK_RETURN);
      if (c.ending == Ending::Escape) d.Key(VK_ESCAPE);
      // Point (4, 4) is bare surface: the places checked above begin 7 dialog units in from the
      // left and top.
      if (c.ending == Ending::Click) w->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
    });
    EXPECT_EQ(box.DoModal(), c.result);
  }
}

// Every control of every skinned dialog lies on the dialog's background picture (sizes from the
// pictures' table): the dialog font's base units put none past the picture's edge.
TEST_F(SkinWindowsTest, EverySkinnedDialogsControlsLieOnItsPicture) {
  // A dialog's number with the width and height, in pixels, of the picture it lies on.
  struct Sheet {
    UINT dialog;
    int width, height;
  };
  const Sheet sheets[] = {{102, 220, 70},  {130, 360, 300}, {143, 360, 300}, {144, 360, 300}, {145, 360, 300},
                          {148, 360, 300}, {154, 360, 300}, {167, 360, 300}, {170, 360, 300}, {185, 360, 300},
                          {196, 360, 300}, {197, 360, 300}, {198, 360, 300}, {212, 360, 300}, {149, 320, 130},
                          {162, 320, 130}};
  // The fixture does not register these resources, so it has to be done here, before the dialogs
  // are made.
  RegisterFileEncryptResources();
  for (const Sheet& sheet : sheets) {
    SCOPED_TRACE(sheet.dialog);
    // A plain CDialog is enough, as only the layout from the template is measured, not the skin.
    CDialog dialog(sheet.dialog);
    int controls = 0;
    platform::ui::WhenDialogShown(sheet.dialog, [&](CWnd* w) {
      TestDriver d(w);
      // Walks the direct children through their sibling chain and counts them on the way.
      for (CWnd* c = w->GetWindow(GW_CHILD); c; c = c->GetWindow(GW_HWNDNEXT), ++controls) {
        const CRect g = d.Geometry(c->GetDlgCtrlID());
        // A rectangle's right and bottom lie one past its last pixel, so they may equal the
        // picture's size: on a 360 wide picture, right 360 still ends on column 359.
        EXPECT_TRUE(g.left >= 0 && g.top >= 0 && g.right <= sheet.width && g.bottom <= sheet.height)
            << "control " << c->GetDlgCtrlID() << " at " << g.left << "," << g.top << "-" << g.right << ","
            << g.bottom;
      }
      static_cast<CDialog*>(w)->EndDialog(IDOK);
    });
    dialog.DoModal();
    // Without this, a dialog that never showed or had no controls would pass with nothing checked.
    EXPECT_GT(controls, 0);
  }
}

TEST_F(SkinWindowsTest, ASkinnedDialogMovesWhenDraggedByItsBackgroundOrALabel) {
  CSkinDialog dialog(kDragHost, 139);
  platform::ui::WhenDialogShown(kDragHost, [&](CWnd* w) {
    const EndsOnReturn ends(w, IDOK);
    CRect before, after;
    w->GetWindowRect(&before);
    // The drag starts at (150, 80) in the dialog and goes 10 right and 7 down; the window must
    // move by exactly that much.
    EXPECT_TRUE(platform::ui::DragWindow(w->m_hWnd, 150, 80, 10, 7));
    w->GetWindowRect(&after);
    EXPECT_EQ(after.left - before.left, 10);
    EXPECT_EQ(after.top - before.top, 7);
    // The start point is now in the label's own coordinates, yet it is the dialog that must move.
    HWND label = ::GetDlgItem(w->m_hWnd, kLabel);
    EXPECT_TRUE(platform::ui::DragWindow(label, 2, 2, -4, 3));
    // The first rectangle is used again for the newest position, so the differences below are
    // taken the other way round: before minus after.
    w->GetWindowRect(&before);
    EXPECT_EQ(before.left - after.left, -4);
    EXPECT_EQ(before.top - after.top, 3);
    // A button answers for itself: pressing it presses it.
    EXPECT_FALSE(platform::ui::DragWindow(::GetDlgItem(w->m_hWnd, kHostButton), 2, 2, 5, 5));
  });
  dialog.DoModal();
}

TEST_F(SkinWindowsTest, MissingOrDeeperPicturesLeaveAWorkingDialog) {
  // A picture that is not there: no region, the default background, the dialog still answers.
  platform::ui::RegisterBitmapFile(9998, qelpad::test::TestFolder() + "/missing.bmp");
  // A 32-bit picture: cut along its key surround like a 24-bit one.
  const std::string deep = qelpad::test::TestFolder() + "/deep.bmp";
  // Key colour fills the left 10 columns and the top 6 rows, so the region must keep the remaining
  // 190 by 114 pixels and nothing else.
  auto pixel = [](int x, int y) { return (x < 10 || y < 6) ? 0x00FF00u : 0x806040u; };
  qelpad::test::WriteBmp(deep, 200, 120, pixel, 32);
  platform::ui::RegisterBitmapFile(9997, deep);
  for (UINT picture : {9998u, 9997u}) {
    SCOPED_TRACE(picture);
    CSkinDialog dialog(kDragHost, picture);
    // Bitmap and region are looked at before DoModal, so the constructor alone must have made
    // them, or left both null when the picture is missing.
    EXPECT_EQ(dialog.m_skinBitmap == nullptr, picture == 9998u);
    EXPECT_EQ(dialog.m_skinRegion == nullptr, picture == 9998u);
    if (dialog.m_skinRegion) {
      const std::vector<bool> mask = qelpad::test::RegionMask(dialog.m_skinRegion, 200, 120);
      int wrong = 0;
      for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 200; ++x) wrong += mask[static_cast<std::size_t>(y * 200 + x)] != (pixel(x, y) != 0x00FF00u);
      EXPECT_EQ(wrong, 0);
    }
    platform::ui::WhenDialogShown(kDragHost, [&](CWnd* w) {
      const EndsOnReturn ends(w, IDCANCEL);
      const Picture grab = qelpad::test::GrabClient(w, qelpad::test::TestFolder() + "/missing-" + std::to_string(picture) + ".png");
      // Near the bottom right corner, away from the controls, the missing picture must leave the
      // ordinary button face colour.
      if (picture == 9998u) {
        ASSERT_GT(grab.width, 100);
        EXPECT_EQ(grab.At(grab.width - 5, grab.height - 5), Rgb(GetSysColor(COLOR_BTNFACE)));
      }
      TestDriver(w).Key(VK_ESCAPE);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  }
}

// Compares the slider's pixels with the part of the dialog's picture that lies beneath it.
TEST_F(SkinWindowsTest, TheSlidersBackgroundShowsTheDialogsSkin) {
  const char* binary = std::getenv("QV_BINARY_DIR");
  if (!binary) GTEST_SKIP() << "QV_BINARY_DIR is not set";
  const Picture skin = qelpad::test::ReadBmp24(std::string(binary) + "/qelpad/res/bitmaps/139.bmp");
  ASSERT_EQ(skin.width, 360);
  CSkinDialog dialog(kSliderHost, 139);
  CSkinSlider slider;
  platform::ui::WhenDialogShown(kSliderHost, [&](CWnd* w) {
    const EndsOnReturn ends(w, IDOK);
    ASSERT_TRUE(slider.SubclassDlgItem(kSlider, w));
    slider.SetRange(0, 10);
    slider.SetPos(3);
    CRect at;
    slider.GetWindowRect(&at);
    // Brings the slider's place into the dialog's client coordinates, which are also the
    // picture's. A slider at (40, 120) must show skin pixel (45, 122) at its own (5, 2).
    w->ScreenToClient(&at);
    const Picture grab = qelpad::test::GrabClient(&slider, qelpad::test::TestFolder() + "/slider.png");
    ASSERT_GT(grab.width, 20);
    int skinPixels = 0;
    for (int y = 0; y < grab.height; ++y)
      for (int x = 0; x < grab.width; ++x) skinPixels += grab.At(x, y) == skin.At(at.left + x, at.top + y);
    // The corners lie away from the channel and the thumb: the skin shows there; the channel and
    // thumb are drawn over it.
    EXPECT_EQ(grab.At(1, 1), skin.At(at.left + 1, at.top + 1));
    EXPECT_EQ(grab.At(grab.width - 2, grab.height - 2), skin.At(at.left + grab.width - 2, at.top + grab.height - 2));
    // More than half of the pixels must be skin, yet not all of them, or the channel and thumb
    // would not have been drawn.
    EXPECT_GT(skinPixels, grab.width * grab.height / 2);
    EXPECT_LT(skinPixels, grab.width * grab.height);
    EXPECT_NE(slider.m_backgroundDC, nullptr);
  });
  dialog.DoModal();
}

}  // namespace
