// Dialog 102 as the operator must see it, written out by hand: where each control sits (dialog
// units of "MS Shell Dlg" 9), which controls stay hidden, and which string each label shows.
// Where the layout allows two places (x 205 or 206, ...), the range holds both.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/afx.h"
#include "platform/ui/dialog_template.h"

namespace dialog102 {

struct Span {
  int lo, hi;
};
inline constexpr Span At(int v) { return {v, v}; }
inline constexpr Span Between(int lo, int hi) { return {lo, hi}; }

struct Place {
  int id;
  Span x, y;
  int cx, cy;  // 0: not fixed
  bool dropDown = false;  // a combo box: cy is its dropped list, not the control
};

inline std::vector<Place> VisiblePlaces() {
  std::vector<Place> p = {
      {1, At(472), At(7), 50, 14},  // Exit
      {1042, At(472), At(27), 50, 14},
      {1261, At(472), At(51), 50, 14},
      {1206, At(414), At(7), 50, 14},
      {1010, At(414), At(27), 50, 14},
      {1023, At(414), At(51), 50, 34},
      {1355, At(416), At(93), 0, 0},
      {1356, At(416), At(105), 0, 0},
      {1331, At(5), At(2), 149, 60},
      {1140, At(51), At(13), 82, 12},
      {1141, At(51), At(28), 82, 12},
      {1142, At(51), At(42), 82, 12},
      {1335, At(6), At(65), 0, 0},
      {1117, At(6), At(76), 98, 88, true},
      {1430, At(110), At(74), 43, 15},
      {1336, At(4), At(95), 0, 0},
      {1300, At(32), At(92), 121, 14},
      {1337, At(4), At(111), 0, 0},
      {1301, At(35), At(108), 42, 14},
      {1338, At(78), At(111), 0, 0},
      {1303, At(108), At(108), 45, 14},
      {1339, At(5), At(129), 0, 0},
      {1302, At(39), At(125), 114, 14},
      {1341, At(156), At(3), 255, 127},
      {1342, At(163), At(19), 0, 0},
      {1343, At(163), At(35), 0, 0},
      {1344, At(163), At(51), 0, 0},
      {1345, At(163), At(67), 0, 0},
      {1346, At(163), At(83), 0, 0},
      {1347, At(163), At(99), 0, 0},
      {1348, At(163), At(115), 0, 0},
      {1002, At(6), At(141), 518, 30, true},
      {1340, At(6), At(157), 0, 0},
      {1093, At(102), At(155), 422, 108, true},
  };
  // Values of the left summary column, then those of the right one.
  for (int id : {1066, 1068, 1091, 1092, 1071, 1264, 1072}) p.push_back({id, Between(205, 206), Between(0, 130), 0, 0});
  const int rightValues[][2] = {{1073, 18}, {1090, 35}, {1094, 82}, {1069, 99}, {1070, 114}};
  for (const auto& [id, y] : rightValues) p.push_back({id, Between(348, 349), At(y), 0, 0});
  // The tiles: picture, lamp and percentage label per port, upper row ports 1-8, lower row 9-16.
  const int upperX[8] = {6, 70, 134, 199, 270, 335, 403, 467};
  const int lowerX[8] = {7, 71, 135, 201, 271, 337, 402, 469};
  const int tiles[16][3] = {{1050, 1052, 1357}, {1051, 1054, 1358}, {1057, 1053, 1359}, {1058, 1055, 1360},
                            {1059, 1056, 1361}, {1061, 1060, 1362}, {1063, 1062, 1363}, {1065, 1064, 1364},
                            {1074, 1075, 1365}, {1080, 1076, 1366}, {1081, 1077, 1367}, {1082, 1078, 1368},
                            {1083, 1079, 1369}, {1085, 1084, 1370}, {1087, 1086, 1371}, {1089, 1088, 1372}};
  for (int i = 0; i < 16; ++i) {
    const bool upper = i < 8;
    const int x = upper ? upperX[i] : lowerX[i - 8];
    p.push_back({tiles[i][0], At(x), upper ? Between(190, 191) : Between(290, 291), 57, 57});
    p.push_back({tiles[i][1], At(x), upper ? Between(249, 250) : Between(349, 351), 57, 21});
  }
  return p;
}

// Percentage labels: hidden until a worker shows them; only their row and size are fixed.
struct Label {
  int id;
  Span y;
};
inline std::vector<Label> PercentLabels() {
  std::vector<Label> l;
  for (int i = 0; i < 16; ++i) l.push_back({1357 + i, i < 8 ? Between(251, 252) : Between(352, 353)});
  return l;
}
inline constexpr int kPercentLabelCx = 34, kPercentLabelCy = 17;

// Information fields lie over their tiles, 56 x 57.
inline constexpr int kInfoFields[16][2] = {{1124, 1050}, {1125, 1051}, {1126, 1057}, {1127, 1058},
                                           {1128, 1059}, {1129, 1061}, {1130, 1063}, {1131, 1065},
                                           {1132, 1074}, {1133, 1080}, {1134, 1081}, {1135, 1082},
                                           {1136, 1083}, {1137, 1085}, {1138, 1087}, {1139, 1089}};

// Controls the code uses but the operator never sees.
inline const std::vector<int>& HiddenControls() {
  static const std::vector<int> ids = {1152, 1123, 1234, 1235, 1236, 1263, 1007, 1008, 1012, 1024, 1026,
                                       1101, 1244, 1265, 1158, 1011, 1000, 1001, 1003, 1004, 1005, 1009, 1027};
  return ids;
}

// Label texts: string id = language offset + base id.
struct LabelText {
  UINT baseId;
  int control;
  const char* english;
};
inline constexpr LabelText kLabelTexts[] = {
    {2000, 1331, "Time"},          {2001, 1332, "Start Time"},
    {2002, 1333, "End Time"},      {2003, 1334, "Total Time"},
    {2004, 1335, "Configuration Selection"},
    {2005, 1336, "Lot NO"},        {2006, 1337, "Operator"},
    {2007, 1338, "Machine"},       {2008, 1339, "Test Type"},
    {2009, 1340, "Error Code Description ==>"},
    {2010, 1341, "Configuration"}, {2011, 1342, "Prod. Line"},
    {2012, 1343, "S/N GEN."},      {2013, 1344, "Curr."},
    {2077, 1394, "mA"},            {2014, 1345, "LED"},
    {2015, 1346, "Vendor"},        {2018, 1349, "Pass#"},
    {2019, 1350, "Fail#"},         {2021, 1351, "(Hex)"},
    {2023, 1352, "Max Prod.Count"}, {2024, 1353, "VID"},
    {2025, 1354, "PID"},           {2026, 1206, "Reset Hub"},
    {2027, 1010, "Stop"},          {2028, 1023, "Auto-LLF"},
    {2031, 1, "Exit"},             {2032, 1042, "Advance"},
    {2033, 1261, "8/16 Ports"},    {2029, 1355, "Hot-Key"},
    {2030, 1356, "Space -> Auto-LLF"},
    {2057, 1430, "DIR Brower"},    {2178, 1158, "English UI"},
    {2016, 1347, "Product"},       {2017, 1348, "S/N"},
};

inline platform::ui::DialogBaseUnits Units() { return platform::ui::BaseUnitsOf("MS Shell Dlg", 9); }

// Pixel rectangle of a place in dialog units, at the low or the high end of its spans.
inline CRect Pixels(const Place& p, bool high) {
  const int x = high ? p.x.hi : p.x.lo, y = high ? p.y.hi : p.y.lo;
  return platform::ui::DialogUnitsToPixels(RECT{x, y, x + p.cx, y + p.cy}, Units());
}

// Whether a control's pixel rectangle (in the dialog's client area) is where the place says.
inline ::testing::AssertionResult SitsAt(const Place& p, const CRect& got) {
  const CRect lo = Pixels(p, false), hi = Pixels(p, true);
  auto fail = [&](const char* what) {
    return ::testing::AssertionFailure() << "control " << p.id << " " << what << ": got " << got.left << ","
                                         << got.top << " " << got.Width() << "x" << got.Height() << ", want "
                                         << lo.left << "-" << hi.left << "," << lo.top << "-" << hi.top;
  };
  if (got.left < lo.left || got.left > hi.left) return fail("x");
  if (got.top < lo.top || got.top > hi.top) return fail("y");
  // Between two places the rounding of both edges may take or give one pixel.
  const int slack = (p.x.lo != p.x.hi || p.y.lo != p.y.hi) ? 1 : 0;
  auto fits = [&](int got, int a, int b) { return std::abs(got - a) <= slack || std::abs(got - b) <= slack; };
  if (p.cx && !fits(got.Width(), lo.Width(), hi.Width())) return fail("width");
  if (p.cy && !p.dropDown && !fits(got.Height(), lo.Height(), hi.Height())) return fail("height");
  return ::testing::AssertionSuccess();
}

}  // namespace dialog102
