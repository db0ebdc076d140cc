/*
 * Covers the whole screen with a scrolling text, driven by one 100 ms timer. CreateLockWindow
 * loads the font and makes the window hidden; ID_LOCK_START then shows it through Lock. A tick
 * repaints, counts down and looks for the drive, and posts a command to this same window when one
 * of the two endings has come. OnCommand turns that into Unlock, which hides the window and tells
 * the panel. Ticks, window order and unlocking all depend on m_isLocked.
 */
#include "qelpad/lock_wnd.h"

#include <cstring>

#include "platform/ui/desktop_state.h"
#include "platform/win/registry.h"
#include "qelpad/drive_access.h"
#include "qelpad/lock_drive_id.h"
#include "qelpad/res/lock_resource.h"
#include "qelpad/res/resource.h"

namespace {

constexpr char kSettingsKey[] = "SOFTWARE\\Qelvora\\Qelpad";
constexpr DWORD kForever = 0xFFFFFFFF;

// A missing or shorter value leaves the field as it was (zero).
void ReadValue(HKEY key, const char* name, void* field, DWORD size) {
  // The buffer takes 32 bytes, so a longer value fails the query and is passed over too. FontName
  // asks for all 32: a name stored as "Arial" and its zero, 6 bytes, does not count.
  BYTE buffer[LF_FACESIZE] = {};
  DWORD got = sizeof buffer;
  if (RegQueryValueEx(key, name, nullptr, nullptr, buffer, &got) == ERROR_SUCCESS && got >= size)
    std::memcpy(field, buffer, size);
}

}  // namespace

BEGIN_MESSAGE_MAP(CLockWnd, CWnd)
  ON_WM_TIMER()
  ON_WM_PAINT()
  ON_WM_SETCURSOR()
  ON_WM_WINDOWPOSCHANGING()
END_MESSAGE_MAP()

CLockWnd::~CLockWnd() {
  // Members are destroyed in reverse order, m_frame before m_frameDc, so the bitmap must leave the
  // DC here first.
  FreeFrame();
  if (m_font) DeleteObject(m_font);
}

void CLockWnd::FreeFrame() {
  if (!m_frameReady) return;
  m_frameDc.SelectObject(m_frameOld);
  m_frame.DeleteObject();
  m_frameDc.DeleteDC();
  m_frameOld = nullptr;
  m_frameReady = false;
}

BOOL CLockWnd::PreCreateWindow(CREATESTRUCT&) {
  std::memset(&m_logFont, 0, sizeof m_logFont);
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    ReadValue(key, "FontHeight", &m_logFont.lfHeight, 4);
    ReadValue(key, "FontWeight", &m_logFont.lfWeight, 4);
    ReadValue(key, "FontItalic", &m_logFont.lfItalic, 1);
    ReadValue(key, "FontFamily", &m_logFont.lfPitchAndFamily, 1);
    ReadValue(key, "FontName", m_logFont.lfFaceName, LF_FACESIZE);
    RegCloseKey(key);
  }
  m_logFont.lfFaceName[LF_FACESIZE - 1] = 0;
  // Without a name the stored height, weight and style are dropped as well, in favour of 72-point
  // bold Arial. At 96 dots per inch the height is -96, negative because it measures the characters
  // and not the cell.
  if (!m_logFont.lfFaceName[0]) {
    CWindowDC screen(nullptr);
    m_logFont.lfHeight = -platform::ui::MulDivRound(72, screen.GetDeviceCaps(LOGPIXELSY), 72);
    m_logFont.lfWeight = 700;
    m_logFont.lfItalic = 255;
    m_logFont.lfPitchAndFamily = 0x22;
    std::strcpy(m_logFont.lfFaceName, "Arial");
  }
  m_logFont.lfOutPrecision = 3;
  m_logFont.lfClipPrecision = 2;
  m_logFont.lfQuality = 1;
  m_colourIndex = 0;
  m_textX = GetSystemMetrics(SM_CXSCREEN);
  m_textY = GetSystemMetrics(SM_CYSCREEN) / 2;
  return TRUE;
}

BOOL CLockWnd::CreateLockWindow(LPCSTR className) {
  CREATESTRUCT cs{};
  PreCreateWindow(cs);
  return CreateEx(WS_EX_TOOLWINDOW, className, "", WS_POPUP, CRect(0, 0, 0, 0), nullptr, 0);
}

BOOL CLockWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  switch (LOWORD(wParam)) {
    case ID_LOCK_START:
      Lock();
      break;
    case ID_LOCK_DRIVE_BACK:
      Unlock(ID_DRIVE_ARRIVED);
      break;
    case ID_LOCK_ENDED:
      Unlock(ID_LOCK_ENDED);
      break;
    default:
      break;
  }
  return CWnd::OnCommand(wParam, lParam);
}

