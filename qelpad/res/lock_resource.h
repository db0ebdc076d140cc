// Resource ids of the PC lock: the settings dialog 148, its picture and texts (English base ids),
// and the commands between the panel and the lock window.
#pragma once

#include "platform/win/win_types.h"

inline constexpr UINT IDD_PC_LOCK_SETTINGS = 148;
inline constexpr UINT IDB_SELECT_FONT = 151;

// Dialog 148
inline constexpr int IDC_LOCK_TEXT_LABEL = 178;
inline constexpr int IDC_LOCK_TEXT = 180;
inline constexpr int IDC_LOCK_FONT = 183;
inline constexpr int IDC_LOCK_PERIOD_LABEL = 184;
inline constexpr int IDC_LOCK_POWER_DOWN = 185;
inline constexpr int IDC_LOCK_PERIOD = 186;

// Commands of the lock window
inline constexpr UINT ID_LOCK_START = 3025;
inline constexpr UINT ID_LOCK_DRIVE_BACK = 3026;

// Texts
inline constexpr UINT IDS_LOCK_DISABLE = 2100;
inline constexpr UINT IDS_LOCK_PERIOD = 2101;
inline constexpr UINT IDS_LOCK_DISPLAY_TEXT = 2102;
inline constexpr UINT IDS_LOCK_POWER_DOWN = 2103;
inline constexpr UINT IDS_LOCK_1_HOUR = 2104;  // 2104-2110: "1 Hour" .. "Forever"
inline constexpr UINT IDS_SELECT_FONT = 2159;
