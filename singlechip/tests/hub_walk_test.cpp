// The hub walk: slots in depth-first order by serial number, the in-hub flag, and the drive
// letters read back through the letter cell.
#include <gtest/gtest.h>

#include <string>

#include "singlechip/hub_walk.h"
#include "singlechip/tests/support/sc_line.h"
#include "singlechip/tests/support/sc_world.h"

namespace sctest {
namespace {

using nlohmann::json;

json Port(const json& drive) { return json{{"drive", drive}}; }
json Drive(const std::string& serial) { return ScDrive("d" + serial, {{"serial", serial}}); }
// parent is the hub's index in the world array, where the root is 0. ports is either an array with
// null for an empty port or a plain number, as for HUB_B, HUB_C and HUB_D.
json Hub(const std::string& name, int parent, int parentPort, const json& ports) {
  return json{{"name", name}, {"parentHub", parent}, {"parentPort", parentPort}, {"ports", ports}};
}
json Root(const json& ports) { return json{{"name", "ROOT"}, {"ports", ports}}; }

// A slot whose text begins with a backslash reads as "", so the tests treat it like a blank one.
std::string Slot(const HUB_PORT_TABLE& t, int i) { return t.slots[i][0] == '\\' ? "" : std::string(t.slots[i]); }

struct Walked {
  HUB_PORT_TABLE table;
  BYTE letters[kHubSlots];
};

// Each listed drive must have its letter before the walk starts, or the walk could miss it. The
// result is zeroed first, so a letter the walk leaves alone compares equal to 0.
Walked Walk(ScWorld& w, std::initializer_list<std::pair<int, int>> drives) {
  for (auto [hub, port] : drives) EXPECT_NE(w.LetterOf(w.DriveAt(hub, port)), 0) << hub << "/" << port;
  Walked out{};
  MapHubPorts(&out.table, out.letters);
  return out;
}

TEST(HubWalk, AfterANestedHubAnEmptyPortTakesNoSlotAndLaterDrivesMoveUp) {
  // Hub A on root port 1: hubs on its ports 1-3, drives on 4, 6 and 7, port 5 empty.
  ScWorld w(json::array({Root(json::array({nullptr, nullptr})),
                         Hub("HUB_A", 0, 1, json::array({nullptr, nullptr, nullptr, Port(Drive("SCD4")), nullptr,
                                                     Port(Drive("SCD6")), Port(Drive("SCD7"))})),
                         Hub("HUB_B", 1, 1, 1), Hub("HUB_C", 1, 2, 1), Hub("HUB_D", 1, 3, 1)}));
  Walked r = Walk(w, {{1, 4}, {1, 6}, {1, 7}});
  // The empty port of each walked child hub counts while the in-hub flag is set.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Slot(r.table, i), "") << i;
  // HUB_B, HUB_C and HUB_D fill slots 0 to 2 with one empty port each, so port 4 lands in slot 3.
  // Port 5 adds nothing, which puts port 6 in slot 4 and port 7 in slot 5.
  EXPECT_EQ(Slot(r.table, 3), "SCD4");
  EXPECT_EQ(Slot(r.table, 4), "SCD6");
  EXPECT_EQ(Slot(r.table, 5), "SCD7");
  EXPECT_EQ(r.table.slotCount, 6);
  EXPECT_EQ(r.table.hubCount, 4);
  EXPECT_FALSE(r.table.inHub);
  EXPECT_EQ(r.letters[3], w.LetterOf(w.DriveAt(1, 4)));
  EXPECT_EQ(r.letters[4], w.LetterOf(w.DriveAt(1, 6)));
  EXPECT_EQ(r.letters[5], w.LetterOf(w.DriveAt(1, 7)));
  for (int i : {0, 1, 2, 6, 7}) EXPECT_EQ(r.letters[i], 0) << i;
}

// On the root port the drive without a serial takes no slot, so SCB2 is in slot 0. In HUB_A it
// takes slot 0 and SCB2 moves to slot 1.
TEST(HubWalk, ADriveWithoutSerialTakesASlotOnlyInAHubWalkedUnderTheFlag) {
  struct Case {
    const char* name;
    json hubs;
    int hub;         // where the drives are
    int serialSlot;  // the slot of the drive with a serial
  };
  const json twoDrives = json::array({Port(Drive("")), Port(Drive("SCB2"))});
  const Case cases[] = {
      {"root port", json::array({Root(twoDrives)}), 0, 0},
      {"hub", json::array({Root(json::array({nullptr})), Hub("HUB_A", 0, 1, twoDrives)}), 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScWorld w(c.hubs);
    Walked r = Walk(w, {{c.hub, 2}});
    EXPECT_EQ(Slot(r.table, c.serialSlot), "SCB2");
    EXPECT_EQ(r.table.slotCount, c.serialSlot + 1);
    EXPECT_EQ(r.letters[c.serialSlot], w.LetterOf(w.DriveAt(c.hub, 2)));
  }
}

TEST(HubWalk, ADiskWhoseSerialBeginsTwoSlotsGivesItsLetterToTheFirst) {
  ScWorld w(json::array({Root(json::array({Port(Drive("SCP10")), Port(Drive("SCP1"))}))}));
  Walked r = Walk(w, {{0, 1}, {0, 2}});
  EXPECT_EQ(Slot(r.table, 0), "SCP10");
  EXPECT_EQ(Slot(r.table, 1), "SCP1");
  // "SCP10" begins with "SCP1", so both disks match slot 0. The check asks just for a nonzero
  // letter and leaves open which of the two disks supplied it.
  EXPECT_NE(r.letters[0], 0);
  EXPECT_EQ(r.letters[1], 0) << "SCP1 matched slot 0 first";
}

// Fields are split at '#' and the third is cut at '&', so "sc00ab&0" gives "SC00AB". A path with
// fewer than three fields gives an empty string.
TEST(HubWalk, DiskSerialTextIsTheUpperCasedThirdFieldOfThePath) {
  EXPECT_EQ(DiskSerialText("\\\\?\\usbstor#disk&ven_x&prod_y#sc00ab&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"), "SC00AB");
  EXPECT_EQ(DiskSerialText("\\\\?\\usbstor#disk"), "");
  EXPECT_EQ(DiskSerialText("no hashes"), "");
}

}  // namespace
}  // namespace sctest
