#include "qelpad/utility_text.h"

#include "platform/ui/afx.h"
#include "qelpad/drive_access.h"
#include "qelpad/res/resource.h"

CString UtilityText(UINT baseId) { return LoadStringRes(baseId + static_cast<UINT>(g_driveAccess.m_uiLanguageOffset)); }

int ShowUtilityMessage(UINT baseId, int type) { return ShowUtilityMessageText(UtilityText(baseId), type); }

int ShowUtilityMessageText(LPCSTR text, int type) {
  const UINT icon = type == kMessageFailure ? MB_ICONWARNING : type == kMessageSuccess ? MB_ICONINFORMATION : 0;
  return AfxMessageBox(text, (type == kMessageQuestion ? MB_OKCANCEL : MB_OK) | icon);
}
