// Resource ids of the skinned windows: the message box, splash, plug-in prompt, options and autorun
// dialogs, their pictures and texts (English base ids).
#pragma once

#include "platform/win/win_types.h"

inline constexpr UINT IDD_PLUG_PROMPT = 135;
inline constexpr UINT IDD_OPTIONS = 145;
inline constexpr UINT IDD_SKIN_MESSAGE = 149;
inline constexpr UINT IDD_ABOUT = 152;
inline constexpr UINT IDD_AUTORUN = 167;

// Pictures
inline constexpr UINT IDB_PANEL_SKIN = 131;
inline constexpr UINT IDB_PANEL_OPTIONS = 132;
inline constexpr UINT IDB_PANEL_EJECT = 133;
inline constexpr UINT IDB_PANEL_HIDDEN = 134;
inline constexpr UINT IDB_OK = 136;
inline constexpr UINT IDB_PROMPT = 137;
inline constexpr UINT IDB_CLOSE = 138;
inline constexpr UINT IDB_DIALOG_SKIN = 139;
inline constexpr UINT IDB_NEW_PASSWORD = 141;
inline constexpr UINT IDB_DISK_PARTITION = 150;
// 147 is also IDB_PASSWORD_SKIN in file_encrypt_resource.h: one picture under two names, so
// replacing it affects the users of both.
inline constexpr UINT IDB_MESSAGE_SKIN = 147;
inline constexpr UINT IDB_ABOUT = 153;
inline constexpr UINT IDB_MESSAGE_FAILURE = 158;
inline constexpr UINT IDB_MESSAGE_OTHER = 159;
// 160 and 161 are shared in the same way, with IDB_PASSWORD_OK and IDB_PASSWORD_CANCEL.
inline constexpr UINT IDB_MESSAGE_OK = 160;
inline constexpr UINT IDB_MESSAGE_CANCEL = 161;
inline constexpr UINT IDB_SELECT_FILES = 168;
inline constexpr UINT IDB_AUTORUN_TEST = 169;

// Dialog 149
inline constexpr int IDC_MESSAGE_PICTURE = 1033;
inline constexpr int IDC_MESSAGE_TEXT = 182;
// Dialog 145
inline constexpr int IDC_OPTION_PROMPT = 164;
// The option ids run 164, 166, 167, 168, 170, 171, so the boxes cannot be reached by counting up
// from the first; SkinDialogTemplates lists them in an array instead.
inline constexpr int IDC_OPTION_AUTORUN = 166;
inline constexpr int IDC_OPTION_PC_LOCK = 167;
inline constexpr int IDC_OPTION_PANEL = 168;
inline constexpr int IDC_OPTION_ON_TOP = 170;
inline constexpr int IDC_OPTION_STARTUP = 171;
// Dialog 167
inline constexpr int IDC_AUTORUN_FILES = 1040;
inline constexpr int IDC_AUTORUN_WWW = 1041;
inline constexpr int IDC_AUTORUN_JOB = 1042;
inline constexpr int IDC_AUTORUN_SELECT = 1043;
// The top radio button of the three has the highest id. The others are 1040 and 1041, while 1042
// and 1043 are the edit and a button, so the range 1040 to 1044 does not hold radio buttons alone.
inline constexpr int IDC_AUTORUN_INF = 1044;
inline constexpr int IDC_AUTORUN_TEST = 1045;

// Posted by the panel: run the autorun job
inline constexpr UINT ID_RUN_AUTORUN = 3024;

// Texts
inline constexpr UINT IDS_PROMPT_ENABLE = 2050;
inline constexpr UINT IDS_AUTORUN_ENABLE = 2051;
inline constexpr UINT IDS_PANEL_ENABLE = 2052;
inline constexpr UINT IDS_PANEL_ON_TOP = 2053;
inline constexpr UINT IDS_STARTUP = 2054;
inline constexpr UINT IDS_PC_LOCK_ENABLE = 2056;
inline constexpr UINT IDS_SELECT_FILES = 2162;
inline constexpr UINT IDS_AUTORUN_TEST = 2163;
// This block is hemmed in: 2303 to 2306 are the file encryption texts, and 2311 to 2313 are in
// resource.h.
inline constexpr UINT IDS_EXECUTE_FILES = 2307;
inline constexpr UINT IDS_EXECUTE_WWW = 2308;
inline constexpr UINT IDS_EXECUTE_AUTORUN_INF = 2309;
