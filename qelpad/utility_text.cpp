#include "qelpad/utility_text.h"

#include "platform/ui/afx.h"
#include "qelpad/drive_access.h"
#include "qelpad/res/resource.h"
#include "qelpad/skin/skin_message_dlg.h"

// The table holds no translations: an id beyond the English texts falls back to its English base.
CString UtilityText(UINT baseId) {
  CString text;
  if (!LoadString(text, baseId + static_cast<UINT>(g_driveAccess.m_uiLanguageOffset))) LoadString(text, baseId);
  return text;
}

int ShowUtilityMessage(UINT baseId, int type) { return ShowUtilityMessageText(UtilityText(baseId), type); }

int ShowUtilityMessageText(LPCSTR text, int type) {
  CSkinMessageDlg box;
  box.m_type = static_cast<BYTE>(type);
  box.m_text = text;
  return static_cast<int>(box.DoModal());
}
