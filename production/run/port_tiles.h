// Control ids of the 16 port tiles of dialog 102 and the lamp pictures of each language.
#pragma once

#include "platform/win/win_types.h"
#include "production/device/port_record.h"
#include "production/run/res/resource.h"

struct PORT_TILE_IDS {
  int tile;   // picture: the port's tile (lamp image 6)
  int lamp;   // picture with SS_NOTIFY: the state lamp, clicked and double-clicked
  int label;  // percentage text over the lamp, shown by the port worker
  int field;  // read-only information field over the tile, shown by the scan display
};

// Index 0 is the scan slot and has no tile.
inline constexpr PORT_TILE_IDS kPortTileIds[kToolPortCount + 1] = {
    {0, 0, 0, 0},
    {IDC_PORT1_TILE, IDC_PORT1_LAMP, IDC_PORT1_PERCENT, IDC_PORT1_INFO},
    {IDC_PORT2_TILE, IDC_PORT2_LAMP, IDC_PORT2_PERCENT, IDC_PORT2_INFO},
    {IDC_PORT3_TILE, IDC_PORT3_LAMP, IDC_PORT3_PERCENT, IDC_PORT3_INFO},
    {IDC_PORT4_TILE, IDC_PORT4_LAMP, IDC_PORT4_PERCENT, IDC_PORT4_INFO},
    {IDC_PORT5_TILE, IDC_PORT5_LAMP, IDC_PORT5_PERCENT, IDC_PORT5_INFO},
    {IDC_PORT6_TILE, IDC_PORT6_LAMP, IDC_PORT6_PERCENT, IDC_PORT6_INFO},
    {IDC_PORT7_TILE, IDC_PORT7_LAMP, IDC_PORT7_PERCENT, IDC_PORT7_INFO},
    {IDC_PORT8_TILE, IDC_PORT8_LAMP, IDC_PORT8_PERCENT, IDC_PORT8_INFO},
    {IDC_PORT9_TILE, IDC_PORT9_LAMP, IDC_PORT9_PERCENT, IDC_PORT9_INFO},
    {IDC_PORT10_TILE, IDC_PORT10_LAMP, IDC_PORT10_PERCENT, IDC_PORT10_INFO},
    {IDC_PORT11_TILE, IDC_PORT11_LAMP, IDC_PORT11_PERCENT, IDC_PORT11_INFO},
    {IDC_PORT12_TILE, IDC_PORT12_LAMP, IDC_PORT12_PERCENT, IDC_PORT12_INFO},
    {IDC_PORT13_TILE, IDC_PORT13_LAMP, IDC_PORT13_PERCENT, IDC_PORT13_INFO},
    {IDC_PORT14_TILE, IDC_PORT14_LAMP, IDC_PORT14_PERCENT, IDC_PORT14_INFO},
    {IDC_PORT15_TILE, IDC_PORT15_LAMP, IDC_PORT15_PERCENT, IDC_PORT15_INFO},
    {IDC_PORT16_TILE, IDC_PORT16_LAMP, IDC_PORT16_PERCENT, IDC_PORT16_INFO},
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
