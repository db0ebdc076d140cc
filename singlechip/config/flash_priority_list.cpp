/*
 * Keeps a list file in two parallel forms, its raw lines and the entries parsed from them, tied
 * together by lineIndex_. Read fills both, SwapEntries changes both in step, and Write uses the
 * raw lines alone, so whatever was not parsed still returns to the file. MarkConflicts stores the
 * count that StatusText prints, so it has to run first for the same row.
 */
#include "singlechip/config/flash_priority_list.h"

#include <algorithm>

#include "platform/win/mfc_files.h"
#include "singlechip/config/flash_table.h"
#include "singlechip/config/production_config.h"

bool FlashPriorityList::Read(const std::string& workingDirectory, int revision, DWORD bin2) {
  lines_.clear(), names_.clear(), rest_.clear(), values_.clear(), lineIndex_.clear(), labels_.clear();
  largestValueCount_ = 17;
  conflicts_ = 0;
  path_ = FlashListPath(workingDirectory, static_cast<char>('A' + revision), bin2);
  CStdioFile file;
  if (!file.Open(path_.c_str(), CFile::modeRead | CFile::typeText)) return false;
  FlashListSection section = FlashListSection::None;
  CString text;
  while (file.ReadString(text)) {
    std::string line(text.GetString(), static_cast<std::size_t>(text.GetLength()));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(line);
    // The silent test runs first, so a section name inside a comment line does not switch the
    // section.
    if (FlashListLineIsSilent(line) || FlashListSectionOf(line, section)) continue;
    if (section != FlashListSection::FlashList || entryCount() >= kMaxEntries) continue;
    auto tokens = FlashListTokens(line);
    if (tokens.empty()) continue;
    names_.emplace_back(tokens[0].substr(0, 31));
    // The rest: after the name and the one separator that follows it.
    std::size_t after = static_cast<std::size_t>(tokens[0].data() - line.data()) + tokens[0].size();
    // The tokens point into line, so the pointer difference is an offset: for "PART_B\tec f1" it
    // is 6 and the rest starts at 7. A line with only a name gives an empty text.
    rest_.push_back(after < line.size() ? line.substr(after + 1, 255) : std::string());
    // Padded with zeros to 22, so that later code can index any value without knowing how many the
    // line had.
    std::vector<BYTE> v(kMaxValues, 0);
    const int n = static_cast<int>(std::min<std::size_t>(tokens.size() - 1, kMaxValues));
    for (int k = 0; k < n; ++k) v[static_cast<std::size_t>(k)] = static_cast<BYTE>(FlashListHex(tokens[static_cast<std::size_t>(k) + 1]));
    values_.push_back(std::move(v));
    largestValueCount_ = std::max(largestValueCount_, n);
    lineIndex_.push_back(lineCount() - 1);
  }
  file.Close();
  Label();
  return true;
}

bool FlashPriorityList::Write() const {
  std::string text;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    text += lines_[i];
    if (i + 1 < lines_.size()) text += "\r\n";
  }
  return ReplaceTextFile(path_, text);
}

bool FlashPriorityList::SwapEntries(int direction, int row) {
  const int other = direction < 0 ? row - 1 : row + 1;
  if (row < 0 || row >= entryCount() || other < 0 || other >= entryCount()) return false;
  const auto a = static_cast<std::size_t>(row), b = static_cast<std::size_t>(other);
  // largestValueCount_ is the longest count read, at least 17, so the values beyond it are zero in
  // both rows and need no exchange.
  std::swap_ranges(values_[a].begin(), values_[a].begin() + largestValueCount_, values_[b].begin());
  std::swap(names_[a], names_[b]);
  std::swap(rest_[a], rest_[b]);
  // The texts trade places but lineIndex_ does not: each row keeps its position in the file and so
  // still points at its own text.
  std::swap(lines_[static_cast<std::size_t>(lineIndex_[a])], lines_[static_cast<std::size_t>(lineIndex_[b])]);
  return true;
}

void FlashPriorityList::Label() {
  labels_.clear();
  for (int e = 0; e < entryCount(); ++e) labels_.push_back(std::to_string(e));
}

int FlashPriorityList::MarkConflicts(int row) {
  Label();
  if (row < 0 || row >= entryCount()) return 0;
  const auto& mine = values_[static_cast<std::size_t>(row)];
  int count = 0;
  for (int e = 0; e < entryCount(); ++e) {
    if (e == row) continue;
    const auto& v = values_[static_cast<std::size_t>(e)];
    // An ID byte that a line did not have counts as 0 here.
    if (v[0] == mine[0] && v[1] == mine[1] && v[3] == mine[3]) {
      labels_[static_cast<std::size_t>(e)] += " ***";
      ++count;
    }
  }
  labels_[static_cast<std::size_t>(row)] += " <--";
  conflicts_ = count;
  return count;
}

std::string FlashPriorityList::StatusText(int row) const {
  std::string text = std::to_string(row);
  if (conflicts_ == 1) text += " ( There is 1 conflict ID )";
  if (conflicts_ > 1) text += " ( There are " + std::to_string(conflicts_) + " conflict IDs )";
  return text;
}
