// Message boxes: captions, buttons and icons recorded; scripted answers; boxes from worker threads.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <thread>

#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"

using platform::ui::MessageBoxRecord;
using platform::ui::MessageBoxScript;

TEST(UiMessageBoxes, CaptionsButtonsAndIconsAreRecordedAndAnswersComeFromTheScript) {
  // Answers are handed out in call order, one per box: IDNO to the first, IDCANCEL to the second,
  // IDRETRY to the third. Each is a button its box really has, and none is that box's first
  // button, so a default answer could not pass for a scripted one.
  MessageBoxScript script({IDNO, IDCANCEL, IDRETRY});
  EXPECT_EQ(AfxMessageBox("Continue past the maximum count?", MB_YESNO | MB_ICONQUESTION), IDNO);
  EXPECT_EQ(MessageBox(nullptr, "Program is already running on this system!!\nCan't be running twice!!", "Warning",
                       MB_OKCANCEL | MB_ICONWARNING),
            IDCANCEL);
  EXPECT_EQ(MessageBox(nullptr, "Write CDROM Image Error", "Info", MB_RETRYCANCEL | MB_ICONERROR), IDRETRY);
  // With the script used up, each box takes its default button.
  EXPECT_EQ(MessageBox(nullptr, "Reset OK", "Info...", MB_OK | MB_ICONINFORMATION), IDOK);
  // MB_DEFBUTTON2 moves the default to the second button of Yes/No, hence IDNO. The next box has
  // no such flag and so answers with its first button, IDYES.
  EXPECT_EQ(MessageBox(nullptr, "Delete?", "Delete", MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING), IDNO);
  EXPECT_EQ(MessageBox(nullptr, "No caption", nullptr, MB_YESNOCANCEL), IDYES);

  // Rows follow the order of the calls. The type argument is recorded in parts, buttons and icon,
  // and the default-button flag shows in neither: the Delete row expects plain MB_YESNO. The last
  // row shows that a null caption is recorded as "Error" and a box without an icon as 0.
  struct Want {
    const char* caption;
    UINT buttons;
    UINT icon;
    int answer;
  } want[] = {{"QV UI Test", MB_YESNO, MB_ICONQUESTION, IDNO},  {"Warning", MB_OKCANCEL, MB_ICONWARNING, IDCANCEL},
              {"Info", MB_RETRYCANCEL, MB_ICONERROR, IDRETRY},   {"Info...", MB_OK, MB_ICONINFORMATION, IDOK},
              {"Delete", MB_YESNO, MB_ICONWARNING, IDNO},        {"Error", MB_YESNOCANCEL, 0, IDYES}};
  auto records = script.Records();
  // A fatal check, because the loop below indexes want by the number of records.
  ASSERT_EQ(records.size(), std::size(want));
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].caption, want[i].caption) << i;
    EXPECT_EQ(records[i].buttons, want[i].buttons) << i;
    EXPECT_EQ(records[i].icon, want[i].icon) << i;
    EXPECT_EQ(records[i].answer, want[i].answer) << i;
    EXPECT_TRUE(records[i].uiThread);
  }
  EXPECT_EQ(records[1].text, "Program is already running on this system!!\nCan't be running twice!!");
}

TEST(UiMessageBoxes, AfxMessageBoxTakesItsTextFromTheStringTable) {
  platform::ui::RegisterStrings({{2099, "Reset OK"}, {3000 + 2099, "\xad\xab\xb3\x5d\xa7\xb9\xa6\xa8"}});
  // An empty script still keeps the boxes off the screen; both calls return at once with their
  // default button.
  MessageBoxScript script;
  AfxMessageBox(2099);
  AfxMessageBox(3000 + 2099, MB_ICONINFORMATION);
  auto records = script.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, "Reset OK");
  EXPECT_EQ(records[1].text, "\xad\xab\xb3\x5d\xa7\xb9\xa6\xa8") << "texts stay bytes of their code page";
}

TEST(UiMessageBoxes, ABoxFromAWorkerIsAnsweredOnThatThread) {
  platform::ui::EnsureApplication();
  MessageBoxScript script({IDOK});
  int answer = 0;
  // A plain int is enough for the answer: join() orders the worker's write before the read below.
  std::thread worker([&] { answer = MessageBox(nullptr, "Erase Good OK !!!", "Info", MB_OK); });
  // Nothing pumps UI events while this waits, so a scripted box must be answered without any help
  // from the UI thread, or the join would never return.
  worker.join();
  EXPECT_EQ(answer, IDOK);
  ASSERT_EQ(script.Count(), 1u);
  EXPECT_FALSE(script.Records()[0].uiThread);
}

TEST(UiMessageBoxes, AShownBoxBlocksOnlyItsWorkerWhileTheUiRuns) {
  // No script: the box is really shown on the UI thread; the test answers it by pressing its button.
  platform::ui::EnsureApplication();
  // Atomic because this thread polls it while the worker may be writing. 0 can stand for "no
  // answer yet" since IDYES and IDNO are both nonzero.
  std::atomic<int> answer{0};
  std::thread worker([&] { answer = MessageBox(nullptr, "Pre-copy failed", "Warning", MB_YESNO | MB_ICONWARNING); });
  // The box can only appear while this thread handles events, so the search runs inside the pump
  // and is repeated until a visible message box turns up.
  bool answered = platform::ui::TestDriver::PumpUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (box && box->isVisible()) {
        EXPECT_EQ(box->windowTitle(), "Warning");
        EXPECT_EQ(box->text(), "Pre-copy failed");
        box->button(QMessageBox::No)->click();
        return true;
      }
    }
    return false;
  });
  EXPECT_TRUE(answered);
  // Pumping goes on until the worker has stored its answer. Joining straight after the click would
  // stop the UI thread while the worker might still depend on it.
  EXPECT_TRUE(platform::ui::TestDriver::PumpUntil([&] { return answer.load() != 0; }));
  worker.join();
  EXPECT_EQ(answer.load(), IDNO);
}
