/*
 * Saves the machine's directory on entry and restores it on destruction.
 */
#include "testing/temp_folder/working_folder.h"

#include "platform/machine/machine.h"

WorkingFolder::WorkingFolder(const std::string& tag) : folder_("qv_" + tag) {}

WorkingFolder::~WorkingFolder() {
  // Runs before folder_ deletes its directory, so the machine leaves it first.
  if (entered_) platform::Machine::Current().SetCurrentDirectoryPath(previous_);
}

void WorkingFolder::Enter() {
  auto& machine = platform::Machine::Current();
  // A second Enter would otherwise save this folder itself.
  if (!entered_) previous_ = machine.CurrentDirectory();
  machine.SetCurrentDirectoryPath(folder_.windows());
  entered_ = true;
}
