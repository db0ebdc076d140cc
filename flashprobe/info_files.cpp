// Save, Save as, Load and Compare of the information texts. Saved files go through a text-mode
// stream: every line feed gets a carriage return before it, so box lines end CR CR LF.
#include <cstdio>
#include <cstring>

#include "flashprobe/flash_test_page.h"
#include "flashprobe/res/resource.h"
#include "platform/ui/file_dialog.h"

namespace {

// One row of the comparison table: labelTabs tabs follow the name, and tabs tabs follow each value
// that was found.
struct Item {
  const char* name;
  int labelTabs;
  int tabs;
};

// Finds the first place where the name's first two and last two characters match at the right
// distance, then takes the text from two characters after the colon up to the next slash. In
// "CodeBank: 12//" the colon is at 8 and the slash at 12, which gives "12". The characters between
// are not compared, so a new item name must differ from the others in those four or in length.
std::string ValueOf(const std::string& text, const std::string& name, bool* found) {
  *found = false;
  const std::size_t n = name.size();
  if (n < 2) return {};
  // The whole text is searched, not only its first 900 characters.
  for (std::size_t i = 0; i + n <= text.size(); ++i) {
    if (text[i] != name[0] || text[i + 1] != name[1] || text[i + n - 2] != name[n - 2] || text[i + n - 1] != name[n - 1])
      continue;
    *found = true;
    std::size_t j = text.find(':', i);
    if (j == std::string::npos || j > i + 100) return {};
    std::size_t k = text.find('/', j);
    // A slash right after the colon would make the length k - j - 2 wrap below zero. A slash at j
    // + 2 is accepted and gives an empty value, with *found still true.
    if (k == std::string::npos || k > j + 100 || k < j + 2) return {};
    return text.substr(j + 2, k - j - 2);
  }
  return {};
}

}  // namespace

// Saves what the info box shows, not m_infoText. True means that every byte was written, counted
// after the line feeds were expanded.
bool CPropertyPageFlashTest::SaveInfoTo(const std::string& path) {
  CString box;
  GetDlgItem(IDC_INFO)->GetWindowText(box);
  std::string text = static_cast<const char*>(box);
  // CREATE_ALWAYS empties an existing file at once, so the question about overwriting has to come
  // before this call.
  HANDLE h = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    MessageBox("Can't not create a file", "Info...", MB_OK | MB_ICONERROR);
    return false;
  }
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  DWORD written = 0;
  WriteFile(h, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
  CloseHandle(h);
  return written == out.size();
}

void CPropertyPageFlashTest::OnSaveInfo() { OnSaveAs(); }

void CPropertyPageFlashTest::OnSaveAs() {
  if (GetDlgItem(IDC_INFO)->GetWindowTextLength() == 0) {
    MessageBox("No input data", "Info...", MB_OK | MB_ICONERROR);
    return;
  }
  CFileDialog dialog(FALSE, "txt", "result", OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_ENABLESIZING,
                     "text file (*.txt)|*.txt||", this);
  if (dialog.DoModal() != IDOK) return;
  const std::string path = dialog.GetPathName();
  // This open only tests whether the file exists. Its handle must be closed before SaveInfoTo,
  // which opens the path with no sharing and would fail while another handle is open.
  HANDLE existing = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (existing != INVALID_HANDLE_VALUE) {
    CloseHandle(existing);
    if (MessageBox("Do you want to overwrite the exist file", "Info...", MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  }
  SaveInfoTo(path);
}

// Takes at most the first 2048 bytes and ignores the rest. False means only that the file could
// not be opened.
bool CPropertyPageFlashTest::LoadInfoFrom(const std::string& path) {
  HANDLE h = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buffer[2048];
  DWORD got = 0;
  ReadFile(h, buffer, sizeof buffer, &got, nullptr);
  CloseHandle(h);
  m_loadedInfo.assign(buffer, got);
  return true;
}

void CPropertyPageFlashTest::OnLoadInfo() {
  // The earlier text is dropped before the dialog opens, so a cancelled load leaves nothing
  // loaded.
  m_loadedInfo.clear();
  CFileDialog dialog(TRUE, "txt", "*.txt", OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_ENABLESIZING,
                     "text file (*.txt)|*.txt||", this);
  // A file that cannot be opened counts as a cancelled load.
  if (dialog.DoModal() != IDOK || !LoadInfoFrom(dialog.GetPathName())) {
    m_bLoaded = 0;
    ShowTestError(23);
    return;
  }
  SetDlgItemText(IDC_LOAD_INFO, "Load*");
  m_bLoaded = 1;
  // Compare needs both texts, so a load enables it only after Get Info has succeeded in setting
  // m_bGotInfo.
  GetDlgItem(IDC_COMPARE)->EnableWindow(m_bGotInfo ? TRUE : FALSE);
}

std::string CPropertyPageFlashTest::BuildComparison() const {
  std::vector<Item> items = {{"Flash Part No.", 2, 3}, {"Total Flash Size", 1, 4}, {"Number of Flash", 1, 4}};
  // The items keep pointers into this array, so each generated name needs its own row: 0 to 7 for
  // the flash IDs, 8 to 23 for the unique IDs.
  static char names[24][24];
  for (int k = 1; k <= 8; ++k) {
    std::snprintf(names[k - 1], sizeof names[0], "Flash ID %d", k);
    items.push_back({names[k - 1], 2, 1});
  }
  if (m_bUniqueId == 1)
    for (int k = 1; k <= 16; ++k) {
      std::snprintf(names[7 + k], sizeof names[0], "Unique Flash ID %d", k);
      items.push_back({names[7 + k], 2, 1});
    }
  for (Item it : std::initializer_list<Item>{{"CodeBank", 2, 4}, {"CodeSwap", 2, 4}, {"MRX Version", 2, 2},
                                             {"VID & PID", 2, 3}, {"Vendor Name", 2, 4}, {"Product Name", 2, 4},
                                             {"Serial Number", 2, 1}, {"Real Density", 2, 4}, {"Error Code", 2, 4}})
    items.push_back(it);
  std::string out = "Information Item\tCurrent\t\t\t\tLoaded\t\t\t\tPass\r\n";
  out += std::string(93, '=') + "\r\n";
  for (const Item& it : items) {
    out += it.name;
    out += ':';
    out += std::string(static_cast<std::size_t>(it.labelTabs), '\t');
    CompareInfoItem(out, it.name, it.tabs);
  }
  return out;
}

// A missing item gets four tabs in place of value and tabs, which keeps the later columns in line.
// The verdict stays blank when both values are empty; a value on one side only gives NO.
void CPropertyPageFlashTest::CompareInfoItem(std::string& table, const char* name, int tabs) const {
  std::string values[2];
  const std::string* texts[2] = {&m_currentInfo, &m_loadedInfo};
  for (int t = 0; t < 2; ++t) {
    bool found = false;
    values[t] = ValueOf(*texts[t], name, &found);
    if (!found) {
      table += "\t\t\t\t";
    } else {
      table += values[t];
      table += std::string(static_cast<std::size_t>(tabs), '\t');
    }
  }
  if (values[0].empty() && values[1].empty())
    table += "\r\n";
  else
    table += values[0] == values[1] ? "YES\r\n" : "NO\r\n";
}

void CPropertyPageFlashTest::OnCompareInfo() {
  m_infoText = BuildComparison();
  ShowInfoText();
  // Saving takes its text from the box, which now holds the table instead of an information text.
  // m_currentInfo and m_loadedInfo are untouched, so the comparison can be repeated.
  GetDlgItem(IDC_SAVE_INFO)->EnableWindow(FALSE);
}
