// "ReScan Device", the selection of a slot with its flash part choice, and the test error lines.
#include <cstdio>
#include <cstring>

#include "flashprobe/flash_test_page.h"
#include "flashprobe/res/resource.h"
#include "flashprobe/usb_scan.h"

namespace {

// Finds the connected drives, opens the one whose radio button is checked and settles which flash
// part it carries. A rescan fills the shared g_Scan table, from which a slot takes its device
// path. Selecting a slot reads the flash ID, MatchFlashId collects the fitting part names in
// m_candidates, and the dialog puts the user's choice into m_chosenPartNumber for the later Get
// Info. Slots count from 1, so the button of slot n is entry n - 1 here. The index lists must be
// loaded before a slot is selected, or nothing can match.
constexpr int kDeviceRadios[8] = {IDC_DEVICE1, 1043, 1044, 1045, 1046, 1047, 1048, IDC_DEVICE8};

std::string CurrentFolder() {
  char dir[MAX_PATH] = {};
  GetCurrentDirectory(MAX_PATH, dir);
  return dir;
}

// Slots count from 1 while the map starts at 0. A hub or port number outside the table means the
// slot is not mapped: the result is null and port stays untouched.
const flashprobe::HUB_ENTRY* HubOfSlot(int slot, int* port) {
  const auto& m = flashprobe::g_Scan.map[slot - 1];
  if (m.hubIndex >= flashprobe::kHubs || m.hubPort >= flashprobe::kPortsPerHub) return nullptr;
  *port = m.hubPort;
  return &flashprobe::g_Scan.hubs[m.hubIndex];
}

// The error numbers with their texts; any other number shows an empty text.
constexpr TEST_ERROR_CODE kTestErrorCodes[] = {
    {1, "Cannot find match ID !!"},
    {2, "Cannot Read USB Capacity !!"},
    {10, "Dismount Erase CodeBank Fail !!"},
    {11, "Write Erase CodeBank Fail !!"},
    {12, "Mount Erase CodeBank Fail !!"},
    {13, "Erase Good Error !!"},
    {14, "Read Capacity Error !!"},
    {20, "Read Header Error !!"},
    {21, "Dump Memory Error !!"},
    {22, "Read PBLK Error !!"},
    {23, "Load Info Error !!"},
    {30, "Read Phisical Error !!"},
    {31, "Read Logical Error !!"},
    {32, "Write Logical Error !!"},
    {40, "Function Select Error !!"},
    {41, "Range Select Error !!"},
    {42, "Start Address Error !!"},
    {50, "Load Script Error !!"},
    {51, "Script Format Error !!"},
    {52, "Script Logical Address is not supported in this device !!"},
    {53, "Script BYPASS is not supported in this device !!"},
    {54, "Only support 20 Scripts !!"},
    {55, "Some Scripts are Prohibited!!"},
    {60, "Erase Function Fail !!"},
    {61, "Read Function Fail !!"},
    {62, "Write Function Fail !!"},
    {63, "RWTest Function Fail !!"},
    {64, "Scan Defect Fail !!"},
    {65, "Get Defect Info Fail !!"},
    {999, "No device found !!"},
};
}  // namespace

const char* CPropertyPageFlashTest::TestErrorText(int error) {
  for (const TEST_ERROR_CODE& e : kTestErrorCodes)
    if (e.number == error) return e.text;
  return "";
}

void CPropertyPageFlashTest::ShowTestError(int error) {
  CString box;
  // Starts from the text in the box, not from m_infoText, so the error is added below what the
  // user sees and replaces whatever had been gathered but not shown.
  GetDlgItem(IDC_INFO)->GetWindowText(box);
  m_infoText = static_cast<const char*>(box);
  m_infoText += "Error Message\r\n";
  m_infoText += TestErrorText(error);
  ShowInfoText();
}

bool CPropertyPageFlashTest::LoadFlashListIndex() {
  m_index.clear();
  for (const std::string& path : flashprobe::FindListFiles(CurrentFolder()))
    m_index.push_back(flashprobe::LoadIndexFile(path));
  return true;
}

