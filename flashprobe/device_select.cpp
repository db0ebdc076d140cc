// "ReScan Device", the selection of a slot with its flash part choice, and the test error lines.
#include <cstdio>
#include <cstring>

#include "flashprobe/flash_test_page.h"
#include "flashprobe/res/resource.h"
#include "flashprobe/usb_scan.h"

namespace {

constexpr int kDeviceRadios[8] = {IDC_DEVICE1, 1043, 1044, 1045, 1046, 1047, 1048, IDC_DEVICE8};

std::string CurrentFolder() {
  char dir[MAX_PATH] = {};
  GetCurrentDirectory(MAX_PATH, dir);
  return dir;
}

const flashprobe::HUB_ENTRY* HubOfSlot(int slot, int* port) {
  const auto& m = flashprobe::g_Scan.map[slot - 1];
  if (m.hubIndex >= flashprobe::kHubs || m.hubPort >= flashprobe::kPortsPerHub) return nullptr;
  *port = m.hubPort;
  return &flashprobe::g_Scan.hubs[m.hubIndex];
}

}  // namespace

const char* CPropertyPageFlashTest::TestErrorText(int error) {
  switch (error) {
    case 0: return "";
    case 1: return "Cannot find match ID !!";
    case 2: return "Cannot Read USB Capacity !!";
    case 10: return "Dismount Erase CodeBank Fail !!";
    case 11: return "Write Erase CodeBank Fail !!";
    case 12: return "Mount Erase CodeBank Fail !!";
    case 13: return "Erase Good Error !!";
    case 14: return "Read Capacity Error !!";
    case 20: return "Read Header Error !!";
    case 21: return "Dump Memory Error !!";
    case 22: return "Read PBLK Error !!";
    case 23: return "Load Info Error !!";
    case 30: return "Read Phisical Error !!";
    case 31: return "Read Logical Error !!";
    case 32: return "Write Logical Error !!";
    case 40: return "Function Select Error !!";
    case 41: return "Range Select Error !!";
    case 42: return "Start Address Error !!";
    case 50: return "Load Script Error !!";
    case 51: return "Script Format Error !!";
    case 52: return "Script Logical Address is not supported in this device !!";
    case 53: return "Script BYPASS is not supported in this device !!";
    case 54: return "Only support 20 Scripts !!";
    case 55: return "Some Scripts are Prohibited!!";
    case 60: return "Erase Function Fail !!";
    case 61: return "Read Function Fail !!";
    case 62: return "Write Function Fail !!";
    case 63: return "RWTest Function Fail !!";
    case 64: return "Scan Defect Fail !!";
    case 65: return "Get Defect Info Fail !!";
    case 999: return "No device found !!";
    default: return "";
  }
}

void CPropertyPageFlashTest::ShowTestError(int error) {
  CString box;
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
      if (v[0] != id[0] || (v[1] != id[1] && v[1] != 0xFF) || (v[3] != id[3] && v[3] != 0xFF)) continue;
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
  if (matched && std::memcmp(key, g_lastLoadedFlashId, 3) != 0) {
    m_detail.clear();
    LoadFlashListDetail();
    std::memcpy(g_lastLoadedFlashId, key, 3);
  }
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
  combo->SetCurSel(0);
  return TRUE;
}

void CFLASHPNDialog::OnOK() {
  CString text;
  GetDlgItem(IDC_FLASH_PN_COMBO)->GetWindowText(text);
  if (g_pFlashTestPage) g_pFlashTestPage->m_chosenPartNumber = static_cast<const char*>(text);
  EndDialog(IDOK);
}
