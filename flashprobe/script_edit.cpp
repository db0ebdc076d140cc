// The script box: lines built from the page's fields by "Add", Delete and Clear, and the script
// file (text mode, at most 4096 bytes).
#include <cstdint>
#include <cstdio>

#include "flashprobe/flash_test_page.h"
#include "flashprobe/res/resource.h"
#include "platform/ui/file_dialog.h"
#include "platform/win/files.h"

namespace {
// Turns the page's fields into script lines and moves the script between the box, m_scriptText and
// a file. The box holds the current script: adding, deleting and saving start from its text and
// not from the member. A new line is checked against the limits of the current device before it is
// appended, and a refused one leaves the box as it was. Saving and loading share the same size
// limit.
constexpr std::size_t kMaxScriptBytes = 4096;

// The id must belong to a control on the page, as the pointer from GetDlgItem is used without a
// test.
std::string BoxText(const CWnd* page, int id) {
  CString text;
  page->GetDlgItem(id)->GetWindowText(text);
  return static_cast<const char*>(text);
}
}  // namespace

// Checks the start address first, then the length of the range. A false result means that the user
// has already been shown the reason, so callers just give up.
bool CPropertyPageFlashTest::CheckScriptParameters() {
  const TEST_DEVICE_RECORD& d = m_devices[m_nCurrentDevice];
  // Compared as unsigned 32-bit values, so that an unreadable field (-1) is out of every range.
  const auto block = static_cast<DWORD>(ReadNumberField(IDC_BLOCK));
  const auto page = static_cast<DWORD>(ReadNumberField(IDC_PAGE));
  const auto partition = static_cast<DWORD>(ReadNumberField(IDC_PARTITION));
  const auto lba = static_cast<DWORD>(ReadNumberField(IDC_LBA));
  const auto sectors = static_cast<DWORD>(ReadNumberField(IDC_SECTORS_EDIT));
  const auto percent = static_cast<DWORD>(ReadNumberField(IDC_PERCENT));
  const auto blocks = static_cast<DWORD>(d.blockCount), ppb = static_cast<DWORD>(d.pagesPerBlock),
             spp = static_cast<DWORD>(d.sectorsPerPage), lastLba = static_cast<DWORD>(d.lastLba);
  // The limit is printed only if the format has a %d; the other messages pass 0 to fill the
  // parameter.
  auto refuse = [this](const char* format, DWORD limit) {
    char text[96];
    std::snprintf(text, sizeof text, format, static_cast<int>(limit));
    MessageBox(text, "Info...", MB_OK | MB_ICONERROR);
    return false;
  };
  const bool logical = IsDlgButtonChecked(IDC_LOGICAL_ADDRESS) == BST_CHECKED;
  const bool physical = IsDlgButtonChecked(IDC_PBA) == BST_CHECKED;
  if (logical) {
    if (lba > lastLba) return refuse("LBA Range 0~%d", lastLba);
  } else {
    if (!physical) {
      ShowTestError(42);
      return false;
    }
    // With 4096 blocks the highest block is 4095, and an unreadable field becomes 4294967295 and
    // is refused.
    if (block > blocks - 1) return refuse("Block Range 0~%d", blocks - 1);
    if (page > ppb - 1) return refuse("Page Range 0~%d", ppb - 1);
    if (partition > spp - 1) return refuse("Partition Range 0~%d", spp - 1);
  }
  // Ends are computed in 64 bits, so that an empty field (-1) cannot wrap back into range.
  const std::uint64_t start = (std::uint64_t{block} * ppb + page) * spp + partition;
  // The start is an absolute sector: with 64 pages per block and 8 sectors per page, block 2, page
  // 2, partition 5 gives (2 * 64 + 2) * 8 + 5 = 1045.
  if (IsDlgButtonChecked(IDC_RANGE_ALL) != BST_CHECKED) {
    if (IsDlgButtonChecked(IDC_RANGE_SECTORS) == BST_CHECKED) {
      // Zero is refused first because the logical check below subtracts 1 from the end: from LBA
      // 990 with a last LBA of 999, 10 sectors fit and 11 do not.
      if (sectors == 0) return refuse("Sectors should not be 0", 0);
      if (!logical) {
        // For an erase the sectors field counts blocks: from block 4000 of 4096, 96 passes and 97
        // is refused.
        if (IsDlgButtonChecked(IDC_ERASE) == BST_CHECKED) {
          if (std::uint64_t{block} + sectors > blocks) return refuse("Blocks Over Range", 0);
        } else if (start + sectors > std::uint64_t{blocks} * ppb * spp) {
          return refuse("Sectors Over Range", 0);
        }
      } else if (std::uint64_t{lba} + sectors - 1 > lastLba) {
        return refuse("LBA Over Range", 0);
      }
    } else {
      if (IsDlgButtonChecked(IDC_RANGE_PERCENT) != BST_CHECKED) {
        ShowTestError(41);
        return false;
      }
      if (percent == 0 || percent > 100) return refuse("Percentage Range 1~100", 0);
    }
  }
  if (IsDlgButtonChecked(IDC_READ) == BST_CHECKED && sectors > 128) return refuse("Max number of Read Sectors is 128", 0);
  return true;
}

