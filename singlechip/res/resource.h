// Resource and control ids of the single-chip tool.
#pragma once

#define IDD_MP_TOOL_V1 102
#define IDR_MAINFRAME 128
#define IDR_ACCELERATORS 151
#define IDD_FLASH_PRIORITY 149
#define IDD_AUTO_GRADING 154

// Tile pictures.
#define IDB_DRIVE 140
// make_tiles names its files by these numbers as literals, so a change here needs the same change
// in its main().
#define IDB_BUSY 141
#define IDB_PASS 142
#define IDB_FAIL 143
#define IDB_EMPTY 144
#define IDB_SAMPLE 145

#define IDC_PROGRESS 1000
#define IDC_DEVICE_LIST 1002
#define IDC_SCAN 1006
#define IDC_GET_INFO 1007
#define IDC_RW_TEST 1008
#define IDC_STOP 1010
#define IDC_COUNT_EDIT 1011
#define IDC_AUTO_RW 1012
#define IDC_AUTO_LLF 1023
#define IDC_LLF 1024
#define IDC_TEST 1026
#define IDC_ADVANCE 1042
#define IDC_ERROR_LIST 1093
#define IDC_CODE_SWAP_TEXT 1095
#define IDC_OFF_LED 1101
#define IDC_CONFIG_LIST 1117
// Ids 1124 to 1139 are taken as well: OverlayId() gives 1123 + port for ports 1 to 16.
#define IDC_AUTO_SCAN 1123
#define IDC_START_TIME 1140
#define IDC_END_TIME 1141
#define IDC_TOTAL_TIME 1142

// Dialog 154 (auto-grading sizes).
#define IDC_AG_LIST 1143
#define IDC_AG_ADD 1144
#define IDC_AG_EDIT 1145
#define IDC_AG_REMOVE 1146

// Dialog 149 (flash-ID priority).
#define IDC_FP_EXIT 1046
// The same number as IDC_CODE_SWAP_TEXT. Controls are looked up within one dialog, so an id has to
// be unique there only.
#define IDC_FP_UP 1095
#define IDC_FP_DOWN 1096
#define IDC_FP_SAVE 1097
#define IDC_FP_LIST 1098
#define IDC_FP_STATUS 1099
#define IDC_FP_CLEAR 1100
