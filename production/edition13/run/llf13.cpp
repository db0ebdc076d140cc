// The low-level format of an edition 1.3 worker: the flash parameter page of the port, its refusal
// of 4K-page dual mode, the page kept with the port and the configuration, then the controller
// sequence with it. The main dialog's members build the context from the window's state.
#include "production/edition13/run/llf13.h"

#include <cstring>

#include "platform/ui/resources.h"
#include "production/device/chip_ids.h"
#include "production/device/port_error_codes.h"
#include "production/edition13/run/production_tool_dlg13.h"
#include "production/edition13/config/tool_settings13.h"

namespace e13 {

namespace {

inline constexpr int kDualMode4kError = 98;

// The port's FLASH_PARAM_PAGE from its matched list entry and the configuration; false (code 98
// after the operator's OK) for 4K pages in dual mode on platform 3185.
bool BuildPortFlashPage(LLF_CONTEXT13& ctx, int port, BYTE (&page)[512]) {
  PORT_RECORD& r = (*ctx.ports)[port];
  FLASH_PAGE_SETTINGS s;
  s.chipId = r.dwChipId;
  s.secondChannel = r.nWordMode;
  s.flashCount = r.nFlashCount;
  s.useExtKey = g_ToolSettings13.UseExtKey;
  s.enPreRw = g_ToolSettings13.EN_PRE_RW;
  s.enPreRwTest = ctx.config13->EN_PRE_RW_TEST;
  s.rsaList = ctx.config->RSA_LIST.str();
  s.spareTenths = ctx.config->spareAreaTenths;
  s.interleavePara = ctx.config->INTERLEAVE_PARA.str();
  s.interleaveOn = ctx.config->INTERLEAVE_ON.str();
  // The marker goes back to "0" whether or not this port adjusts.
  const std::string marker = ctx.takeInterleaveMarker ? ctx.takeInterleaveMarker() : std::string("0");
  s.interleave = g_ToolSettings13.DefaultConfigEn == 0 || marker != "0";
  if (ctx.customization) s.customization = ctx.customization();

  static const FLASH_LIST_DETAIL kNoList{};
  const FlashListTables* tables = ctx.flashTables;
  const bool listed = tables && r.nDetailFileIndex >= 0 && r.nDetailFileIndex < tables->DetailCount();
  const FLASH_LIST_DETAIL& detail = listed ? tables->detail[r.nDetailFileIndex] : kNoList;
  BuildFlashParamPage(detail, listed ? r.nMatchedEntryIndex : -1, s, page);
  if ((r.dwChipId == kChip3185_0801 || r.dwChipId == kChip3185_1109) && r.nWordMode != 0 && page[2] == 3) {
    // Only this worker waits for the operator.
    if (ctx.operatorMessage) ctx.operatorMessage("DO NOT SUPPORT 4K PAGE DUAL MODE !!!");
    r.nErrorCode = kDualMode4kError;
    return false;
  }
  return true;
}

}  // namespace

int RunLlf(LLF_CONTEXT13& ctx, int port) {
  PORT_RECORD& r = (*ctx.ports)[port];
  if (r.nErrorCode != 0) return 1;
  if (r.nFlashMatched == 0) {
    r.nErrorCode = FLASH_ID_UNMATCH_ERROR;
    return FLASH_ID_UNMATCH_ERROR;
  }
  BYTE page[512];
  if (!BuildPortFlashPage(ctx, port, page)) return kDualMode4kError;
  std::memcpy(r.FlashParamBlock, page, sizeof page);
  {
    // Every worker leaves its page as the configuration's; the verification reads the port's own.
    std::unique_lock<std::mutex> lock;
    if (ctx.configLock) lock = std::unique_lock<std::mutex>(*ctx.configLock);
    std::memcpy(ctx.config->FLASH_PARA, page, sizeof page);
  }
  return RunLlfController(ctx, port, page);
}

LLF_CONTEXT13 CProductionToolDlg::MakeLlfContext() {
  LLF_CONTEXT13 ctx;
  ctx.config = &m_config;
  ctx.config13 = &m_config13;
  ctx.ports = &m_ports;
  ctx.flashTables = &m_flashTables;
  ctx.codeBank = &m_codeBankTable;
  ctx.configLock = &m_customMutex;
  ctx.takeInterleaveMarker = [this] { return TakeInterleaveMarker(); };
  ctx.customization = [this] { return Customization(); };
  ctx.rebootTimers = m_rebootTimers;
  ctx.rebootLock = &m_rebootLock;
  ctx.driveLetterSection = &m_driveLetterSection;
  ctx.hasDriveLetter = [this](LPCSTR path) { return DiskHasDriveLetter(path) ? 1 : 0; };
  ctx.operatorMessage = [](const char* text) { ::MessageBox(nullptr, text, "", MB_OK); };
  ctx.imageMessage = [this](const std::string& text) {
    const std::string title = AfxGetAppName() ? AfxGetAppName() : "";
    ::MessageBox(m_hWnd, text.c_str(), title.c_str(), MB_OK);
  };
  return ctx;
}

// Each radio is a call into the window's thread.
EraseRadio13 CProductionToolDlg::ReadEraseRadios() {
  auto checked = [&](int id) { return IsDlgButtonChecked(id) == BST_CHECKED; };
  if (checked(IDC_ERASE_GOOD_MANUALLY) || checked(IDC_ERASE_GOOD)) return EraseRadio13::Good;
  if (checked(IDC_ERASE_ALL)) return EraseRadio13::All;
  if (checked(IDC_ERASE_NONE)) return EraseRadio13::None;
  return EraseRadio13::Unchecked;
}

int CProductionToolDlg::RunLlf(int port) {
  LLF_CONTEXT13 ctx = MakeLlfContext();
  // The radios only for a port the step can take as far as its erase.
  const PORT_RECORD& r = m_ports[port];
  if (r.nErrorCode == 0 && r.nFlashMatched != 0) ctx.erase = ReadEraseRadios();
  return e13::RunLlf(ctx, port);
}

int CProductionToolDlg::RunLlfController(int port, const BYTE* page) {
  LLF_CONTEXT13 ctx = MakeLlfContext();
  ctx.erase = ReadEraseRadios();
  return e13::RunLlfController(ctx, port, page);
}

}  // namespace e13