// Joins the fields with commas inside one pair of brackets, for example
// "(RWTest,5AA5,Physical,0,2,2,5,Sectros,20,BP_YES,ECCCHK__NO,)". The words are part of the script
// format, so respelling one here changes what gets written to script files.
bool CPropertyPageFlashTest::BuildScriptLine() {
  struct Function {
    int id;
    const char* text;
  };
  static constexpr Function kFunctions[] = {{IDC_ERASE, "Erase,"},     {IDC_READ, "Read,"},
                                            {IDC_WRITE, "Write,"},     {IDC_RW_TEST, "RWTest,"},
                                            {IDC_RW_MODE1, "RW1Test,"}, {IDC_RW_MODE2, "RW2Test,"},
                                            {IDC_RW_MODE3, "RW3Test,"}, {IDC_SCAN_DEFECT, "ScanDef,"},
                                            {IDC_GET_DEFECT, "GetDef,"}};
  int chosen = -1;
  for (int i = 0; i < 9 && chosen < 0; ++i)
    if (IsDlgButtonChecked(kFunctions[i].id) == BST_CHECKED) chosen = i;
  if (chosen < 0) {
    ShowTestError(40);
    return false;
  }
  // The first seven functions work on an address and a range; the last two skip the check. A new
  // entry in kFunctions must go on the right side of this border.
  if (chosen < 7 && !CheckScriptParameters()) return false;
  static constexpr const char* kPatterns[] = {"5AA5,", "A55A,", "55AA,", "AA55,", "0000,", "FFFF,", "SEQN,", "FILE,"};
  // No selection gives -1, which falls back to "SEQN," below, as does an index past the eight
  // names.
  const int pattern = static_cast<CComboBox*>(GetDlgItem(IDC_PATTERN_MODE))->GetCurSel();
  TEST_SCRIPT_LINE line = "(";
  line += kFunctions[chosen].text;
  line += pattern >= 0 && pattern < 8 ? kPatterns[pattern] : "SEQN,";
  line += IsDlgButtonChecked(IDC_LOGICAL_ADDRESS) == BST_CHECKED ? "Logical," : "Physical,";
  char number[24];
  // All four numbers are written for both address modes, so the later fields keep their places in
  // the line.
  for (int id : {IDC_LBA, IDC_BLOCK, IDC_PAGE, IDC_PARTITION}) {
    std::snprintf(number, sizeof number, "%i,", static_cast<int>(ReadNumberField(id)));
    line += number;
  }
  if (IsDlgButtonChecked(IDC_RANGE_SECTORS) == BST_CHECKED) {
    std::snprintf(number, sizeof number, "%i,", static_cast<int>(ReadNumberField(IDC_SECTORS_EDIT)));
    line += std::string("Sectros,") + number;
  } else if (IsDlgButtonChecked(IDC_RANGE_PERCENT) == BST_CHECKED) {
    std::snprintf(number, sizeof number, "%i,", static_cast<int>(ReadNumberField(IDC_PERCENT)));
    line += std::string("Percent,") + number;
  } else {
    // The empty second field stands where the other two choices have their number, so the count of
    // fields stays the same.
    line += "All,,";
  }
  line += IsDlgButtonChecked(IDC_BYPASS) == BST_CHECKED ? "BP_YES," : "BP__NO,";
  line += IsDlgButtonChecked(IDC_CHECK_ECC) == BST_CHECKED ? "ECCCHK_YES," : "ECCCHK__NO,";
  line += ")\r\n";
  // Appended only once the line is complete, so a refused line leaves no part of itself behind.
  m_scriptText += line;
  return true;
}

