// Dialog data exchange: DoDataExchange calls these for each bound control; UpdateData(TRUE) saves the
// controls into the members (and validates), UpdateData(FALSE) loads the members into the controls.
// A failed parse or range check shows the platform's prompt in a message box, puts the focus on the
// control and makes UpdateData return FALSE.
#pragma once

#include "platform/ui/wnd.h"

class CDataExchange {
 public:
  CDataExchange(CWnd* dlg, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dlg) {}
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
  // The control of the last exchange; DDV_ checks and Fail refer to it.
  HWND PrepareCtrl(int id);
  HWND PrepareEditCtrl(int id);
  // Ends the exchange as failed (UpdateData then returns FALSE).
  [[noreturn]] void Fail();

  HWND m_idLastControl = nullptr;
  BOOL m_bEditLastControl = FALSE;
};

void DDX_Text(CDataExchange* dx, int id, CString& value);
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, UINT& value);
void DDX_Text(CDataExchange* dx, int id, long& value);  // also LONGLONG (the same type here)
void DDX_Text(CDataExchange* dx, int id, unsigned long& value);  // also ULONGLONG
void DDX_Text(CDataExchange* dx, int id, short& value);
void DDX_Text(CDataExchange* dx, int id, BYTE& value);
void DDX_Text(CDataExchange* dx, int id, float& value);
void DDX_Text(CDataExchange* dx, int id, double& value);
void DDX_Text(CDataExchange* dx, int id, LPSTR buffer, int size);
void DDX_Check(CDataExchange* dx, int id, int& value);
// `id` is the first radio button of a group; the value is the index of the checked one, -1 for none.
void DDX_Radio(CDataExchange* dx, int id, int& value);
void DDX_CBIndex(CDataExchange* dx, int id, int& index);
void DDX_CBString(CDataExchange* dx, int id, CString& value);
void DDX_CBStringExact(CDataExchange* dx, int id, CString& value);
void DDX_LBIndex(CDataExchange* dx, int id, int& index);
void DDX_LBString(CDataExchange* dx, int id, CString& value);
void DDX_Slider(CDataExchange* dx, int id, int& value);
// Attaches `control` to the dialog's control (once), so its class and message map take over.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);

// Prompts: "Please enter an integer between %1 and %2." and the like.
void DDV_MinMaxInt(CDataExchange* dx, int value, int minVal, int maxVal);
void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT minVal, UINT maxVal);
void DDV_MinMaxLong(CDataExchange* dx, long value, long minVal, long maxVal);
void DDV_MinMaxDWord(CDataExchange* dx, DWORD value, DWORD minVal, DWORD maxVal);
void DDV_MinMaxByte(CDataExchange* dx, BYTE value, BYTE minVal, BYTE maxVal);
void DDV_MinMaxShort(CDataExchange* dx, short value, short minVal, short maxVal);
void DDV_MinMaxDouble(CDataExchange* dx, const double& value, double minVal, double maxVal);
void DDV_MaxChars(CDataExchange* dx, const CString& value, int maxChars);