void CLockWnd::Lock() {
  m_isLocked = 1;
  // An index above 7 falls back to entry 0, which is not counted down at all. Index 1 gives 36000
  // ticks of 100 ms, one hour.
  m_ticksLeft = kPeriodTicks[g_driveAccess.m_lockTime < 8 ? g_driveAccess.m_lockTime : 0];
  if (m_font) DeleteObject(m_font);
  m_font = CreateFontIndirect(&m_logFont);
  ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                 SWP_SHOWWINDOW | SWP_NOSENDCHANGING);
  SetFocus();
  SetTimer(kLockTimer, 100);
  // The Windows 95 family takes this for a running screen saver and then ignores Alt+Tab and
  // Ctrl+Alt+Del; Unlock must give them back.
  SystemParametersInfo(SPI_SETSCREENSAVERRUNNING, TRUE, nullptr, 0);
}

void CLockWnd::Unlock(UINT command) {
  // A drive found and a period run out in the same tick post two commands: only the first unlocks.
  if (!m_isLocked) return;
  // Cleared first, because KillTimer leaves a WM_TIMER that is already queued: OnTimer then drops
  // it.
  m_isLocked = 0;
  KillTimer(kLockTimer);
  ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOSENDCHANGING);
  SystemParametersInfo(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
  FreeFrame();
  if (m_font) {
    DeleteObject(m_font);
    m_font = nullptr;
  }
  ::PostMessage(g_driveAccess.m_mainWindow, WM_COMMAND, command, 0);
}

void CLockWnd::OnTimer(UINT_PTR id) {
  if (id != kLockTimer || !m_isLocked) return;
  SetForegroundWindow();
  SetFocus();
  Invalidate(TRUE);
  UpdateWindow();
  if (m_ticksLeft != 0 && m_ticksLeft != kForever && --m_ticksLeft == 0) PostMessage(WM_COMMAND, ID_LOCK_ENDED);
  // Only the drive that left opens the lock.
  if (g_driveAccess.CheckDrive(false) && IsLockDrive()) PostMessage(WM_COMMAND, ID_LOCK_DRIVE_BACK);
}

void CLockWnd::OnPaint() {
  CPaintDC dc(this);
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  if (!m_frameReady) {
    if (m_frameDc.CreateCompatibleDC(&dc) && m_frame.CreateCompatibleBitmap(&dc, width, height)) {
      m_frameOld = m_frameDc.SelectObject(&m_frame);
      m_frameReady = true;
    } else {
      // Undoes a half-made pair, so that the next paint can try again; this frame goes straight to
      // the window.
      m_frame.DeleteObject();
      m_frameDc.DeleteDC();
    }
  }
  if (m_frameReady) {
    DrawFrame(&m_frameDc, width, height);
    dc.BitBlt(0, 0, width, height, &m_frameDc, 0, 0, SRCCOPY);
  } else {
    DrawFrame(&dc, width, height);
  }
}

void CLockWnd::DrawFrame(CDC* dc, int width, int height) {
  dc->FillSolidRect(0, 0, width, height, RGB(0, 0, 0));
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(kColours[m_colourIndex % 7]);
  CFont* old = m_font ? dc->SelectObject(CFont::FromHandle(m_font)) : nullptr;
  const CString& text = g_driveAccess.m_lockText;
  const CSize size = dc->GetTextExtent(text);
  dc->TextOut(m_textX, m_textY, text);
  if (old) dc->SelectObject(old);
  // Drawing also moves the text, 10 pixels a frame. A 300-pixel text on a 1920-pixel screen takes
  // 222 steps to reach -300, wholly out of sight, and then restarts at the right in the next
  // colour.
  if (m_textX + size.cx <= 0) {
    m_textX = width;
    m_colourIndex = static_cast<BYTE>((m_colourIndex + 1) % 7);
  } else {
    m_textX -= 10;
  }
}

BOOL CLockWnd::OnSetCursor(CWnd* wnd, UINT hitTest, UINT message) {
  if (IsWindowVisible()) {
    ::SetCursor(nullptr);
    return TRUE;
  }
  return CWnd::OnSetCursor(wnd, hitTest, message);
}

void CLockWnd::OnWindowPosChanging(WINDOWPOS* pos) {
  // Overrules a request that would put the window lower. Lock and Unlock pass SWP_NOSENDCHANGING
  // and so do not come through here.
  if (m_isLocked && pos) {
    pos->hwndInsertAfter = HWND_TOPMOST;
    return;
  }
  CWnd::OnWindowPosChanging(pos);
}