bool CPropertyPageFlashTest::LoadFlashListDetail() {
  m_detail.clear();
  // Loads details just for the lists that MatchFlashId has flagged, so it has to be called before
  // that method clears the flags again.
  for (const auto& index : m_index)
    if (index->matched) m_detail.push_back(flashprobe::LoadDetailFile(index->fileName));
  return true;
}

void CPropertyPageFlashTest::OnReScanDevice() {
  ResetControls();
  for (int id : kDeviceRadios) {
    CheckDlgButton(id, BST_UNCHECKED);
    GetDlgItem(id)->EnableWindow(FALSE);
  }
  flashprobe::DEVICE_TOOL tool;
  tool.ScanUsbTopology();
  for (int slot = 1; slot <= 8; ++slot)
    if (flashprobe::g_Scan.map[slot - 1].present) GetDlgItem(kDeviceRadios[slot - 1])->EnableWindow(TRUE);
  m_infoText.clear();
  for (int slot = 1; slot <= 8; ++slot) {
    char line[80];
    int port = 0;
    const flashprobe::HUB_ENTRY* hub = HubOfSlot(slot, &port);
    // The hub pointer is tested before its status is read, as a slot without a valid hub has none;
    // it is reported as not connected.
    if (!flashprobe::g_Scan.map[slot - 1].present || !hub)
      std::snprintf(line, sizeof line, "Device%d Not Connected\r\n", slot);
    else if (hub->status[port] == flashprobe::kStatusFrontEndError)
      std::snprintf(line, sizeof line, "Device%d Connected but FrontEnd Test Error\r\n", slot);
    else
      std::snprintf(line, sizeof line, "Device%d Connected and FrontEnd Test OK\r\n", slot);
    m_infoText += line;
  }
  ShowInfoText();
}

