// Dialog templates as data: per dialog its size in dialog units, font, caption, style and a table of
// controls. Programs keep them in res/*.cpp and register them at start-up (RegisterDialogTemplate).
// Dialog units become pixels from the dialog font as the platform does: base units are the font's
// average width of "A".."Z","a".."z" (rounded) and its height; x_px = MulDiv(x, baseX, 4),
// y_px = MulDiv(y, baseY, 8).
#pragma once

#include <string>
#include <vector>

#include "platform/ui/geometry.h"
#include "platform/ui/ui_types.h"

namespace platform::ui {

// The resource-script statements. Each kind brings that statement's default style (always WS_CHILD and
// WS_VISIBLE; PUSHBUTTON, CHECKBOX... WS_TABSTOP; EDITTEXT WS_BORDER | WS_TABSTOP; GROUPBOX, LTEXT...
// WS_GROUP for texts), to which `style` is added and from which `notStyle` is taken away ("NOT WS_VISIBLE").
enum class CtlKind {
  PushButton,       // BS_PUSHBUTTON
  DefPushButton,    // BS_DEFPUSHBUTTON
  CheckBox,         // BS_CHECKBOX
  AutoCheckBox,     // BS_AUTOCHECKBOX
  RadioButton,      // BS_RADIOBUTTON
  AutoRadioButton,  // BS_AUTORADIOBUTTON
  GroupBox,         // BS_GROUPBOX
  Edit,             // ES_LEFT | WS_BORDER | WS_TABSTOP (+ES_READONLY, ES_PASSWORD, ES_NUMBER, ES_MULTILINE...)
  ComboBox,         // style picks CBS_DROPDOWN / CBS_DROPDOWNLIST (default) and CBS_SORT; height is the drop-down's
  ListBox,          // LBS_NOTIFY | WS_BORDER | WS_VSCROLL
  ListView,         // "SysListView32"; LVS_REPORT in style
  Slider,           // "msctls_trackbar32"
  Progress,         // "msctls_progress32"
  LText,            // SS_LEFT
  CText,            // SS_CENTER
  RText,            // SS_RIGHT
  Picture,          // SS_BITMAP; text "#<bitmap id>" or empty
  Icon,             // SS_ICON; text "#<icon id>"
  Frame,            // SS_BLACKFRAME / SS_ETCHEDFRAME... given in style
  Tab,              // "SysTabControl32"
  Custom,           // a plain window painted through WM_PAINT
  MonthCal,         // "SysMonthCal32"
};

struct ControlTemplate {
  CtlKind kind;
  int id;
  const char* text;  // ANSI bytes of the program's code page
  DWORD style;
  int x, y, cx, cy;  // dialog units
  DWORD exStyle = 0;
  DWORD notStyle = 0;
};

struct DialogTemplate {
  UINT id = 0;
  const char* caption = "";
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  const char* fontFace = "MS Shell Dlg";
  int pointSize = 8;
  DWORD style = 0x80000000u | 0x00C00000u | 0x00080000u | 0x0080u;  // WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME
  DWORD exStyle = 0;
  std::vector<ControlTemplate> controls = {};
};

// Adds or replaces the template of dialog `t.id`.
void RegisterDialogTemplate(const DialogTemplate& t);
void RegisterDialogTemplates(const std::vector<DialogTemplate>& list);
// Null when no such template is registered.
const DialogTemplate* FindDialogTemplate(UINT id);

struct DialogBaseUnits {
  int cx;  // average character width
  int cy;  // character height
};
// Base units of a face at a point size (font pixel height MulDiv(points, 96, 72)).
DialogBaseUnits BaseUnitsOf(const char* face, int pointSize);
// Dialog units to pixels with the given base units.
CRect DialogUnitsToPixels(const RECT& dlu, DialogBaseUnits units);
int MulDivRound(int value, int numerator, int denominator);

}  // namespace platform::ui
