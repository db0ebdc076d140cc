// What picture-shaped windows and owner-drawn controls call on: device-independent pixels of a
// bitmap, regions built from rectangle lists, owner-draw records, mouse-leave tracking, layered
// (half-transparent) windows and the user library's lookup of the layered-window function.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/gdi.h"
#include "platform/ui/wnd.h"
#include "platform/win/modules.h"

// ---- device-independent pixels ----------------------------------------------------------------
inline constexpr DWORD BI_RGB = 0;
inline constexpr UINT DIB_RGB_COLORS = 0;
inline constexpr UINT LR_DEFAULTCOLOR = 0x0000;
inline constexpr UINT LR_CREATEDIBSECTION = 0x2000;

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: bottom row first; negative: top row first
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

// A bitmap resource of the program; LR_CREATEDIBSECTION keeps its own pixels and size. Null when
// the resource is missing or not a picture.
HANDLE LoadImage(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT flags);
// A 32-bit top-down or bottom-up section; *bits points at its pixels (blue, green, red, unused).
// The pixels are the bitmap's own: drawing into the bitmap changes them and the reverse.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
// Copies rows [start, start + lines) of the bitmap as 24- or 32-bit pixels (rows padded to 32 bits).
// With bits null, fills the header's size fields only. Returns the rows copied, 0 on failure.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage);

// ---- regions from rectangle lists ---------------------------------------------------------------
inline constexpr DWORD RDH_RECTANGLES = 1;
struct RGNDATAHEADER {
  DWORD dwSize;
  DWORD iType;
  DWORD nCount;
  DWORD nRgnSize;
  RECT rcBound;
};
struct RGNDATA {
  RGNDATAHEADER rdh;
  char Buffer[1];  // nCount rectangles follow the header
};
struct XFORM;
// The union of the listed rectangles; a transform is not supported (null only).
HRGN ExtCreateRegion(const XFORM* transform, DWORD size, const RGNDATA* data);
// The rectangles of a region, top to bottom, left to right.
std::vector<RECT> RegionRects(HRGN region);
// The region a window was given by SetWindowRgn (window coordinates); null when it has none. The
// region stays the window's: the copy returned belongs to the caller.
HRGN CopyWindowRegion(HWND wnd);

// ---- owner draw -----------------------------------------------------------------------------------
inline constexpr UINT ODT_BUTTON = 4;
inline constexpr UINT ODA_DRAWENTIRE = 0x1;
inline constexpr UINT ODS_SELECTED = 0x0001;
inline constexpr UINT ODS_DISABLED = 0x0004;
inline constexpr UINT ODS_FOCUS = 0x0010;
struct DRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemAction;
  UINT itemState;
  HWND hwndItem;
  HDC hDC;
  RECT rcItem;
  ULONG_PTR itemData;
};
using LPDRAWITEMSTRUCT = DRAWITEMSTRUCT*;

inline constexpr LRESULT DLGC_DEFPUSHBUTTON = 0x0010;
inline constexpr LRESULT DLGC_UNDEFPUSHBUTTON = 0x0020;
inline constexpr LRESULT DLGC_BUTTON = 0x2000;

inline constexpr LRESULT HTTRANSPARENT = -1;
inline constexpr LRESULT HTNOWHERE = 0;
inline constexpr LRESULT HTCLIENT = 1;
inline constexpr LRESULT HTCAPTION = 2;

inline constexpr UINT WM_CANCELMODE = 0x001F;
inline constexpr WPARAM WA_INACTIVE = 0;
inline constexpr WPARAM MK_LBUTTON = 0x0001;

// ---- mouse leaving ----------------------------------------------------------------------------------
inline constexpr DWORD TME_LEAVE = 0x00000002;
struct TRACKMOUSEEVENT {
  DWORD cbSize;
  DWORD dwFlags;
  HWND hwndTrack;
  DWORD dwHoverTime;
};
// Asks for WM_MOUSELEAVE when the mouse leaves the window (the test driver's MouseLeave sends it).
BOOL TrackMouseEvent(TRACKMOUSEEVENT* event);
BOOL _TrackMouseEvent(TRACKMOUSEEVENT* event);
// The top-level window or control under a screen point, the deepest visible one; null when none.
HWND WindowFromPoint(POINT p);

// ---- layered windows ---------------------------------------------------------------------------------
inline constexpr DWORD LWA_COLORKEY = 0x1;
inline constexpr DWORD LWA_ALPHA = 0x2;
BOOL SetLayeredWindowAttributes(HWND wnd, COLORREF key, BYTE alpha, DWORD flags);

namespace platform::ui {
struct LayeredCall {
  HWND wnd;
  BYTE alpha;
  DWORD flags;
  std::int64_t machineMs;
};
// Every SetLayeredWindowAttributes call of the process, in order (tests read the fade from it).
std::vector<LayeredCall> LayeredCalls();
void ClearLayeredCalls();
// The constant alpha of a layered window; 255 when it has none.
BYTE WindowAlpha(HWND wnd);
// The test driver's mouse: a move over a window (client coordinates) and the leaving of it.
void MouseMove(HWND wnd, int x, int y);
void MouseLeave(HWND wnd);
// A user's drag from a point of a window (client coordinates) by (dx, dy): the window's hit test
// decides; a label without SS_NOTIFY lets its parent answer, and HTCAPTION sends WM_NCLBUTTONDOWN
// (screen point) and, when that reaches the default processing, moves the top-level window.
// True when the window moved.
bool DragWindow(HWND wnd, int x, int y, int dx, int dy);
// WM_NCLBUTTONDOWN with HTCAPTION reaching a window's default processing (a drag the user goes on with).
void NoteCaptionDrag(HWND wnd);
int CaptionDrags(HWND wnd);
// Makes a top-level window the active one (null: no window of the program is active).
void SetActiveWindowForTest(HWND wnd);
}  // namespace platform::ui

// ---- the user library ----------------------------------------------------------------------------------
// LoadLibrary("USER32.DLL") gives SetLayeredWindowAttributes by name (platform/win/modules.h).
namespace platform::ui {
// Makes the user library unavailable (false) or available again, as on systems without it.
void SetUserLibraryAvailable(bool available);
}  // namespace platform::ui