bool CPropertyPageFlashTest::OpenDevice() {
  TEST_DEVICE_RECORD& d = Current();
  // An open handle is reused, so repeated calls are cheap; a new path takes effect only after the
  // old handle is closed and marked invalid.
  if (d.hDevice == INVALID_HANDLE_VALUE)
    d.hDevice = CreateFile(d.devicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  return d.hDevice != INVALID_HANDLE_VALUE;
}

// Marks the slot closed (closing a handle it still held) and takes its path from the hub table again.
static void ReloadSlot(TEST_DEVICE_RECORD& d, int slot) {
  if (d.hDevice != INVALID_HANDLE_VALUE) CloseHandle(d.hDevice);
  d.hDevice = INVALID_HANDLE_VALUE;
  int port = 0;
  const flashprobe::HUB_ENTRY* hub = HubOfSlot(slot, &port);
  std::snprintf(d.devicePath, sizeof d.devicePath, "%s", hub ? hub->devicePath[port] : "");
}

void CPropertyPageFlashTest::OnSelectDevice() {
  SetDlgItemText(IDC_INFO, "");
  ResetControls();
  for (int i = 0; i < 8; ++i)
    if (IsDlgButtonChecked(kDeviceRadios[i])) {
      m_nCurrentDevice = i + 1;
      break;
    }
  // Names left from the previous drive must not be offered for this one, even if opening it fails
  // below.
  for (int i = 0; i < 8; ++i) m_candidates[i].clear();
  if (m_nCurrentDevice < 1 || m_nCurrentDevice > 8) {
    ShowTestError(999);
    return;
  }
  TEST_DEVICE_RECORD& d = Current();
  ReloadSlot(d, m_nCurrentDevice);
  if (!OpenDevice()) {
    ShowTestError(999);
    return;
  }
  CVendorCmd cmd(&d.hDevice);
  cmd.SetTransportMode(1);
  BYTE ids[512] = {};
  cmd.ReadFlashIds(ids, nullptr);
  std::memcpy(d.flashIds, ids, sizeof d.flashIds);
  // No part is chosen yet, so this call serves to fill m_candidates. ReadDeviceInfo matches again
  // with the chosen name to find the list entry.
  MatchFlashId(d.flashIds, m_nCurrentDevice, "");
  if (m_candidates[0].empty()) {
    ShowTestError(1);
    return;
  }
  GetDlgItem(IDC_GET_INFO)->EnableWindow(TRUE);
  CFLASHPNDialog dialog(this);
  dialog.DoModal();
  SetDlgItemText(IDC_FLASH_PN, m_chosenPartNumber.c_str());
  d.partNumber = m_chosenPartNumber;
}

bool CPropertyPageFlashTest::MatchFlashId(const BYTE* id, int slot, const std::string& partName) {
  TEST_DEVICE_RECORD& d = m_devices[slot];
  d.listEntryIndex = -1;
  for (int i = 0; i < 8; ++i) m_candidates[i].clear();
  int stored = 0;
  bool matched = false;
  for (auto& index : m_index) {
    if (!index->opened) continue;
    for (int e = 0; e < index->entryCount; ++e) {
      const int32_t* v = index->values[e];
      // Compares ID bytes 0, 1 and 3. In the list, 0xFF stands for any value in bytes 1 and 3, but
      // byte 0 must be equal: an entry of EC FF with 7A in column 3 fits the ID EC D7 94 7A.
      if (v[0] != id[0] || (v[1] != id[1] && v[1] != 0xFF) || (v[3] != id[3] && v[3] != 0xFF)) continue;
      // Geometry is taken just from the entry with the chosen name, while other entries that fit
      // the ID are still added as candidates. A column 6 value of 15 gives 4096 blocks.
      if (partName == index->partNames[e]) {
        if (d.dualChannel == 0) d.dualChannel = v[14] & 0x40;
        d.blockCode = v[6] * 256 + 256;
        d.listPagesPerBlock = 1 << (v[9] & 31);
        d.listEntryIndex = e;
      }
      index->matched = true;
      if (stored < 16) m_candidates[stored++] = index->partNames[e];
      matched = true;
    }
  }
  const BYTE key[3] = {id[0], id[1], id[3]};
  // The detail lists depend on the three compared ID bytes, so they are loaded again only when
  // these differ from the last load. An ID without a match leaves both the lists and the
  // remembered key alone.
  if (matched && std::memcmp(key, g_lastLoadedFlashId, 3) != 0) {
    m_detail.clear();
    LoadFlashListDetail();
    std::memcpy(g_lastLoadedFlashId, key, 3);
  }
  // Cleared after the reload has used them, so the next call starts without old flags.
  for (auto& index : m_index) index->matched = false;
  return matched;
}

// The Flash PN choice.

IMPLEMENT_DYNAMIC(CFLASHPNDialog, CDialog)
BEGIN_MESSAGE_MAP(CFLASHPNDialog, CDialog)
  ON_CBN_SELCHANGE(IDC_FLASH_PN_COMBO, &CFLASHPNDialog::OnSelChange)
END_MESSAGE_MAP()

CFLASHPNDialog::CFLASHPNDialog(CWnd* parent) : CDialog(IDD_FLASH_PN, parent) {}
CFLASHPNDialog::~CFLASHPNDialog() = default;

BOOL CFLASHPNDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_FLASH_PN_COMBO));
  if (g_pFlashTestPage)
    for (int i = 0; i < 8; ++i)
      if (!g_pFlashTestPage->m_candidates[i].empty()) combo->AddString(g_pFlashTestPage->m_candidates[i].c_str());
  // Selects the first name, so pressing OK at once already returns a part.
  combo->SetCurSel(0);
  return TRUE;
}

void CFLASHPNDialog::OnOK() {
  CString text;
  GetDlgItem(IDC_FLASH_PN_COMBO)->GetWindowText(text);
  // The text is copied out while the dialog still exists; OnSelectDevice picks it up after DoModal
  // returns.
  if (g_pFlashTestPage) g_pFlashTestPage->m_chosenPartNumber = static_cast<const char*>(text);
  EndDialog(IDOK);
}
