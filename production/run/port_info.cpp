// The port tiles' lamps: a click shows the description of the port's last result, a double-click
// the "Info" window with what the drive tells about itself.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/ui/message_loop.h"
#include "platform/win/time_info.h"
#include "production/config/tool_settings.h"
#include "production/device/isp_block.h"
#include "production/device/port_error_codes.h"
#include "production/device/usb_param_block.h"
#include "production/run/info_dlg.h"
#include "production/run/production_tool_dlg.h"
#include "production/run/record_geometry.h"
#include "production/run/scan_display_device.h"

namespace {

constexpr DWORD kRunLockWaitMs = 3000;
constexpr char kMakerTag[] = "QELVORA";

struct InfoThreadArgs {
  CProductionToolDlg* dialog;
  int port;
};

// A text field of a sector: up to its first zero byte, at most `limit` bytes, never past the sector.
std::string FieldText(const BYTE* sector, int at, int limit = 512) {
  const char* text = reinterpret_cast<const char*>(sector + at);
  const std::size_t room = static_cast<std::size_t>(std::min(limit, 512 - at));
  return std::string(text, strnlen(text, room));
}

bool AllBytes(const BYTE* p, int count, BYTE value) {
  for (int i = 0; i < count; ++i)
    if (p[i] != value) return false;
  return true;
}

// The flash address of the production record page and the info sector of the drive's parameter
// block; 0 when the platform has none.
DWORD LocateProductionRecord(CVendorCmd& cmd, DWORD chipId, BYTE& infoSector) {
  const unsigned platform = PlatformOfChip(chipId);
  if (platform != kPlatform3185 && platform != kPlatform3417) return 0;
  const bool p3417 = platform == kPlatform3417;
  infoSector = p3417 ? 1 : 16;
  BYTE page[512] = {};
  cmd.ReadPhysical(0, page, 512);
  DWORD block = 0;
  DWORD factor = 0;
  if (std::memcmp(page + 239, kMakerTag, 7) == 0) {
    const int at = p3417 ? 186 : 194;
    block = static_cast<DWORD>(page[at]) << 8 | page[at + 1];
    factor = GeometryFactor(page, 8, 5, 2, 3, 4);
  } else {
    BYTE memory[512] = {};
    cmd.ReadMemory(0x0000, memory);
    const int at = p3417 ? 186 : 109;
    block = static_cast<DWORD>(memory[at]) << 8 | memory[at + 1];
    std::memset(memory, 0, sizeof memory);
    cmd.ReadMemory(0x7000, memory);
    factor = StatusWindowGeometryFactor(memory);
  }
  return factor * block;
}

}  // namespace

DWORD GeometryFactor(const BYTE* b, int pages, int planes, int chipsLess1, int groupsLess1, int sectors) {
  const double factor = std::ldexp(1.0, b[pages]) * std::ldexp(1.0, b[planes]) * (b[chipsLess1] + 1.0) *
                        (b[groupsLess1] + 1.0) * std::ldexp(1.0, b[sectors]);
  return static_cast<DWORD>(static_cast<unsigned long long>(std::fmod(factor, 18446744073709551616.0)));
}

BOOL CInfoDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetDlgItemText(IDC_INFO_TEXT, m_text);
  return TRUE;
}

void CProductionToolDlg::ClickPortTile(int port) {
  OnPortTileClick(m_errorCodeMap, m_ports[port].nErrorCode, m_ports[port].nSecondaryCode, port);
}

// Runs on the UI thread and only reads the port records: it never waits for the run lock, which
// the UI thread itself may hold while it pumps.
int CProductionToolDlg::OnPortTileClick(const ERROR_CODE_MAP& map, int code, int secondaryCode, int port) {
  if (port < 1 || port > kToolPortCount) return 0;
  if (m_ports[port].szDevicePath[0] == 0) return 0;
  int occupied = 0;
  for (int p = 1; p <= port; ++p)
    if (m_ports[p].szDevicePath[0] != 0) ++occupied;
  if (auto* errors = static_cast<CComboBox*>(GetDlgItem(IDC_ERROR_CODES))) {
    const WORD line = ErrorCodeLine(map, code, secondaryCode);
    errors->SetCurSel(line == kNoErrorCodeLine ? -1 : line);
  }
  ResetPortLamps();
  ClearPortProgress(port);
  if (auto* ports = static_cast<CComboBox*>(GetDlgItem(IDC_SCAN_SUMMARY))) ports->SetCurSel(occupied);
  return 1;
}

