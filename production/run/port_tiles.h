// Control ids of the 16 port tiles of dialog 102 and the lamp pictures of each language.
#pragma once

#include "platform/win/win_types.h"
#include "production/device/port_record.h"

struct PORT_TILE_IDS {
  int tile;   // picture: the port's tile (lamp image 6)
  int lamp;   // picture with SS_NOTIFY: the state lamp, clicked and double-clicked
  int label;  // percentage text over the lamp, shown by the port worker
  int field;  // read-only information field over the tile, shown by the scan display
};

// Index 0 is the scan slot and has no tile.
inline constexpr PORT_TILE_IDS kPortTileIds[kToolPortCount + 1] = {
    {0, 0, 0, 0},
    {1050, 1052, 1357, 1124}, {1051, 1054, 1358, 1125}, {1057, 1053, 1359, 1126}, {1058, 1055, 1360, 1127},
    {1059, 1056, 1361, 1128}, {1061, 1060, 1362, 1129}, {1063, 1062, 1363, 1130}, {1065, 1064, 1364, 1131},
    {1074, 1075, 1365, 1132}, {1080, 1076, 1366, 1133}, {1081, 1077, 1367, 1134}, {1082, 1078, 1368, 1135},
    {1083, 1079, 1369, 1136}, {1085, 1084, 1370, 1137}, {1087, 1086, 1371, 1138}, {1089, 1088, 1372, 1139},
};

// Lamp indexes: what a port's lamp shows.
enum PortLamp : int {
  kLampUnused = 0,
  kLampRunning = 1,
  kLampPass = 2,
  kLampFail = 3,
  kLampNoDevice = 4,
  kLampReady = 5,
  kLampTile = 6,
  kLampDiskError = 7,
  kLampDriverError = 8,
  kLampReadyFlagged = 9,
  kLampCount = 10,
};
inline constexpr BYTE kLampUnknown = 255;

// Bitmap resource of each lamp index: English (offset 0), offset 3000, offset 6000.
inline constexpr UINT kLampBitmapIds[3][kLampCount] = {
    {145, 140, 144, 143, 142, 147, 150, 183, 186, 233},
    {214, 211, 213, 212, 204, 215, 150, 216, 230, 234},
    {227, 223, 226, 225, 228, 224, 150, 216, 231, 235},
};

inline constexpr int LampSetOf(DWORD languageOffset) {
  return languageOffset == 3000 ? 1 : languageOffset == 6000 ? 2 : 0;
}

// Port-number picture above each tile: bitmaps 167 to 182 for ports 1 to 16.
inline constexpr UINT PortNumberBitmapId(int port) { return 166u + static_cast<UINT>(port); }
