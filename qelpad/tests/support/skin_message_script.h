// The utility's message boxes are skinned dialogs (149): a test answers them through the test driver,
// pressing OK (1) or Cancel (2) as scripted, and reads back each box's text (static 182). The few
// system boxes (the platform's own input checks) are answered and recorded in the same order; any
// other system box fails the test, for every message of the program is a skinned one, save the DOS
// boot maker's plain "Write Directory error" (and the mail library's own boxes, where a test says so).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/ui/message_box.h"
#include "platform/ui/test_driver.h"

namespace qelpad::test {

class SkinMessageScript : public platform::ui::DialogScript {
 public:
  explicit SkinMessageScript(std::vector<int> answers = {}, bool mailLibraryBoxes = false)
      : DialogScript(149, 182, std::move(answers), true) {
    answer_ = platform::ui::SetMessageBoxHandler([this, mailLibraryBoxes](const platform::ui::MessageBoxRecord& r) {
      // The platform's input checks warn with the exclamation icon.
      if (!mailLibraryBoxes && r.icon != MB_ICONEXCLAMATION && r.text != "Write Directory error") {
        ADD_FAILURE() << "a system message box instead of the skinned one: \"" << r.text << "\"";
      }
      return answer_(r);
    });
  }
  ~SkinMessageScript() { platform::ui::SetMessageBoxHandler(answer_); }
  SkinMessageScript(const SkinMessageScript&) = delete;
  SkinMessageScript& operator=(const SkinMessageScript&) = delete;

 private:
  platform::ui::MessageBoxHandler answer_;
};

}  // namespace qelpad::test
