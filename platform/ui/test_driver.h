// Drives windows the way a user would, without a display: press, type and select by control id, read
// texts, states and geometry, answer message boxes from a script and record them, grab pictures.
// Use it on the UI thread (the test's thread).
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"
#include "platform/ui/message_box.h"
#include "platform/ui/wnd.h"

namespace platform::ui {

// Scripted answers and the record of every box they answered, shared by the scripts below.
class AnswerLog {
 public:
  AnswerLog(const AnswerLog&) = delete;
  AnswerLog& operator=(const AnswerLog&) = delete;
  void Add(int answer);
  std::vector<MessageBoxRecord> Records() const;
  size_t Count() const;

 protected:
  explicit AnswerLog(std::vector<int> answers) : answers_(answers.begin(), answers.end()) {}
  ~AnswerLog() = default;
  // Records `r` with the next scripted answer, or `fallback` once the script is used up.
  int Log(MessageBoxRecord r, int fallback);

 private:
  mutable std::mutex mutex_;
  std::deque<int> answers_;
  std::vector<MessageBoxRecord> records_;
};

// Answers message boxes in order from a script and records every box. With the script used up, a box
// gets its default button (the first, or MB_DEFBUTTONn). Installs itself as the message-box handler for
// its lifetime. Safe to use from any thread.
class MessageBoxScript : public AnswerLog {
 public:
  explicit MessageBoxScript(std::vector<int> answers = {});
  ~MessageBoxScript();

 private:
  MessageBoxHandler previous_;
};

// Runs `action` on the UI thread as soon as the next dialog (of template `templateId`, or any when 0)
// has finished OnInitDialog and its modal loop has started. Lets a test drive a DoModal it called.
void WhenDialogShown(UINT templateId, std::function<void(CWnd* dialog)> action);
// Runs `action` for every dialog of `templateId` that no WhenDialogShown hook takes, until removed;
// of several handlers of one template the newest acts. Returns the handler's id.
int AddDialogShownHandler(UINT templateId, std::function<void(CWnd* dialog)> action);
void RemoveDialogShownHandler(int id);

// Answers every dialog of one template (a program's own message box) for its lifetime: records the
// text of `textControl` and presses the scripted buttons in order, IDOK once the script is used up;
// a button that cannot be pressed (hidden) ends the dialog with WM_CLOSE. With `systemBoxes`, the
// system's message boxes are answered from the same script and recorded in the same list.
class DialogScript : public AnswerLog {
 public:
  DialogScript(UINT templateId, int textControl, std::vector<int> answers = {}, bool systemBoxes = false);
  ~DialogScript();

 private:
  void Answer(CWnd* dialog);
  int textControl_;
  int handler_;
  bool systemBoxes_;
  MessageBoxHandler previous_;
};

class TestDriver {
 public:
  explicit TestDriver(CWnd* root) : root_(root) {}
  CWnd* Root() const { return root_; }
  // A control anywhere below the root (property pages included); null when there is none.
  CWnd* Control(int id) const;
  HWND Hwnd(int id) const;

  // A user's click: buttons notify, check boxes toggle, radio buttons select their group; statics
  // with SS_NOTIFY notify STN_CLICKED. Disabled or hidden controls ignore it, as on the screen.
  bool Press(int id);
  bool DoubleClick(int id);
  // Replaces the text of an edit (or an editable combo box) as typed: characters are filtered (ES_NUMBER),
  // the limit applies, EN_UPDATE/EN_CHANGE (CBN_EDITCHANGE) follow. Returns false when disabled/read-only.
  bool Type(int id, const std::string& text);
  // Types characters one by one through the keyboard path (WM_KEYDOWN/WM_CHAR, PreTranslateMessage).
  bool TypeKeys(int id, const std::string& text);
  // Sends a key to the focused control through PreTranslateMessage and the accelerators.
  bool Key(UINT virtualKey, bool ctrl = false, bool shift = false, bool alt = false);
  // Selects an item as the user would (combo, list box, list view row, tab): the notification follows.
  bool Select(int id, int index);
  bool Select(int id, const std::string& text);
  bool MoveSlider(int id, int pos);
  // A month calendar: the user clicks that day.
  bool PickDate(int id, int year, int month, int day);
  bool Focus(int id);

  std::string Text(int id) const;  // ANSI bytes, as GetWindowText
  int Check(int id) const;
  bool Enabled(int id) const;
  bool Visible(int id) const;
  int CurSel(int id) const;
  std::vector<std::string> Items(int id) const;  // combo / list box items, list view first column
  CRect Geometry(int id) const;                  // pixels, relative to the root's client area

  // Runs the event loop for `ms` real milliseconds (timers, posted messages, painting).
  static void Pump(int ms = 0);
  // Pumps until `done` returns true or `timeoutMs` passes; returns done().
  static bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000);

  bool Grab(const std::string& pngPath) const;

 private:
  CWnd* root_;
};

}  // namespace platform::ui
