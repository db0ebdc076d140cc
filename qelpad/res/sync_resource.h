// Resource ids of the folder and mail synchronisation dialogs (185, 188, 196, 197, 198, 212), their
// pictures and texts (English base ids).
#pragma once

#include "platform/win/win_types.h"

// Dialogs and pictures share out the numbers 185 to 200 here: 188 is a dialog between the pictures
// 187 and 189, and 198 is a dialog followed by the picture 199.
inline constexpr UINT IDD_FILE_SYNC = 185;
inline constexpr UINT IDD_SYNC_LIST = 188;
inline constexpr UINT IDD_MAIL_SYNC = 196;
inline constexpr UINT IDD_MAIL_ACCOUNT = 197;
inline constexpr UINT IDD_MAIL_PERIOD = 198;
inline constexpr UINT IDD_DATE_PICKER = 212;

// Pictures
inline constexpr UINT IDB_LOGIN_EXIT = 142;
inline constexpr UINT IDB_SYNC_HOST_FOLDER = 186;
inline constexpr UINT IDB_SYNC_DRIVE_FOLDER = 187;
inline constexpr UINT IDB_SYNC_LIST_SKIN = 189;
inline constexpr UINT IDB_SYNC_START = 192;
inline constexpr UINT IDB_MAIL_TO_DRIVE = 199;
inline constexpr UINT IDB_MAIL_TO_HOST = 200;

// Dialog 185
inline constexpr int IDC_SYNC_FOLDER = 1055;
// The ids do not follow the order in the dialog: favorites (1057) is the second button and
// documents (1056) the third. Together with 1055 they still form an unbroken range, which
// CheckRadioButton needs.
inline constexpr int IDC_SYNC_DOCUMENTS = 1056;
inline constexpr int IDC_SYNC_FAVORITES = 1057;
inline constexpr int IDC_SYNC_HOST_PATH = 1058;
inline constexpr int IDC_SYNC_DRIVE_PATH = 1059;
inline constexpr int IDC_SYNC_HOST_BROWSE = 1060;
// IDC_SYNC_LIST is 1062 too. The two belong to different dialogs, 185 and 188, and a control id
// has to be unique only within its own dialog.
inline constexpr int IDC_SYNC_DRIVE_BROWSE = 1062;
// Dialog 188
inline constexpr int IDC_SYNC_LIST = 1062;
inline constexpr int IDC_SYNC_HOST_LABEL = 1064;
inline constexpr int IDC_SYNC_DRIVE_LABEL = 1065;
inline constexpr int IDC_SYNC_PROGRESS = 1066;
// Dialogs 196, 197, 198, 212
inline constexpr int IDC_MAIL_TO_HOST = 1067;
inline constexpr int IDC_MAIL_ACCOUNTS = 1070;
inline constexpr int IDC_MAIL_ACCOUNT_LABEL = 1072;
inline constexpr int IDC_MAIL_ALL = 1073;
inline constexpr int IDC_MAIL_CALENDAR = 1074;
inline constexpr int IDC_MAIL_MODE_LABEL = 1076;
// Unlike the folder choices, this button and IDC_MAIL_ALL (1073) are not neighbours: 1074 and 1076
// are controls of dialogs 212 and 196.
inline constexpr int IDC_MAIL_PERIOD = 1078;
inline constexpr int IDC_MAIL_FROM = 1084;
// The end date of the period, next to its label 1087; it has nothing to do with the copy direction
// of IDC_MAIL_TO_HOST.
inline constexpr int IDC_MAIL_TO = 1085;
inline constexpr int IDC_MAIL_FROM_LABEL = 1086;
inline constexpr int IDC_MAIL_TO_LABEL = 1087;

// Texts
inline constexpr UINT IDS_SELECT_HOST_FOLDER = 2165;
inline constexpr UINT IDS_SELECT_DRIVE_FOLDER = 2166;
inline constexpr UINT IDS_SYNC_START = 2167;
inline constexpr UINT IDS_MAIL_TO_DRIVE_TIP = 2168;
inline constexpr UINT IDS_MAIL_TO_HOST_TIP = 2169;
inline constexpr UINT IDS_SYNC_WRITE_PROTECTED = 2215;
inline constexpr UINT IDS_SYNC_DRIVE_FULL = 2216;
inline constexpr UINT IDS_SYNC_READ_ONLY = 2217;
inline constexpr UINT IDS_SYNC_WRITE_ERROR = 2218;
inline constexpr UINT IDS_SYNC_OK = 2219;
inline constexpr UINT IDS_SYNC_NO_FOLDER = 2220;
inline constexpr UINT IDS_SYNC_BAD_FOLDER = 2221;
inline constexpr UINT IDS_MAIL_TO_DRIVE_OK = 2222;
inline constexpr UINT IDS_MAIL_TO_DRIVE_FAIL = 2223;
inline constexpr UINT IDS_MAIL_TO_HOST_OK = 2224;
inline constexpr UINT IDS_MAIL_TO_HOST_FAIL = 2225;
inline constexpr UINT IDS_MAIL_LOGIN_OK = 2226;
inline constexpr UINT IDS_MAIL_LOGIN_FAIL = 2227;
// The next number, 2229, is IDS_NO_PRIVATE_ZONE in resource.h, so the mail texts go on at 2230.
inline constexpr UINT IDS_MAIL_NO_DATA = 2228;
inline constexpr UINT IDS_MAIL_BAD_DATE = 2230;
inline constexpr UINT IDS_SYNC_FOLDER = 2317;
inline constexpr UINT IDS_SYNC_FAVORITES = 2318;
inline constexpr UINT IDS_SYNC_DOCUMENTS = 2319;
inline constexpr UINT IDS_SYNC_COMPUTER = 2320;
inline constexpr UINT IDS_SYNC_USB_DRIVE = 2321;
inline constexpr UINT IDS_MAIL_ALL = 2322;
inline constexpr UINT IDS_MAIL_ACCOUNT_LABEL = 2323;
inline constexpr UINT IDS_MAIL_MODE_LABEL = 2324;
inline constexpr UINT IDS_MAIL_PERIOD = 2325;
inline constexpr UINT IDS_MAIL_FROM = 2326;
// The English ids end here. As they start at 2000, the offsets of two languages must differ by
// more than 327 for their ranges not to overlap.
inline constexpr UINT IDS_MAIL_TO = 2327;
