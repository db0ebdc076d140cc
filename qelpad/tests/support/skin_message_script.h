// The utility's message boxes are skinned dialogs (149): a test answers them through the test driver,
// pressing OK (1) or Cancel (2) as scripted, and reads back each box's text (static 182). The few
// system boxes (the platform's own input checks) are answered and recorded in the same order.
#pragma once

#include <utility>
#include <vector>

#include "platform/ui/test_driver.h"

namespace qelpad::test {

class SkinMessageScript : public platform::ui::DialogScript {
 public:
  explicit SkinMessageScript(std::vector<int> answers = {}) : DialogScript(149, 182, std::move(answers), true) {}
};

}  // namespace qelpad::test
