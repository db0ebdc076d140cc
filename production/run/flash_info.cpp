// Helpers of the main dialog that no step of the run calls: the bad-block bitmap of a list block,
// the hidden flash information texts, a path join, a byte compare and the disk-format callback.
#include <cstdio>
#include <cstring>

#include "production/device/bad_block_bitmap.h"
#include "production/run/production_tool_dlg.h"

namespace {

std::atomic<bool> g_formatResult{false};

}  // namespace

int CProductionToolDlg::ReadBadBlockBitmap(int port, CFlashEngine& engine, BYTE* bitmap, DWORD block) {
  return ::ReadBadBlockBitmap(engine, m_config.FLASH_PARA, bitmap, block);
}

void CProductionToolDlg::ShowFlashInfoTexts(LPCSTR first, LPCSTR second, LPCSTR third, LPCSTR fourth) {
  const int ids[] = {IDC_STATUS_TEXT1, IDC_STATUS_TEXT6, IDC_STATUS_TEXT2, IDC_STATUS_TEXT3};
  const LPCSTR texts[] = {first, second, third, fourth};
  for (int i = 0; i < 4; ++i) SetDlgItemText(ids[i], texts[i]);
}

void CProductionToolDlg::JoinPath(char* buffer, std::size_t size, LPCSTR folder, LPCSTR name) {
  std::snprintf(buffer, size, "%s\\%s", folder, name);
}

bool CProductionToolDlg::BytesEqual(const void* a, const void* b, std::size_t count) {
  return std::memcmp(a, b, count) == 0;
}

BOOL CProductionToolDlg::OnFormatProgress(int command, DWORD subAction, void* information) {
  g_formatResult = !(command == kFormatDone && static_cast<const BYTE*>(information) != nullptr &&
                     *static_cast<const BYTE*>(information) == 0);
  return TRUE;
}

bool CProductionToolDlg::FormatProgressResult() { return g_formatResult.load(); }
