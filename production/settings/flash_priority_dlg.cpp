/*
 * Reads flash_list.txt into a table of all its lines and a set of parallel tables for the entries
 * of its [FLASH_LIST] section, then shows one list row per entry. One index serves the list row
 * and the entry tables, and m_entryLine leads from it to the line in m_lines. OnUp and OnDown swap
 * neighbours in memory, and Mark then repaints the rows and flags matching IDs. The file changes
 * only when OnSave writes m_lines back.
 */
#include "production/settings/flash_priority_dlg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/win/files.h"
#include "platform/win/mfc_files.h"

namespace {

// Headers that end the [FLASH_LIST] section. Lines under a header absent from this table would
// still be taken for entries.
constexpr const char* kOtherSections[] = {"[CID]",     "[CSD]",    "[COMP_PARAS]",
                                          "[VERSION]", "[EXT_CSD]", "[SD_SCR]",
                                          "[SD_SIZE_OF_PROTECTED_AREA]"};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

BEGIN_MESSAGE_MAP(CDialog_Adjust_FlashID_piority, CDialog)
  ON_COMMAND(IDOK, &CDialog_Adjust_FlashID_piority::OnOK)
  ON_COMMAND(IDCANCEL, &CDialog_Adjust_FlashID_piority::OnNothing)
  ON_BN_CLICKED(1097, &CDialog_Adjust_FlashID_piority::OnSave)
  ON_BN_CLICKED(1095, &CDialog_Adjust_FlashID_piority::OnUp)
  ON_BN_CLICKED(1096, &CDialog_Adjust_FlashID_piority::OnDown)
  ON_BN_CLICKED(1046, &CDialog_Adjust_FlashID_piority::OnExit)
  ON_NOTIFY(NM_CLICK, 1098, &CDialog_Adjust_FlashID_piority::OnClickList)
  ON_BN_CLICKED(1100, &CDialog_Adjust_FlashID_piority::OnClearSel)
  ON_NOTIFY(LVN_KEYDOWN, 1098, &CDialog_Adjust_FlashID_piority::OnKeydownList)
END_MESSAGE_MAP()

CDialog_Adjust_FlashID_piority::CDialog_Adjust_FlashID_piority(CWnd* parent, int)
    : CDialog(IDD_FLASH_PRIORITY, parent) {}

// Built anew from the process's current directory at each call, so reading and saving meet the
// same file only while that directory stays the same.
std::string CDialog_Adjust_FlashID_piority::FilePath() const {
  char folder[256] = {};
  GetCurrentDirectory(sizeof folder, folder);
  return std::string(folder) + "\\flash_list.txt";
}

// Empties every table first, so a second read does not append to the first. Each line is kept in
// m_lines, entry or not, which lets a save reproduce comments and other sections. False means the
// file did not open or exceeds the limits.
bool CDialog_Adjust_FlashID_piority::ReadFlashListFile() {
  m_partNames.clear();
  m_rests.clear();
  m_lines.clear();
  m_values.clear();
  m_entryLine.clear();
  m_entryCount = 0;
  m_lineCount = 0;
  m_widest = 32;
  CStdioFile file;
  if (!file.Open(FilePath().c_str(), CFile::modeRead | CFile::typeText)) return false;
  bool inList = false;
  CString text;
  while (file.ReadString(text)) {
    std::string line = text.str();
    // A carriage return left in place would count towards the length limit and end up in the last
    // column and in the saved line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The tables are bounded; a file that does not fit is refused rather than cut on save.
    if (m_lineCount >= kPriorityMaxLines || static_cast<int>(line.size()) > kPriorityMaxLineLength) {
      file.Close();
      MessageBox("flash_list.txt has more than 1024 lines or a line longer than 287 characters; it cannot be "
                 "edited here.",
                 "Info", MB_OK | MB_ICONERROR);
      m_lineCount = 0;
      m_entryCount = 0;
      return false;
    }
    m_lines.push_back(line);
    // Shorter lines and those starting with a slash are kept for saving, but are tested neither as
    // headers nor as entries.
    if (line.size() >= 5 && line[0] != '/') {
      bool other = false;
      for (const char* s : kOtherSections) other = other || line.find(s) != std::string::npos;
      if (line.find("[FLASH_LIST]") != std::string::npos) {
        inList = true;
      } else if (other) {
        inList = false;
      } else if (inList && m_entryCount < kPriorityMaxLines) {
        // Splits at the first blank after the name: "AB12 2C 64 44 4B" gives the name AB12, the
        // rest "2C 64 44 4B" and the values 0x2C, 0x64, 0x44 and 0x4B. Leading blanks are skipped,
        // and only one blank is dropped between name and rest.
        std::size_t start = 0;
        while (start < line.size() && IsBlank(line[start])) ++start;
        std::size_t end = start;
        while (end < line.size() && !IsBlank(line[end])) ++end;
        m_partNames.push_back(line.substr(start, end - start));
        m_rests.push_back(end < line.size() ? line.substr(end + 1) : std::string());
        // Always 32 bytes, zero-filled, so MarkConflicts can index bytes 0, 1 and 3 even for an
        // entry with fewer values.
        std::vector<uint8_t> values(32, 0);
        std::istringstream tokens(line.substr(end));
        std::string token;
        int n = 0;
        while (tokens >> token) {
          // Only the low byte is kept, so 1FF becomes 0xFF, and a token that is not hexadecimal
          // becomes 0. Tokens after the 32nd are counted for m_widest but not stored.
          if (n < 32) values[static_cast<std::size_t>(n)] = static_cast<uint8_t>(std::strtoul(token.c_str(), nullptr, 16));
          ++n;
        }
        if (n > m_widest) m_widest = n;
        m_values.push_back(values);
        // The line counter has not advanced yet, so it is the index of the line just added to
        // m_lines.
        m_entryLine.push_back(m_lineCount);
        ++m_entryCount;
      }
    }
    ++m_lineCount;
  }
  file.Close();
  return true;
}

bool CDialog_Adjust_FlashID_piority::WriteFlashListFile() {
  CStdioFile file;
  // Opening with modeCreate empties an existing file at once, before the first line is written.
  if (!file.Open(FilePath().c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeText)) {
    MessageBox(" update file(flash_list.txt) fail ", "Info", MB_OK | MB_ICONERROR);
    return false;
  }
  for (int i = 0; i < m_lineCount; ++i) {
    file.WriteString(m_lines[static_cast<std::size_t>(i)].c_str());
    // Newlines go between lines only; none follows the last.
    if (i < m_lineCount - 1) file.WriteString("\n");
  }
  file.Close();
  return true;
}

void CDialog_Adjust_FlashID_piority::SwapEntries(int entry, int direction) {
  const auto a = static_cast<std::size_t>(entry);
  const auto b = static_cast<std::size_t>(direction == 1 ? entry - 1 : entry + 1);
  std::swap(m_values[a], m_values[b]);
  std::swap(m_partNames[a], m_partNames[b]);
  std::swap(m_rests[a], m_rests[b]);
  std::swap(m_lines[static_cast<std::size_t>(m_entryLine[a])], m_lines[static_cast<std::size_t>(m_entryLine[b])]);
}

void CDialog_Adjust_FlashID_piority::SetRowText(int row, const char* first) {
  CListCtrl* list = List();
  list->SetRedraw(FALSE);
  list->SetItemText(row, 0, first);
  list->SetRedraw(TRUE);
}

// Compares bytes 0, 1 and 3 only, so 2C 64 44 4B and 2C 64 08 4B count as equal. The selected row
// matches itself and is included in the result, so an ID without a twin gives 1. A row outside the
// entries gives 0 and marks nothing.
int CDialog_Adjust_FlashID_piority::MarkConflicts(int row) {
  if (row < 0 || row >= m_entryCount) return 0;
  const std::vector<uint8_t>& id = m_values[static_cast<std::size_t>(row)];
  int count = 0;
  char text[32];
  for (int i = 0; i < m_entryCount; ++i) {
    std::snprintf(text, sizeof text, "%i <--", row);
    SetRowText(row, text);
    const std::vector<uint8_t>& v = m_values[static_cast<std::size_t>(i)];
    if (v[0] == id[0] && v[1] == id[1] && v[3] == id[3]) {
      std::snprintf(text, sizeof text, "%i ***", i);
      SetRowText(i, text);
      ++count;
    }
  }
  return count;
}

// The first snprintf returns the length of the row number, and the conflict note is appended from
// there. With a count of 0 the number stands alone.
void CDialog_Adjust_FlashID_piority::ShowSelectionStatus(int row, int count) {
  char text[96];
  int n = std::snprintf(text, sizeof text, "%i", row);
  if (count == 1)
    std::snprintf(text + n, sizeof text - n, " ( There is %i conflict ID )", count);
  else if (count > 1)
    std::snprintf(text + n, sizeof text - n, " ( There are %i conflict IDs )", count);
  SetDlgItemText(1099, text);
}

// Writing plain numbers back into column 0 also removes the marks left by MarkConflicts.
void CDialog_Adjust_FlashID_piority::FillRows() {
  CListCtrl* list = List();
  char text[16];
  for (int i = 0; i < m_entryCount; ++i) {
    std::snprintf(text, sizeof text, "%i", i);
    list->SetRedraw(FALSE);
    list->SetItemText(i, 0, text);
    list->SetItemText(i, 1, m_partNames[static_cast<std::size_t>(i)].c_str());
    list->SetItemText(i, 2, m_rests[static_cast<std::size_t>(i)].c_str());
    list->SetRedraw(TRUE);
  }
}

void CDialog_Adjust_FlashID_piority::ClearRows() {
  for (int i = 0; i < m_rowCount; ++i)
    for (int col = 1; col < 3; ++col) List()->SetItemText(i, col, "------");
}

void CDialog_Adjust_FlashID_piority::BuildListView() {
  CListCtrl* list = List();
  list->DeleteAllItems();
  CRect r;
  list->GetClientRect(&r);
  // The columns take 1, 3 and 15 twentieths of the width: 800 pixels give 40, 120 and 600, with 40
  // left over.
  const int unit = r.Width() / 20;
  list->InsertColumn(0, "Line", LVCFMT_LEFT, unit);
  list->InsertColumn(1, "Production#", LVCFMT_LEFT, 3 * unit);
  list->InsertColumn(2, "ID code", LVCFMT_LEFT, 15 * unit);
  char text[16];
  for (int i = 0; i < m_rowCount; ++i) {
    std::snprintf(text, sizeof text, "%d", i);
    list->InsertItem(i, text);
    list->SetItemText(i, 1, "------");
    list->SetItemText(i, 2, "------");
  }
  ShowSelectionStatus(list->GetSelectionMark(), m_conflictCount);
}

BOOL CDialog_Adjust_FlashID_piority::OnInitDialog() {
  CDialog::OnInitDialog();
  if (ReadFlashListFile()) {
    for (int id : {1095, 1096, 1100}) Enable(id, true);
    Enable(1097, false);
    // Set before BuildListView, which inserts this many rows; FillRows only sets texts and needs
    // the rows to exist.
    m_rowCount = m_entryCount;
    BuildListView();
    ClearRows();
    FillRows();
  } else {
    for (int id : {1095, 1096, 1100, 1097, 1098}) Enable(id, false);
  }
  return TRUE;
}

// The refill has to come first, since it would erase the marks if it ran after MarkConflicts.
void CDialog_Adjust_FlashID_piority::Mark(int row) {
  FillRows();
  m_conflictCount = MarkConflicts(row);
  ShowSelectionStatus(row, m_conflictCount);
}

void CDialog_Adjust_FlashID_piority::OnClickList(NMHDR*, LRESULT* result) {
  *result = 0;
  Mark(List()->GetSelectionMark());
}

// The notification arrives before the list moves its selection, so the row about to be selected is
// worked out here: Up on row 5 marks row 4. At either end, and for other keys, nothing changes.
void CDialog_Adjust_FlashID_piority::OnKeydownList(NMHDR* hdr, LRESULT* result) {
  *result = 0;
  int row = List()->GetSelectionMark();
  const WORD key = reinterpret_cast<NMLVKEYDOWN*>(hdr)->wVKey;
  if (key == VK_UP && row > 0) {
    --row;
  } else if (key == VK_DOWN && row < m_rowCount - 1) {
    ++row;
  } else {
    return;
  }
  Mark(row);
}

void CDialog_Adjust_FlashID_piority::OnUp() {
  const int row = List()->GetSelectionMark();
  // Covers no selection (-1) as well as the first entry, which has no neighbour above.
  if (row <= 0 || row >= m_entryCount) return;
  Enable(1097, true);
  SwapEntries(row, 1);
  List()->SetSelectionMark(row - 1);
  Mark(row);
}

void CDialog_Adjust_FlashID_piority::OnDown() {
  const int row = List()->GetSelectionMark();
  // The -1 needs its own test because it would pass the upper bound once the list has entries.
  if (row == -1 || row >= m_entryCount - 1) return;
  Enable(1097, true);
  SwapEntries(row, 2);
  List()->SetSelectionMark(row + 1);
  Mark(row);
}

void CDialog_Adjust_FlashID_piority::OnClearSel() {
  List()->SetSelectionMark(-1);
  FillRows();
  ShowSelectionStatus(-1, m_conflictCount);
}

void CDialog_Adjust_FlashID_piority::OnSave() {
  WriteFlashListFile();
  Enable(1097, false);
}
