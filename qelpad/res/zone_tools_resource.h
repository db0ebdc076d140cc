// Resource ids of the drive rebuilding dialogs: the zone partition (130) and the DOS boot maker (170).
#pragma once

#include "platform/win/win_types.h"

// ZoneToolDialogTemplates gives one template for each of these ids.
inline constexpr UINT IDD_DISK_PARTITION = 130;
inline constexpr UINT IDD_DOS_BOOT = 170;

// Controls of dialog 130. The ids must differ within the dialog; its fixed "MB" captions share
// IDC_STATIC and cannot be told apart by id.
inline constexpr int IDC_VISIBLE_GAUGE = 173;
inline constexpr int IDC_SECURITY_SLIDER = 175;
inline constexpr int IDC_SECURITY_MB = 177;
inline constexpr int IDC_TOTAL_MB = 179;
inline constexpr int IDC_VISIBLE_MB = 181;
inline constexpr int IDC_SECURITY_LABEL = 191;
inline constexpr int IDC_VISIBLE_LABEL = 192;
inline constexpr int IDC_TOTAL_LABEL = 193;

// Controls of dialog 170. The two FAT radio buttons form one group in its template.
inline constexpr int IDC_DOS_FAT16 = 1049;
inline constexpr int IDC_DOS_FAT32 = 1050;
inline constexpr int IDC_DOS_FOLDER = 1051;
inline constexpr int IDC_DOS_BROWSE = 1052;
inline constexpr int IDC_DOS_NOTE = 1053;

// Text ids, each paired with its English text in ZoneToolEnglishStrings. The numbers have gaps,
// 2208 for one, so they cannot be walked as a range.
inline constexpr UINT IDS_SELECT_DOS_FOLDER = 2164;
inline constexpr UINT IDS_ERASE_QUESTION = 2204;
inline constexpr UINT IDS_VISIBLE_TOO_LARGE = 2205;
inline constexpr UINT IDS_SECURITY_TOO_LARGE = 2206;
inline constexpr UINT IDS_PARTITION_DONE = 2207;
inline constexpr UINT IDS_DOS_BOOT_OK = 2209;
inline constexpr UINT IDS_DOS_BOOT_FAIL = 2210;
inline constexpr UINT IDS_PARTITION_FAIL = 2211;
inline constexpr UINT IDS_DOS_FOLDER_NOTE = 2310;
inline constexpr UINT IDS_SECURITY_SPACE = 2314;
inline constexpr UINT IDS_VISIBLE_SPACE = 2315;
inline constexpr UINT IDS_TOTAL_SPACE = 2316;

inline constexpr UINT IDB_DOS_FOLDER = 168;
