// Resource ids of the drive utility: dialogs, controls and the English base ids of its texts (the
// language offset is added to every text id when it is loaded).
#pragma once

#include "platform/win/win_types.h"

// Dialog, control, picture and text ids are separate kinds, so equal numbers do not clash across
// them: 167 is IDD_AUTORUN as well as IDC_CONFIRM_PASSWORD.
inline constexpr UINT IDD_MAIN_PANEL = 102;
inline constexpr UINT IDD_NEW_PASSWORD = 143;
inline constexpr UINT IDD_ZONE_LOGIN = 144;

// Dialog 102
inline constexpr int IDC_PANEL_HIDDEN = 3;
// 3 and 4 stay clear of IDOK (1) and IDCANCEL (2), which a dialog treats specially.
inline constexpr int IDC_PANEL_EJECT = 4;
inline constexpr int IDC_SPACE_BAR = 157;
inline constexpr int IDC_SPACE_TEXT = 158;
// Feature commands (their menu texts share the ids) and posted commands
inline constexpr UINT ID_UTILITY = 2000;
// One number serves as command and as text id, so a command's menu text can be loaded with the
// command itself; renumbering moves both, and the translations with them.
inline constexpr UINT ID_OPTION = 2001;
inline constexpr UINT ID_EXIT = 2002;
inline constexpr UINT ID_ZONE_LOGIN = 2003;
inline constexpr UINT ID_PC_LOCK = 2004;
inline constexpr UINT ID_MAIL_SYNC = 2005;
inline constexpr UINT ID_FILE_ENCRYPTION = 2006;
inline constexpr UINT ID_ABOUT = 2007;
inline constexpr UINT ID_AUTORUN = 2008;
inline constexpr UINT ID_DOS_BOOT = 2009;
inline constexpr UINT ID_ZONE_LOGOUT = 2010;
inline constexpr UINT ID_WRITE_PROTECT = 2011;
inline constexpr UINT ID_FILE_SYNC = 2012;
inline constexpr UINT ID_MAIL_SYNC_LOGOUT = 2013;
// WM_USER is 1024, so 2024 is WM_USER + 1000, inside the range a window class may use for its own
// messages.
inline constexpr UINT WM_TRAY_NOTIFY = 2024;
inline constexpr UINT IDI_TRAY = 128;
// The numbers just below are taken in the neighbouring headers: 3024 by ID_RUN_AUTORUN, 3025 by
// ID_LOCK_START and 3026 by ID_LOCK_DRIVE_BACK.
inline constexpr UINT ID_DRIVE_ARRIVED = 3027;
inline constexpr UINT ID_DRIVE_LEFT = 3028;
inline constexpr UINT ID_LOCK_ENDED = 3029;
// Dialog 144
inline constexpr int IDC_DISK_PARTITION = 160;
inline constexpr int IDC_NEW_PASSWORD_BUTTON = 161;
inline constexpr int IDC_LOGIN_PASSWORD_LABEL = 188;
inline constexpr int IDC_LOGIN_PASSWORD = 159;
inline constexpr int IDC_LOGIN_HINT_LABEL = 189;
inline constexpr int IDC_LOGIN_HINT = 1090;
inline constexpr int IDC_LOGIN_NOTE = 190;
// Dialog 143
inline constexpr int IDC_NEW_PASSWORD_LABEL = 203;
inline constexpr int IDC_NEW_PASSWORD = 165;
inline constexpr int IDC_CONFIRM_LABEL = 199;
inline constexpr int IDC_CONFIRM_PASSWORD = 167;
inline constexpr int IDC_HINT_LABEL = 198;
inline constexpr int IDC_HINT = 169;
inline constexpr int IDC_NEW_PASSWORD_NOTE = 202;

// Texts
inline constexpr UINT IDS_OPTIONS = 2152;
inline constexpr UINT IDS_EJECT = 2153;
inline constexpr UINT IDS_HIDDEN = 2154;
inline constexpr UINT IDS_TRAY_TIP = 2155;
inline constexpr UINT IDS_OK = 2150;
inline constexpr UINT IDS_EXIT = 2151;
inline constexpr UINT IDS_LOGIN = 2156;
inline constexpr UINT IDS_DISK_PARTITION = 2157;
inline constexpr UINT IDS_NEW_PASSWORD = 2158;
inline constexpr UINT IDS_NO_DEVICE = 2200;
inline constexpr UINT IDS_INCORRECT_PASSWORD = 2201;
inline constexpr UINT IDS_INCORRECT_NEW_PASSWORD = 2203;
inline constexpr UINT IDS_ALREADY_RUNNING = 2208;
inline constexpr UINT IDS_LOGIN_DONE = 2212;
inline constexpr UINT IDS_LOGOUT_DONE = 2213;
inline constexpr UINT IDS_LOGOUT_FAIL = 2214;
// Gaps in this list are not free numbers: 2215 to 2228 and 2230 belong to sync_resource.h, 2231 to
// file_encrypt_resource.h. Look through all the resource headers before taking one.
inline constexpr UINT IDS_NO_PRIVATE_ZONE = 2229;
inline constexpr UINT IDS_PASSWORD = 2300;
inline constexpr UINT IDS_USABLE = 2302;
inline constexpr UINT IDS_HINT = 2301;
inline constexpr UINT IDS_THE_NEW_PASSWORD = 2311;
inline constexpr UINT IDS_CONFIRM_AGAIN = 2312;
inline constexpr UINT IDS_LESS_THAN_8 = 2313;

// Message types
inline constexpr int kMessageFailure = 0;
// Failure is 0, so a message type left at zero reads as a failure.
inline constexpr int kMessageSuccess = 1;
inline constexpr int kMessageQuestion = 2;
