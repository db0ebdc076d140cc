// Resource ids of the production tool's main dialog (102): the ids its template, its message map
// and the code share. The texts' string ids live in strings.tsv.
#pragma once

#include "platform/win/win_types.h"

// Dialog, icon and accelerators.
inline constexpr UINT IDR_MAINFRAME = 128;
// Resource ids are UINT and control ids int, matching the Win32 calls that usually take them.
inline constexpr UINT IDD_PRODUCTION_TOOL = 102;
// RegisterProductionToolResources registers the key table under this id. The table's entries carry
// control ids from this header as their commands, so renumbering one of those controls here also
// changes what its key sends.
inline constexpr UINT IDR_ACCELERATORS = 151;

// Console buttons (Exit is IDOK).
inline constexpr int IDC_ADVANCE = 1042;
inline constexpr int IDC_PORT_ROWS = 1261;
inline constexpr int IDC_RESET_HUB = 1206;
inline constexpr int IDC_STOP = 1010;
// The Space entry of the accelerator table sends this same id, so a command handler bound to it
// answers both the button and the key.
inline constexpr int IDC_AUTO_LLF = 1023;
inline constexpr int IDC_HOT_KEY_TEXT = 1355;
inline constexpr int IDC_HOT_KEY_SPACE_TEXT = 1356;

// Time group.
inline constexpr int IDC_TIME_GROUP = 1331;
// Captions and values run in the same order, start, end, total, and each caption is its value's id
// plus 192: 1332 goes with 1140, 1334 with 1142.
inline constexpr int IDC_START_TIME_TEXT = 1332;
inline constexpr int IDC_END_TIME_TEXT = 1333;
inline constexpr int IDC_TOTAL_TIME_TEXT = 1334;
inline constexpr int IDC_START_TIME = 1140;
inline constexpr int IDC_END_TIME = 1141;
inline constexpr int IDC_TOTAL_TIME = 1142;

// Configuration selection and lot fields.
inline constexpr int IDC_CONFIG_SELECTION_TEXT = 1335;
inline constexpr int IDC_CONFIG_LIST = 1117;
// The highest id in this header.
inline constexpr int IDC_BROWSE = 1430;
inline constexpr int IDC_LOT_NO_TEXT = 1336;
inline constexpr int IDC_LOT_NO = 1300;
inline constexpr int IDC_OPERATOR_TEXT = 1337;
inline constexpr int IDC_OPERATOR = 1301;
inline constexpr int IDC_MACHINE_TEXT = 1338;
// Machine and test type are swapped between captions and values: the captions run 1338, 1339 but
// the values 1303, 1302. Adding a fixed offset to the caption id would therefore fetch the wrong
// field for these two.
inline constexpr int IDC_MACHINE = 1303;
inline constexpr int IDC_TEST_TYPE_TEXT = 1339;
inline constexpr int IDC_TEST_TYPE = 1302;

// Configuration summary: labels and their values.
inline constexpr int IDC_CONFIG_GROUP = 1341;
inline constexpr int IDC_PROD_LINE_TEXT = 1342;
inline constexpr int IDC_PROD_LINE = 1066;
inline constexpr int IDC_SN_GEN_TEXT = 1343;
inline constexpr int IDC_SN_GEN = 1068;
inline constexpr int IDC_CURRENT_TEXT = 1344;
inline constexpr int IDC_CURRENT = 1091;
// Lies outside the 1342 to 1354 range that the other captions of this group use.
inline constexpr int IDC_MA_TEXT = 1394;
inline constexpr int IDC_LED_TEXT = 1345;
inline constexpr int IDC_LED = 1092;
inline constexpr int IDC_HEX_TEXT = 1351;
inline constexpr int IDC_VENDOR_TEXT = 1346;
inline constexpr int IDC_VENDOR = 1071;
inline constexpr int IDC_PRODUCT_TEXT = 1347;
// Apart from the other values of this group: its neighbours 1263 and 1265 are an erase mode and
// the connection control.
inline constexpr int IDC_PRODUCT = 1264;
inline constexpr int IDC_SN_TEXT = 1348;
inline constexpr int IDC_SN = 1072;
inline constexpr int IDC_PASS_TEXT = 1349;
inline constexpr int IDC_PASS = 1073;
inline constexpr int IDC_FAIL_TEXT = 1350;
inline constexpr int IDC_FAIL = 1090;
inline constexpr int IDC_CARD_TYPE = 1096;
inline constexpr int IDC_MAX_PROD_COUNT_TEXT = 1352;
inline constexpr int IDC_MAX_PROD_COUNT = 1094;
inline constexpr int IDC_VID_TEXT = 1353;
inline constexpr int IDC_VID = 1069;
inline constexpr int IDC_PID_TEXT = 1354;
inline constexpr int IDC_PID = 1070;

