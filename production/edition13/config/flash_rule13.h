// Edition 1.3's flash list rule: its list folders (model 4739 reads the 4752 lists) and its
// one-pass match that takes the flag word, the value-26 factor and the second-channel flag, and its
// list reading: command sets by rows, sections going on into the next file of a load.
#pragma once

#include "production/config/flash_tables.h"

namespace e13 {

class FlashListRule13 : public FlashListRule {
 public:
  std::string Folder(const std::string& controllerType, const std::string& version) const override;
  bool OnePass() const override { return true; }
  void BeginMatch(PORT_RECORD& port) const override;
  void TakeGeometry(PORT_RECORD& port, const int32_t* v) const override;
  bool CommandSetRows() const override { return true; }
  bool SectionCarriesOver() const override { return true; }
};

}  // namespace e13