UINT CProductionToolDlg::PortInfoThreadProc(LPVOID param) {
  auto* args = static_cast<InfoThreadArgs*>(param);
  CProductionToolDlg* dialog = args->dialog;
  const int port = args->port;
  delete args;
  dialog->ShowPortInfo(port);
  dialog->m_infoThreads.fetch_sub(1);
  return 0;
}

void CProductionToolDlg::StartPortInfoThread(int port) {
  m_infoThreads.fetch_add(1);
  if (AfxBeginThread(PortInfoThreadProc, new InfoThreadArgs{this, port}, THREAD_PRIORITY_NORMAL) == nullptr)
    m_infoThreads.fetch_sub(1);
}

void CProductionToolDlg::ShowPortInfo(int port) {
  if (port < 1 || port > kToolPortCount) return;
  CString text;
  {
    // The scan rewrites the port records under the run lock. When a run or a scan holds it past
    // the wait, the window opens with no text.
    CSingleLock lock(&m_runLock);
    ++m_runLockWaiters;
    const BOOL locked = lock.Lock(kRunLockWaitMs);
    --m_runLockWaiters;
    if (locked && m_ports[port].szDevicePath[0] == 0) return;
    if (locked) {
      lock.Unlock();
      BuildDeviceInfoText(port, text);
    }
  }
  CInfoDlg dlg(text, nullptr);
  RunInfoDialog(dlg);
}

void CProductionToolDlg::RunInfoDialog(CInfoDlg& dlg) {
  {
    std::lock_guard lock(m_infoMutex);
    if (m_infoClosing) return;
    m_infoDialogs.push_back(&dlg);
  }
  dlg.DoModal();
  std::lock_guard lock(m_infoMutex);
  std::erase(m_infoDialogs, &dlg);
}

void CProductionToolDlg::CloseInfoWindows() {
  {
    std::lock_guard lock(m_infoMutex);
    m_infoClosing = true;
  }
  while (m_infoThreads.load() != 0) {
    {
      std::lock_guard lock(m_infoMutex);
      for (CInfoDlg* dlg : m_infoDialogs)
        if (dlg->m_hWnd != nullptr) dlg->EndDialog(IDCANCEL);
    }
    platform::ui::WaitForMessages(platform::ui::kWorkerWaitMs);
  }
}