void CPropertyPageFlashTest::OnAddScript() {
  // Starts from the text in the box, so the new line follows whatever is shown there.
  m_scriptText = BoxText(this, IDC_SCRIPT);
  if (BuildScriptLine()) SetDlgItemText(IDC_SCRIPT, m_scriptText.c_str());
}

void CPropertyPageFlashTest::OnClearScript() {
  m_scriptText.clear();
  SetDlgItemText(IDC_SCRIPT, "");
}

void CPropertyPageFlashTest::OnDeleteScript() {
  std::string text = BoxText(this, IDC_SCRIPT);
  // Each built line has one opening bracket, at its start, so cutting at the last one removes the
  // last line with its line end. Text without a bracket is cleared as a whole.
  std::size_t last = text.rfind('(');
  text.erase(last == std::string::npos ? 0 : last);
  m_scriptText = text;
  SetDlgItemText(IDC_SCRIPT, text.c_str());
}

bool CPropertyPageFlashTest::SaveScriptTo(const std::string& path) {
  const std::string text = BoxText(this, IDC_SCRIPT);
  // CREATE_ALWAYS empties an existing file at once, so the question about overwriting has to come
  // before this call.
  HANDLE h = CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    MessageBox("Can't not create a file", "Info...", MB_OK | MB_ICONERROR);
    return false;
  }
  // Text mode: every line feed goes out with a carriage return before it.
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  DWORD written = 0;
  BOOL ok = WriteFile(h, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
  CloseHandle(h);
  // A short write counts as a failure too, although WriteFile itself reported success.
  return ok && written == out.size();
}

void CPropertyPageFlashTest::OnSaveScript() {
  const std::string text = BoxText(this, IDC_SCRIPT);
  if (text.empty()) {
    MessageBox("No input data", "Info...", MB_OK | MB_ICONERROR);
    return;
  }
  // Uses the limit that loading applies to the file, and tests it before the user is asked for a
  // name.
  if (text.size() > kMaxScriptBytes) {
    MessageBox("Script size cannot over 4096 Bytes", "Info...", MB_OK | MB_ICONERROR);
    return;
  }
  CFileDialog dialog(FALSE, "txt", "script", OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_ENABLESIZING,
                     "text file (*.txt)|*.txt||", this);
  if (dialog.DoModal() != IDOK) return;
  const std::string path = dialog.GetPathName();
  // Opened only to learn whether the file exists, since the dialog flags ask for no overwrite
  // prompt. If it cannot be opened, no question is asked.
  HANDLE existing = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (existing != INVALID_HANDLE_VALUE) {
    // Must be closed before SaveScriptTo runs: that opens the file with no sharing, which fails
    // while another handle is open.
    CloseHandle(existing);
    if (MessageBox("Do you want to overwrite the exist file", "Info...", MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  }
  SaveScriptTo(path);
}

// False means that the file could not be opened or read, and the caller reports it. An oversized
// file returns true because its message has already been shown here.
bool CPropertyPageFlashTest::LoadScriptFrom(const std::string& path) {
  HANDLE h = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD high = 0;
  DWORD size = GetFileSize(h, &high);
  // The high half is needed because a file of 4 GB plus 10 bytes has a low half of just 10. A
  // failed size query gives 0xFFFFFFFF and is refused here as well.
  if (high != 0 || size > kMaxScriptBytes) {
    CloseHandle(h);
    MessageBox("Script size cannot over 4096 Bytes", "Info...", MB_OK | MB_ICONERROR);
    return true;
  }
  std::string text(size, '\0');
  DWORD got = 0;
  // An empty file skips the read and loads as an empty script.
  BOOL ok = size == 0 || ReadFile(h, text.data(), size, &got, nullptr);
  CloseHandle(h);
  if (!ok) return false;
  // Drops the filler at the end if fewer bytes arrived than the size promised.
  text.resize(got);
  // One character per byte: a NUL in a hand-edited file must not cut the text short.
  for (char& c : text)
    if (c == '\0') c = ' ';
  m_scriptText = text;
  SetDlgItemText(IDC_SCRIPT, m_scriptText.c_str());
  return true;
}

void CPropertyPageFlashTest::OnLoadScript() {
  CFileDialog dialog(TRUE, "txt", "*.txt", OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_ENABLESIZING,
                     "text file (*.txt)|*.txt||", this);
  // A file that cannot be opened counts as a cancelled load.
  if (dialog.DoModal() != IDOK || !LoadScriptFrom(dialog.GetPathName())) ShowTestError(50);
}
