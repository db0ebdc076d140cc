// The low-level format of an edition 1.3 worker: the flash parameter page of the port, its refusal
// of 4K-page dual mode, the page kept with the port and the configuration, then the controller
// sequence with it.
#include <cstring>

#include "production/device/chip_ids.h"
#include "production/device/port_error_codes.h"
#include "production/edition13/config/llf_blocks13.h"
#include "production/edition13/run/production_tool_dlg13.h"
#include "production/edition13/config/tool_settings13.h"

namespace e13 {

inline constexpr int kDualMode4kError = 98;

bool CProductionToolDlg::BuildPortFlashPage(int port, BYTE (&page)[512]) {
  PORT_RECORD& r = m_ports[port];
  FLASH_PAGE_SETTINGS s;
  s.chipId = r.dwChipId;
  s.secondChannel = r.nWordMode;
  s.flashCount = r.nFlashCount;
  s.useExtKey = g_ToolSettings13.UseExtKey;
  s.enPreRw = g_ToolSettings13.EN_PRE_RW;
  s.enPreRwTest = m_config13.EN_PRE_RW_TEST;
  s.rsaList = m_config.RSA_LIST.str();
  s.spareTenths = m_config.spareAreaTenths;
  s.interleavePara = m_config.INTERLEAVE_PARA.str();
  s.interleaveOn = m_config.INTERLEAVE_ON.str();
  // The marker goes back to "0" whether or not this port adjusts.
  const std::string marker = TakeInterleaveMarker();
  s.interleave = g_ToolSettings13.DefaultConfigEn == 0 || marker != "0";
  s.customization = Customization();

  static const FLASH_LIST_DETAIL kNoList{};
  const bool listed = r.nDetailFileIndex >= 0 && r.nDetailFileIndex < m_flashTables.DetailCount();
  const FLASH_LIST_DETAIL& detail = listed ? m_flashTables.detail[r.nDetailFileIndex] : kNoList;
  BuildFlashParamPage(detail, listed ? r.nMatchedEntryIndex : -1, s, page);
  if ((r.dwChipId == kChip3185_0801 || r.dwChipId == kChip3185_1109) && r.nWordMode != 0 && page[2] == 3) {
    // Only this worker waits for the operator.
    ::MessageBox(nullptr, "DO NOT SUPPORT 4K PAGE DUAL MODE !!!", "", MB_OK);
    r.nErrorCode = kDualMode4kError;
    return false;
  }
  return true;
}

int CProductionToolDlg::RunLlf(int port) {
  PORT_RECORD& r = m_ports[port];
  if (r.nErrorCode != 0) return 1;
  if (r.nFlashMatched == 0) {
    r.nErrorCode = FLASH_ID_UNMATCH_ERROR;
    return FLASH_ID_UNMATCH_ERROR;
  }
  BYTE page[512];
  if (!BuildPortFlashPage(port, page)) return kDualMode4kError;
  std::memcpy(r.FlashParamBlock, page, sizeof page);
  {
    // Every worker leaves its page as the configuration's; the verification reads the port's own.
    std::lock_guard lock(m_customMutex);
    std::memcpy(m_config.FLASH_PARA, page, sizeof page);
  }
  return RunLlfController(port, page);
}

}  // namespace e13