void CProductionToolDlg::BuildDeviceInfoText(int port, CString& text) {
  CSingleLock lock(&m_runLock);
  ++m_runLockWaiters;
  const BOOL locked = lock.Lock(kRunLockWaitMs);
  --m_runLockWaiters;
  if (!locked) return;

  OpenAndCheckPort(port);
  PORT_RECORD& r = m_ports[port];
  const DWORD offset = g_ToolSettings.languageOffset;
  auto label = [offset](UINT id) { return LoadStringRes(offset + id); };
  auto line = [&text](const char* format, auto... values) { text.AppendFormat(format, values...); };

  const bool qv4769 = std::strncmp(m_config.CONTROLLER_TYPE.str().c_str(), "QV4769", 6) == 0;
  const char* model = nullptr;
  switch (r.dwChipId) {
    case kChip3185_0801: model = qv4769 ? "QV4769" : "QV4764AA"; break;
    case kChip3185_1109: model = qv4769 ? "QV4769" : "QV4764AB"; break;
    case kChip3417_0100: model = "QV4752"; break;
    default: break;
  }
  text.Empty();
  if (model != nullptr) line("%s: %s\r\n", label(2101).GetString(), model);

  const int list = r.nDetailFileIndex;
  const int entry = r.nMatchedEntryIndex;
  if (list >= 0 && list < m_flashTables.DetailCount() && entry >= 0 && entry < kFlashListEntries) {
    const FLASH_LIST_DETAIL& detail = m_flashTables.detail[list];
    line("%s: %s\r\n", label(2102).GetString(), detail.partNames[entry]);
    line("%s: %d MB\r\n", label(2103).GetString(), GetPortCapacityMb(port));
    text += detail.values[entry][7] == 2 ? "2K " : "4K ";
    text += detail.values[entry][9] == 6 ? "SLC\r\n" : "MLC\r\n";
  } else {
    line("%s: No matched Flash Part No.\r\n", label(2102).GetString());
  }
  for (int i = 1; i <= 8; ++i) {
    const BYTE* id = r.FlashIds + (i - 1) * 5;
    line("%s: 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X\r\n", label(2103 + i).GetString(), id[0], id[1], id[2], id[3], id[4]);
  }

  if (!OpenPort(port)) return;
  CVendorCmd cmd(&r.hDevice);
  cmd.SetTransportMode(r.nTransportMode);
  cmd.WriteRegister(0x9018, 0xFF);
  PreparePageRead(cmd, true);
  BYTE infoSector = 0;
  const DWORD address = LocateProductionRecord(cmd, r.dwChipId, infoSector);
  if (address == 0) return;

  PreparePageRead(cmd, true);
  BYTE page[512] = {};
  if (cmd.ReadPhysical(address, page, 512) != CVendorCmd::kStatusOk) return;
  line("%s: %s\r\n", label(2112).GetString(), FieldText(page, 416).c_str());
  line("%s: %s\r\n", label(2113).GetString(), FieldText(page, 480).c_str());
  line("%s: %02X %02X\r\n", label(2114).GetString(), page[510], page[511]);
  const DWORD stamp = static_cast<DWORD>(page[400]) | static_cast<DWORD>(page[401]) << 8 |
                      static_cast<DWORD>(page[402]) << 16 | static_cast<DWORD>(page[403]) << 24;
  if (stamp != 0xFFFFFFFF)
    line("%s: %s\r\n", label(2115).GetString(), platform::MachineCTime(static_cast<std::time_t>(stamp)).c_str());
  if (page[368] != 0 && !AllBytes(page + 368, 16, 0xFF))
    line("%s: %s\r\n", label(2116).GetString(), FieldText(page, 368).c_str());
  if (page[448] != 0 && !AllBytes(page + 448, 32, 0xFF))
    line("%s: %s\r\n", label(2117).GetString(), FieldText(page, 448).c_str());

  BYTE block[512] = {};
  if (cmd.ReadInfoSector(infoSector, block) != CVendorCmd::kStatusOk) return;
  line("%s: %02X %02X\r\n", label(2118).GetString(), block[3], block[2]);
  line("%s: %02X %02X\r\n", label(2119).GetString(), block[5], block[4]);
  line("%s: %s\r\n", label(2120).GetString(), FieldText(block, 6, 8).c_str());
  const UsbParamLayout layout = UsbParamLayoutOf(r.dwChipId);
  if (layout != UsbParamLayout::None) {
    const bool b = layout == UsbParamLayout::B;
    const int product = layout == UsbParamLayout::A ? 77 : b ? 14 : 43;
    line("%s: %s\r\n", label(2121).GetString(), FieldText(block, product).c_str());
    line("%s: %s\r\n", label(2122).GetString(), FieldText(block, b ? 30 : 14, 4).c_str());
    line("%s: %s\r\n", label(2123).GetString(), FieldText(block, b ? 34 : 18).c_str());
  }
  line("%s: %d mA\r\n", label(2124).GetString(), block[122] * 2);
  int mb = 0;
  GetFormattedSizeMb(m_ports, port, mb);
  if (mb < 1024)
    line("%s: (%d MB)\r\n", label(2125).GetString(), mb);
  else
    line("%s: (%.3f GB)\r\n", label(2125).GetString(), mb / 1024.0);
  line("%s: %d %d\r\n", label(2126).GetString(), block[300], block[301]);
}
