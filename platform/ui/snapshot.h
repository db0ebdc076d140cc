// Pictures and control dumps of windows.
// The dump has one line per window: the window itself first, then each descendant control in creation
// order. Fields are tab-separated: id, kind, visible 1/0, enabled 1/0, x, y, width, height (pixels,
// relative to the root window's client area), then the text, with line breaks written as "\n".
// Kinds: dialog, button, defbutton, checkbox, radio, groupbox, edit, combobox, listbox, listview, slider,
// progress, static, picture, icon, frame, tab, window. Texts: the window text; for combo boxes the
// current text; for list boxes the items one a line; for list views the rows one a line with cells
// separated by " | "; for tab controls the tab texts one a line. Texts are UTF-8.
#pragma once

#include <string>

class CWnd;

namespace platform::ui {

std::string DumpControlTree(CWnd* root);
// Writes `pngPath` (the window with its frame and caption) and `pngPath + ".txt"` (the dump). Message boxes
// that are open appear over the picture and after the window's lines, as kind "messagebox" (caption), then
// "static" (id 65535, the text) and "button" (id IDOK, IDCANCEL, IDYES...) lines.
bool SaveSnapshot(CWnd* root, const std::string& pngPath);
// Grabs only the window's client area.
bool GrabWindowPng(CWnd* wnd, const std::string& pngPath);

}  // namespace platform::ui