// Scan summary and error-code descriptions.
inline constexpr int IDC_SCAN_SUMMARY = 1002;
inline constexpr int IDC_ERROR_CODE_TEXT = 1340;
inline constexpr int IDC_ERROR_CODES = 1093;

// Hidden controls: single-device tools, erase modes, the language switch.
inline constexpr int IDC_SCAN = 1152;
inline constexpr int IDC_AUTO_SCAN = 1123;
// Good, all and none are consecutive, 1234 to 1236, and answer to Ctrl+F5, F6 and F7. The keys
// send these ids as commands, so the ids stay in use although the controls are hidden.
inline constexpr int IDC_ERASE_GOOD = 1234;
inline constexpr int IDC_ERASE_ALL = 1235;
inline constexpr int IDC_ERASE_NONE = 1236;
// The fourth erase mode, on Ctrl+F4, is not next to the other three. Code that treats the modes as
// one id range, as CheckRadioButton does, would either miss it or take in unrelated ids such as
// 1244 and 1261.
inline constexpr int IDC_ERASE_GOOD_MANUALLY = 1263;
inline constexpr int IDC_CONNECTION = 1265;
inline constexpr int IDC_TEST_CODE = 1007;
inline constexpr int IDC_RW_TEST = 1008;
inline constexpr int IDC_AUTO_RW = 1012;
inline constexpr int IDC_LLF = 1024;
inline constexpr int IDC_TEST = 1026;
inline constexpr int IDC_LED_OFF = 1101;
inline constexpr int IDC_BUTTON2 = 1244;
inline constexpr int IDC_ENGLISH_UI = 1158;
inline constexpr int IDC_SINGLE_EDIT = 1011;

// Hidden single-device status area.
inline constexpr int IDC_STATUS_PROGRESS = 1000;
// The status texts are not a run of ids: 1002, between the first two, is the scan summary, and
// 1005 is the step field.
inline constexpr int IDC_STATUS_TEXT1 = 1001;
inline constexpr int IDC_STATUS_TEXT2 = 1003;
inline constexpr int IDC_STATUS_TEXT3 = 1004;
inline constexpr int IDC_STATUS_STEP = 1005;
inline constexpr int IDC_STATUS_TEXT5 = 1009;
inline constexpr int IDC_STATUS_TEXT6 = 1027;

// Commands without a control.
inline constexpr int IDC_RESCAN = 1006;
inline constexpr int IDC_UNUSED_COMMAND = 1306;

