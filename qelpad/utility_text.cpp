#include "qelpad/utility_text.h"

#include "platform/ui/afx.h"
#include "qelpad/drive_access.h"
#include "qelpad/res/resource.h"

// The table holds no translations: an id beyond the English texts falls back to its English base.
CString UtilityText(UINT baseId) {
  CString text;
  if (!LoadString(text, baseId + static_cast<UINT>(g_driveAccess.m_uiLanguageOffset))) LoadString(text, baseId);
  return text;
}

int ShowUtilityMessage(UINT baseId, int type) { return ShowUtilityMessageText(UtilityText(baseId), type); }

int ShowUtilityMessageText(LPCSTR text, int type) {
  const UINT icon = type == kMessageFailure ? MB_ICONWARNING : type == kMessageSuccess ? MB_ICONINFORMATION : 0;
  return AfxMessageBox(text, (type == kMessageQuestion ? MB_OKCANCEL : MB_OK) | icon);
}
