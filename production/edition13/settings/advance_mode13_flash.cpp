// Edition 1.3's flash part, controller, code-bank version (with the two image checksums), card
// size and partition choices of the settings dialog.
#include <cstring>
#include <memory>
#include <vector>

#include "platform/dev/image_files.h"
#include "platform/win/files.h"
#include "platform/win/profile.h"
#include "platform/win/threads.h"
#include "production/config/code_bank.h"
#include "production/config/flash_tables.h"
#include "production/edition13/config/code_bank13.h"
#include "production/edition13/config/crc32_13.h"
#include "production/edition13/config/tool_settings13.h"
#include "production/edition13/settings/advance_mode13_dlg.h"
#include "production/edition13/settings/partition13_dlgs.h"
#include "production/settings/advance_mode_dlg.h"

namespace e13 {

namespace {

// Code-bank lookups start from the working directory of the process, not from the folder of the
// executable, so anything that changes the former also moves where images and version lists are
// sought.
std::string CurrentDirectory() {
  char dir[MAX_PATH] = {};
  GetCurrentDirectory(sizeof dir, dir);
  return dir;
}

}  // namespace

// The pattern carries its own leading backslash, so callers append it straight to a folder. The
// flash type matters only for FDM images: kind 1, variant 1, type 7 gives "\3417E*FDM*NOP*.HEX",
// while a type other than 6 or 7 gives "", which the scan takes as nothing to look for.
std::string CodeBankImagePattern(int kind, int variant, uint8_t flashType) {
  const std::string prefix = variant == 0 ? "\\3417B*" : "\\3417E*";
  if (kind == 0) return prefix + "CODESWAP*.BIN";
  if (kind != 1) return "";
  if (flashType == 6) return prefix + "FDM*SLC*.HEX";
  if (flashType == 7) return prefix + "FDM*NOP*.HEX";
  return "";
}

// The first character of the version is dropped and up to seven are kept, so "A1234567B" ends in
// "1234567". A version shorter than two characters adds nothing and leaves the bare 3417 folder.
std::string CodeBankImageFolder(const std::string& directory, const std::string& version) {
  std::string folder = directory + "\\CodeBank\\3417\\";
  if (version.size() > 1) folder += version.substr(1, 7);
  return folder;
}

// Returns 1 with path and size filled from the first match the file system reports; further
// matches are ignored. On 0 both outputs keep their old values, so they mean something only after
// a 1. The folder comes from CODEBANK_VER and the FDM pattern from FLASH_PARA[4], so both fields
// must be current before the call.
int CDialog_AdvanceMode::ScanCodeBank3417(std::string& path, uint64_t& size, int kind, int variant) {
  const std::string pattern = CodeBankImagePattern(kind, variant, m_config.FLASH_PARA[4]);
  if (pattern.empty()) return 0;
  const std::string folder = CodeBankImageFolder(CurrentDirectory(), m_config.CODEBANK_VER);
  WIN32_FIND_DATA found{};
  HANDLE find = FindFirstFile((folder + pattern).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return 0;
  FindClose(find);
  path = folder + "\\" + found.cFileName;
  size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  return 1;
}

// Both sums are zeroed first, so a missing or refused image leaves 0 instead of the sum of the
// previously chosen version.
void CDialog_AdvanceMode::ListCodeBankFiles(int variant) {
  m_config.codeSwapCheckSum = 0;
  m_config.fdmCheckSum = 0;
  std::string path;
  uint64_t size = 0;
  if (ScanCodeBank3417(path, size, 0, variant) != 0) {
    // An image over the buffer is refused, never loaded past it.
    uint8_t image[kCodeSwapImageSize] = {};
    const imagefile::ImageLoad load = imagefile::LoadImageFile(path, image, sizeof image);
    // The first test looks at the file size on disk, the second at what the loader reported while
    // filling the buffer; either one keeps the sum at 0.
    if (size > kCodeSwapImageSize || load.overflow)
      MessageBox(("The code swap image is larger than 2048 bytes:\n" + path).c_str(), "Advance Setting", MB_OK);
    else
      m_config.codeSwapCheckSum = prodcfg::CodeSwapCrc(image, sizeof image);
  }
  if (ScanCodeBank3417(path, size, 1, variant) != 0) {
    // The buffer length is part of the result, because the CRC below runs over all of it including
    // the zero fill. A file of 64077 bytes is summed over 26624 bytes, one of 64078 over 51200, so
    // changing these limits changes the checksum of the same image.
    const std::size_t length = size > kFdmLargeFileThreshold ? kFdmImageLarge : kFdmImageSmall;
    std::vector<uint8_t> buffer(length, 0);
    const imagefile::ImageLoad load = imagefile::LoadImageFile(path, buffer.data(), buffer.size());
    if (load.overflow)
      MessageBox(("The FDM image does not fit its buffer:\n" + path).c_str(), "Advance Setting", MB_OK);
    else
      m_config.fdmCheckSum = Crc32(buffer.data(), buffer.size());
  }
}

// Refills list 1299 and the version table from the index file CBVer names, in the folder that fits
// CONTROLLER_TYPE; the caller must therefore set the type first. If the index isn't found, it
// returns before touching the old list, table or sums.
void CDialog_AdvanceMode::ListCodeBankVersions(int variant) {
  std::string folder = CurrentDirectory();
  const std::string type = m_config.CONTROLLER_TYPE.str();
  if (type.rfind("QV4764", 0) == 0 || type.rfind("QV4769", 0) == 0)
    folder += "\\CodeBank\\3185";
  else if (type.find("QV4752") != std::string::npos || type.rfind("QV4739", 0) == 0)
    folder += "\\CodeBank\\3417";
  std::string indexPath;
  const std::string cbVer = g_ToolSettings13.CBVer;
  if (cbVer.empty() || !FindCodeBankIni(folder, cbVer, indexPath)) {
    const std::string searched = folder + "\\" + (cbVer.empty() ? "" : "CBVer-" + cbVer + ".ini");
    char text[600];
    std::snprintf(text, sizeof text, "Can't Find Specified %s for get the codebank files information",
                  searched.c_str());
    MessageBox(text, "Advance Setting", MB_OK);
    return;
  }
  CComboBox* list = Combo(1299);
  list->ResetContent();
  std::memset(m_codeBankVersions, 0, sizeof m_codeBankVersions);
  m_codeBankVersionCount = 0;
  int selected = -1;
  // Versions past the table's 60 slots are ignored.
  for (int n = 0; n < kCodeBankVersionSlots13; ++n) {
    char key[8];
    // The key number is hexadecimal: slot 10 is read from VER0A and the last slot, 59, from VER3B.
    std::snprintf(key, sizeof key, "VER%02X", n);
    char value[20] = {};
    GetPrivateProfileString("MAIN", key, "NONE", value, sizeof value, indexPath.c_str());
    // The first absent key ends the list, so versions after a gap in the numbering are not read.
    if (std::strcmp(value, "NONE") == 0) break;
    std::memcpy(m_codeBankVersions[n], value, sizeof value);
    if (std::strcmp(value, m_config.CODEBANK_VER) == 0) selected = n;
    // The item position must equal the slot in m_codeBankVersions, since SelectControllerVariant
    // and Save use the selection as an index into that table. A sorting combo box would break
    // this.
    list->AddString(value);
    ++m_codeBankVersionCount;
  }
  list->SetCurSel(selected);
  // Without a match for CODEBANK_VER nothing is selected and the checksums stay as they were.
  if (selected >= 0) ListCodeBankFiles(variant);
  Enable(1299, false);
}

// Takes the selected version into the record and recomputes the checksums. CODEBANK_VER is stored
// before ListCodeBankFiles runs because the scan builds its folder from it. Only the exact text
// "QV4752AA" means variant 0; other text, or no selected controller, means variant 1.
void CDialog_AdvanceMode::SelectControllerVariant() {
  const int item = Selection(1299);
  if (item < 0 || item >= m_codeBankVersionCount) return;
  SetText(m_config.CODEBANK_VER, width::CODEBANK_VER, m_codeBankVersions[item]);
  CString controller;
  const int ctl = Selection(1105);
  if (ctl >= 0) Combo(1105)->GetLBText(ctl, controller);
  ListCodeBankFiles(controller == "QV4752AA" ? 0 : 1);
}

// CONTROLLER_TYPE is set before ListCodeBankVersions, which picks its folder from it. For a QV4769
// record and for item 1 the type also goes into activeConfig at once, without waiting for Save.
void CDialog_AdvanceMode::OnSelchangeController() {
  const int item = Selection(1105);
  if (item == 0) {
    if (m_config.CONTROLLER_TYPE.str().rfind("QV4769", 0) == 0) {
      m_config.CONTROLLER_TYPE = "QV4769";
      if (m_host.activeConfig != nullptr) m_host.activeConfig->CONTROLLER_TYPE = "QV4769";
    } else {
      CString first;
      Combo(1105)->GetLBText(0, first);
      m_config.CONTROLLER_TYPE = first;
    }
    ListCodeBankVersions(0);
  } else if (item == 1) {
    m_config.CONTROLLER_TYPE = "QV4752BA";
    if (m_host.activeConfig != nullptr) m_host.activeConfig->CONTROLLER_TYPE = "QV4752BA";
    ListCodeBankVersions(1);
  }
  // ListCodeBankVersions leaves the list disabled when it succeeds, so it is enabled again here.
  Enable(1299, true);
}

void CDialog_AdvanceMode::OnCodeBankVersion() {
  FlashListTables* tables = m_host.flashTables;
  if (tables != nullptr) std::memset(tables->lastLoadedId, 0, sizeof tables->lastLoadedId);
  Combo(1233)->ResetContent();
  // This must come before the index is loaded below, because it puts the newly selected version
  // into CODEBANK_VER. It also runs without flash tables, so version and checksums still follow
  // the selection.
  SelectControllerVariant();
  if (tables == nullptr) return;
  const std::string controller = m_config.CONTROLLER_TYPE.str();
  tables->DeleteAll(false);
  tables->LoadFlashListIndex(m_config.CODEBANK_VER, controller);
  // Without a drive the part list comes from the index lists and no port record is touched.
  PORT_RECORD* port = FirstPortWithDrive();
  // A zero in either of the first two ID bytes counts as no flash chip identified, and matching is
  // skipped.
  if (port != nullptr && port->FlashIds[0] != 0 && port->FlashIds[1] != 0) {
    const BYTE* id = port->FlashIds;
    tables->MatchFlashId(id[0], id[1], id[2], id[3], id[4], *port, m_config.FLASH_PART_NUMBER.str(),
                         m_config.CODEBANK_VER, controller);
  }
  FillPartList();
}

bool CDialog_AdvanceMode::SelectFlashPart(const std::string& name) {
  if (m_host.flashTables == nullptr) return true;
  PORT_RECORD* port = FirstPortWithDrive();
  // The leading :: selects the shared free function; without it the lookup would stop at this
  // member. A null port is passed together with a false flag.
  return ::SelectFlashPart(*m_host.flashTables, name, port != nullptr, port, m_config.FLASH_PARA);
}

void CDialog_AdvanceMode::OnSelchangeFlashPart() {
  const int item = Selection(1233);
  if (item < 0) return;
  CString name;
  Combo(1233)->GetLBText(item, name);
  // This entry, spaces included, stands for the part already in the record, so choosing it changes
  // neither part number nor parameters.
  if (name != " Part Name in Config ") {
    m_config.FLASH_PART_NUMBER = name;
    SelectFlashPart(name.str());
    // Runs after SelectFlashPart because the FDM image pattern depends on FLASH_PARA[4], which
    // that call is handed.
    SelectControllerVariant();
  }
  Sleep(100);
  if (g_ToolSettings13.OPALIX_SERIES != 0) RematchSeriesPort(m_host, m_devicePort, m_config);
}

void CDialog_AdvanceMode::ShowCardSizeOption(int cmd) {
  ShowCardSizeGroup(*this, cmd);
  // The user-defined sizes show only with their mode.
  const bool sizes = cmd != SW_HIDE && Selection(1230) == 1;
  for (int id = 1350; id <= 1357; ++id) Show(id, sizes ? SW_SHOW : SW_HIDE);
}

void CDialog_AdvanceMode::HideCardSizeArea() {
  CWnd* group = GetDlgItem(1310);
  if (group == nullptr) return;
  CRect box;
  group->GetWindowRect(&box);
  CRect dialog;
  GetWindowRect(&dialog);
  // Cuts the dialog off at the top edge of group 1310. Both rectangles are in screen coordinates,
  // so a dialog top of 100 and a group top of 520 give a height of 420. The test keeps the height
  // positive.
  if (box.top > dialog.top) SetWindowPos(nullptr, 0, 0, dialog.Width(), box.top - dialog.top, SWP_NOMOVE | SWP_NOZORDER);
}

void CDialog_AdvanceMode::ResetCombo1230() { Combo(1230)->SetCurSel(0); }

void CDialog_AdvanceMode::ReadUserDefinedCardSizes() {
  int32_t sizes[kDefinedCardSizes] = {};
  for (int i = 0; i < kDefinedCardSizes; ++i) sizes[i] = LeadingDecimal(Text(1350 + i));
  SortCardSizes(sizes);
  std::memcpy(m_config.definedCardSizes, sizes, sizeof sizes);
  // A zero is an unused slot: sizes 16, 0 and 32 count as two.
  m_config.cardSizeCount = 0;
  for (int32_t s : sizes)
    if (s != 0) ++m_config.cardSizeCount;
}

void CDialog_AdvanceMode::OnSelchangeCardSize() {
  for (int id = 1350; id <= 1357; ++id) Show(id, Selection(1230) == 1 ? SW_SHOW : SW_HIDE);
}

// Works on m_config, which is why Save swaps its copy in around the call. Other controllers pass
// without a change; for these two, a missing selection shows the error and returns 0.
int CDialog_AdvanceMode::ReadCardSizeOption() {
  const std::string type = m_config.CONTROLLER_TYPE.str();
  if (type.find("QV4752") == std::string::npos && type.find("QV4739") == std::string::npos) return 1;
  const int item = Selection(1230);
  if (item == 0) {
    m_config.cardSizeMode = 0;
    return 1;
  }
  if (item == 1) {
    m_config.cardSizeMode = 1;
    ReadUserDefinedCardSizes();
    return 1;
  }
  MessageBox("Card Size Option error", "Info", MB_OK | MB_ICONERROR);
  return 0;
}

// The controls are copied into m_config first, so the partition dialog starts from what is on
// screen, and that copy stays even when the dialog returns false. After success the values go back
// into the controls, because Save reads them from there and would otherwise overwrite the result.
void CDialog_AdvanceMode::OnMultiPartition() {
  const bool series = g_ToolSettings13.OPALIX_SERIES != 0;
  if (!series) m_config.HIDDEN = Text(1304);
  m_config.LABEL = Text(1103);
  m_config.FORMAT_TYPE = Text(1122);
  m_config.DISK_TYPE = Text(1154);
  m_config.LUN0_PRECOPY_PATH = Text(1307);
  m_config.PRECOPY = IsDlgButtonChecked(1158) == BST_CHECKED ? "1" : "0";
  if (!RunPartitionDialog<CPartitionDialog_OPALIX, QV4764_PARTITION_CRL>(*this, m_host, series, m_devicePort)) return;
  if (!series) SetDlgItemText(1304, m_config.HIDDEN);
  SetDlgItemText(1103, m_config.LABEL);
  SelectText(1122, m_config.FORMAT_TYPE);
  SelectText(1154, m_config.DISK_TYPE);
  SetDlgItemText(1307, m_config.LUN0_PRECOPY_PATH);
  CheckDlgButton(1158, m_config.PRECOPY == "1" ? BST_CHECKED : BST_UNCHECKED);
}

}  // namespace e13
