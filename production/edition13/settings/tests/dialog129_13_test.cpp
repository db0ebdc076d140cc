// Edition 1.3's template 129: every control of its control table with its kind, the hidden ones
// hidden, the password edits in password style, edition 2.0's own controls gone, no system menu.
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "platform/ui/afx.h"
#include "production/edition13/settings/advance_mode13_dlg.h"
#include "production/edition13/settings/partition13_dlgs.h"

namespace {

using platform::ui::ControlTemplate;
using platform::ui::CtlKind;

// Reads the template as plain data and opens no dialog. The controls are indexed by id, then
// compared with a table of id, kind and visibility, and last with lists of ids that must or must
// not be there.
TEST(Dialog129Edition13, ControlTableOfTheTemplate) {
  const auto& t = e13::AdvanceModeDialogTemplate13();
  EXPECT_STREQ(t.caption, "Environment setting");
  EXPECT_EQ(t.style & WS_SYSMENU, 0u);
  std::map<int, const ControlTemplate*> byId;
  for (const ControlTemplate& c : t.controls) {
    // Static controls share this one id, so they would fail the duplicate check on the next line.
    if (c.id == IDC_STATIC) continue;
    // emplace keeps the first control of an id and returns false for a second one. EXPECT lets the
    // loop go on, so each repeated id is reported.
    EXPECT_TRUE(byId.emplace(c.id, &c).second) << "id " << c.id << " twice";
  }
  struct Row {
    int id;
    CtlKind kind;
    bool hidden;
  } rows[] = {
      {1041, CtlKind::Edit, false},         {1039, CtlKind::DefPushButton, false}, {1043, CtlKind::Edit, false},
      {1045, CtlKind::Edit, false},         {1042, CtlKind::PushButton, false},    {1037, CtlKind::PushButton, false},
      {1046, CtlKind::PushButton, false},   {1112, CtlKind::PushButton, false},    {1118, CtlKind::Edit, false},
      {1119, CtlKind::PushButton, false},   {1261, CtlKind::PushButton, false},    {1049, CtlKind::Edit, false},
      {1030, CtlKind::Edit, false},         {1031, CtlKind::Edit, false},          {1044, CtlKind::Edit, false},
      {1113, CtlKind::Edit, false},         {1114, CtlKind::Edit, false},          {1032, CtlKind::Edit, false},
      {1038, CtlKind::PushButton, false},   {1060, CtlKind::ComboBox, false},      {1062, CtlKind::ComboBox, false},
      {1102, CtlKind::ComboBox, false},     {1050, CtlKind::Edit, false},          {1159, CtlKind::ComboBox, true},
      {1103, CtlKind::Edit, false},         {1122, CtlKind::ComboBox, false},      {1126, CtlKind::ComboBox, false},
      {1149, CtlKind::Edit, false},         {1154, CtlKind::ComboBox, false},      {1106, CtlKind::ComboBox, false},
      {1107, CtlKind::AutoCheckBox, false}, {1158, CtlKind::AutoCheckBox, false},  {1307, CtlKind::Edit, false},
      {1306, CtlKind::PushButton, false},   {1309, CtlKind::AutoCheckBox, false},  {1304, CtlKind::Edit, false},
      {1267, CtlKind::Edit, true},          {1141, CtlKind::ComboBox, false},      {1110, CtlKind::Edit, false},
      {1299, CtlKind::ComboBox, false},     {1105, CtlKind::ComboBox, false},      {1233, CtlKind::ComboBox, false},
      {1358, CtlKind::ComboBox, false},     {1232, CtlKind::ComboBox, false},      {1234, CtlKind::ComboBox, true},
      {1310, CtlKind::GroupBox, true},      {1230, CtlKind::ComboBox, true},       {1311, CtlKind::GroupBox, true},
      {1244, CtlKind::Edit, true},          {1245, CtlKind::Edit, true},           {1207, CtlKind::PushButton, true},
      {1208, CtlKind::PushButton, true},
  };
  for (const Row& r : rows) {
    const auto it = byId.find(r.id);
    // Ends the test at a missing id, because the next lines dereference the iterator. The at()
    // calls further down rely on this too: their ids are all in rows, so they cannot throw once
    // this loop has passed.
    ASSERT_NE(it, byId.end()) << r.id;
    EXPECT_EQ(it->second->kind, r.kind) << r.id;
    // A control counts as hidden when its notStyle holds WS_VISIBLE, so the mask is turned into a
    // bool before it is compared with the row.
    EXPECT_EQ((it->second->notStyle & WS_VISIBLE) != 0, r.hidden) << r.id;
  }
  // For these ids and the next list only presence is checked, not kind or visibility.
  for (int id = 1350; id <= 1357; ++id) EXPECT_TRUE(byId.count(id)) << id;
  for (int id : {1262, 1272, 1333, 1332, 1312, 1328, 1329}) EXPECT_TRUE(byId.count(id)) << id;
  for (int id : {1041, 1043, 1045}) EXPECT_NE(byId.at(id)->style & ES_PASSWORD, 0u) << id;
  // The percentage edit takes every character: its key filter decides.
  EXPECT_EQ(byId.at(1149)->style & ES_NUMBER, 0u);
  // Edition 2.0's own controls.
  for (int id : {1206, 1156, 1435, 1191, 1263, 1260, 1432, 1252}) EXPECT_FALSE(byId.count(id)) << id;
}

// Control ids are unique only within a dialog: 1206 must be missing from template 129 above and
// must be present here, while 1158 and 1230 belong to both.
TEST(Dialog129Edition13, PartitionDialog184Template) {
  const auto& t = e13::Partition4764DialogTemplate13();
  EXPECT_STREQ(t.caption, "PARTITION_Setting");
  std::set<int> ids;
  for (const ControlTemplate& c : t.controls) {
    // The set absorbs repeated ids, so IDC_STATIC needs no exception here.
    ids.insert(c.id);
    // The checks inside this loop run only for controls that exist. The id list after the loop
    // contains 1287, 1019, 1028 and 1293, so a missing control fails there instead of passing
    // unchecked.
    if (c.id == 1287) {
      EXPECT_STREQ(c.text, "Enable PreCopy File");
    }
    if (c.id == 1019 || c.id == 1028 || c.id == 1293) {
      EXPECT_NE(c.style & ES_PASSWORD, 0u) << c.id;
    }
  }
  for (int id : {1274, 1295, 1158, 1230, 1273, 1013, 1014, 1284, 1285, 1286, 1047, 1016, 1019, 1282, 1305, 1287, 1308,
                 1206, 1289, 1290, 1291, 1063, 1027, 1028, 1293, 1283, 1268, 1292, 1294, 1017, 1018, 1023})
    EXPECT_TRUE(ids.count(id)) << id;
  for (int id : {1436, 1309, 1244, 1149, 1261, 1433, 1156}) EXPECT_FALSE(ids.count(id)) << id;
}

}  // namespace
