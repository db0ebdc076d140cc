// The flash-ID priority dialog's copy of one flash list: every raw line of the file, and for up to
// 1024 entries their names, ID texts and value bytes, so that entries can change places and the
// file be written back with only those lines moved.
#pragma once

#include <string>
#include <vector>

#include "platform/win/win_types.h"

class FlashPriorityList {
 public:
  static constexpr int kMaxEntries = 1024;
  static constexpr int kMaxValues = 22;

  // Reads "<dir>\FlashList_N|B\flash_list_<'A' + revision>.txt"; false when it cannot be opened.
  bool Read(const std::string& workingDirectory, int revision, DWORD bin2);
  // Writes every raw line back, a line end after each but the last; false when the file cannot be
  // replaced (it then keeps its old content).
  bool Write() const;
  // Exchanges entry row with its neighbour above (direction < 0) or below; false (and nothing
  // changed) at the ends of the list or for a row out of range.
  bool SwapEntries(int direction, int row);
  // Entries other than row whose 1st, 2nd and 4th ID bytes equal row's; 0 for row -1.
  int MarkConflicts(int row);

  int entryCount() const { return static_cast<int>(names_.size()); }
  int lineCount() const { return static_cast<int>(lines_.size()); }
  int largestValueCount() const { return largestValueCount_; }
  const std::string& name(int e) const { return names_[static_cast<std::size_t>(e)]; }
  const std::string& idCode(int e) const { return rest_[static_cast<std::size_t>(e)]; }
  BYTE value(int e, int k) const { return values_[static_cast<std::size_t>(e)][static_cast<std::size_t>(k)]; }
  int lineOf(int e) const { return lineIndex_[static_cast<std::size_t>(e)]; }
  // Column 0 of each row after the last marking: "%i", "%i ***" for a conflict, "%i <--" for the row.
  const std::vector<std::string>& rowLabels() const { return labels_; }
  int conflictCount() const { return conflicts_; }
  // The status text for a row: "%i", then the conflict count when there is one.
  std::string StatusText(int row) const;
  const std::string& path() const { return path_; }

 private:
  void Label();

  std::string path_;
  std::vector<std::string> lines_;  // every line of the file, whole
  std::vector<std::string> names_;  // at most 31 characters
  std::vector<std::string> rest_;   // at most 255 characters
  std::vector<std::vector<BYTE>> values_;
  std::vector<int> lineIndex_;
  std::vector<std::string> labels_;
  int largestValueCount_ = 17;
  int conflicts_ = 0;
};