// Port tiles, ports 1 to 16: tile picture, lamp, percentage label and information field.
inline constexpr int IDC_PORT1_TILE = 1050;
inline constexpr int IDC_PORT1_LAMP = 1052;
// Percentage labels are regular: 1356 + port, up to 1372 for port 16. Port 0 would hit the hot-key
// text at 1356.
inline constexpr int IDC_PORT1_PERCENT = 1357;
// Information fields are regular too: 1123 + port, up to 1139 for port 16. An index off by one
// reaches another control: 1123 is Auto Scan and 1140 the start time.
inline constexpr int IDC_PORT1_INFO = 1124;
inline constexpr int IDC_PORT2_TILE = 1051;
inline constexpr int IDC_PORT2_LAMP = 1054;
inline constexpr int IDC_PORT2_PERCENT = 1358;
inline constexpr int IDC_PORT2_INFO = 1125;
inline constexpr int IDC_PORT3_TILE = 1057;
inline constexpr int IDC_PORT3_LAMP = 1053;
inline constexpr int IDC_PORT3_PERCENT = 1359;
inline constexpr int IDC_PORT3_INFO = 1126;
inline constexpr int IDC_PORT4_TILE = 1058;
inline constexpr int IDC_PORT4_LAMP = 1055;
inline constexpr int IDC_PORT4_PERCENT = 1360;
inline constexpr int IDC_PORT4_INFO = 1127;
inline constexpr int IDC_PORT5_TILE = 1059;
inline constexpr int IDC_PORT5_LAMP = 1056;
inline constexpr int IDC_PORT5_PERCENT = 1361;
inline constexpr int IDC_PORT5_INFO = 1128;
inline constexpr int IDC_PORT6_TILE = 1061;
inline constexpr int IDC_PORT6_LAMP = 1060;
inline constexpr int IDC_PORT6_PERCENT = 1362;
inline constexpr int IDC_PORT6_INFO = 1129;
inline constexpr int IDC_PORT7_TILE = 1063;
inline constexpr int IDC_PORT7_LAMP = 1062;
inline constexpr int IDC_PORT7_PERCENT = 1363;
inline constexpr int IDC_PORT7_INFO = 1130;
inline constexpr int IDC_PORT8_TILE = 1065;
inline constexpr int IDC_PORT8_LAMP = 1064;
inline constexpr int IDC_PORT8_PERCENT = 1364;
inline constexpr int IDC_PORT8_INFO = 1131;
// From port 8 to port 9 the tile ids jump from 1065 to 1074, because configuration summary values
// occupy 1066 and 1068 to 1073.
inline constexpr int IDC_PORT9_TILE = 1074;
inline constexpr int IDC_PORT9_LAMP = 1075;
inline constexpr int IDC_PORT9_PERCENT = 1365;
inline constexpr int IDC_PORT9_INFO = 1132;
inline constexpr int IDC_PORT10_TILE = 1080;
inline constexpr int IDC_PORT10_LAMP = 1076;
inline constexpr int IDC_PORT10_PERCENT = 1366;
inline constexpr int IDC_PORT10_INFO = 1133;
inline constexpr int IDC_PORT11_TILE = 1081;
inline constexpr int IDC_PORT11_LAMP = 1077;
inline constexpr int IDC_PORT11_PERCENT = 1367;
inline constexpr int IDC_PORT11_INFO = 1134;
inline constexpr int IDC_PORT12_TILE = 1082;
inline constexpr int IDC_PORT12_LAMP = 1078;
inline constexpr int IDC_PORT12_PERCENT = 1368;
inline constexpr int IDC_PORT12_INFO = 1135;
inline constexpr int IDC_PORT13_TILE = 1083;
inline constexpr int IDC_PORT13_LAMP = 1079;
inline constexpr int IDC_PORT13_PERCENT = 1369;
inline constexpr int IDC_PORT13_INFO = 1136;
inline constexpr int IDC_PORT14_TILE = 1085;
inline constexpr int IDC_PORT14_LAMP = 1084;
inline constexpr int IDC_PORT14_PERCENT = 1370;
inline constexpr int IDC_PORT14_INFO = 1137;
inline constexpr int IDC_PORT15_TILE = 1087;
inline constexpr int IDC_PORT15_LAMP = 1086;
inline constexpr int IDC_PORT15_PERCENT = 1371;
inline constexpr int IDC_PORT15_INFO = 1138;
inline constexpr int IDC_PORT16_TILE = 1089;
inline constexpr int IDC_PORT16_LAMP = 1088;
inline constexpr int IDC_PORT16_PERCENT = 1372;
inline constexpr int IDC_PORT16_INFO = 1139;
