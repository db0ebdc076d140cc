// The port check with edition 2.0's policy (the default) and edition 1.3's on the same emulated
// drives: 2.0's results stay as they were; 1.3 clears the whole patch window with 0 before the
// multi-LUN restart and treats every chip of platform 0x3417 like 0x34170100.
#include <string>
#include <utility>
#include <vector>

#include "platform/win/files.h"
#include "testing/production/device/usb_line.h"
#include "production/device/topology.h"

namespace qvtest {
namespace {

// Runs the tool's port check and topology scan against an emulated USB line and compares what the
// two policies do to it. For the port check, the fixture's Check loads a hub with one drive, makes
// a single check and condenses the drive's command trace and the output arguments into an Outcome.
// Small helpers build the expected register writes and the fault descriptions that are merged into
// a drive's JSON. The scan test does not use Check: it reads the global topology after a scan, so
// it resets those globals for each policy.
constexpr const char* kHubA = "USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&1";

// The defaults mark what did not happen: rebootByte2 stays -1 when the trace holds no D8 10
// command, and address goes into the check as 0xEE, so finding 0xEE afterwards means no other
// address was reported.
struct Outcome {
  LONG result = 0;
  std::vector<std::pair<int, int>> writes;  // C1 register writes in order
  int rebootByte2 = -1;                    // D8 10 sent: its byte 2
  BYTE address = 0xEE;
  DWORD node = 0;
  std::string notes;
};

class CheckPolicy13Test : public UsbLine {
 protected:
  // Keys in extra override or add to the generated drive description, which is how faults, a
  // serial state or an id get in. The luns argument is assigned after that merge, so it wins over
  // a "luns" key in extra.
  Outcome Check(const char* chip, int luns, const CHECK_POLICY& policy, bool configured = false,
                json extra = json::object()) {
    json drive = DriveJson("QVPOL", chip, {{"cdromLuns", {1}}});
    for (auto& [k, v] : extra.items()) drive[k] = v;
    drive["luns"] = luns;
    Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)), HubJson(kHubA, 0, 1, Ports(4, {{1, drive}}))}));
    emu::Drive* d = DriveAt(1, 1);
    if (configured) {
      // Controller addresses 0x1C1 and 0x1C2 hold 0x55 0x66: a configured drive.
      for (auto [reg, value] : {std::pair{0x01C1, 0x55}, std::pair{0x01C2, 0x66}}) {
        // The register number goes high byte first into bytes 2 and 3 and the value into byte 4,
        // so 0x01C1 with 0x55 gives C1 00 01 C1 55.
        std::uint8_t cdb[10] = {0xC1, 0, static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg),
                                static_cast<std::uint8_t>(value)};
        qv::ScsiRequest r;
        r.cdb = cdb;
        EXPECT_TRUE(d->Execute(r).transportOk);
      }
    }
    // Tracing starts only after the setup writes above; otherwise 0x01C1 and 0x01C2 would appear
    // in writes and break the exact comparison.
    d->SetTracing(true);
    d->ClearTrace();
    Outcome out;
    HANDLE hub = CreateFile((std::string("\\\\.\\") + kHubA).c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(hub, INVALID_HANDLE_VALUE);
    char path[200] = "";
    char notes[512] = "";
    int mode = -1;
    DEVICE_TOOL tool;
    out.result = tool.CheckPortDevice(hub, 1, path, &out.address, &mode, notes, policy, &out.node);
    out.notes = notes;
    CloseHandle(hub);
    for (const auto& e : d->trace()) {
      // Joins bytes 2 and 3 back into the register number, so 0x90 and 0x03 give 0x9003. The size
      // tests keep shorter commands from being read past their end.
      if (e.cdb.size() >= 5 && e.cdb[0] == 0xC1) out.writes.emplace_back(e.cdb[2] << 8 | e.cdb[3], e.cdb[4]);
      // If several D8 10 commands were traced, the last one's byte 2 is kept.
      if (e.cdb.size() >= 3 && e.cdb[0] == 0xD8 && e.cdb[1] == 0x10) out.rebootByte2 = e.cdb[2];
    }
    d->SetTracing(false);
    return out;
  }
};

// The range includes last and ascends: 0x9003 gives 4 writes, 0x904F gives 80. The order matters
// because the result is compared element by element with the trace.
std::vector<std::pair<int, int>> Window(int last, int value) {
  std::vector<std::pair<int, int>> w;
  for (int r = 0x9000; r <= last; ++r) w.emplace_back(r, value);
  return w;
}

// Takes a by value, so appending b leaves the caller's sequence, such as group3417, unchanged for
// the next case.
std::vector<std::pair<int, int>> Plus(std::vector<std::pair<int, int>> a, std::vector<std::pair<int, int>> b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(CheckPolicy13Test, SameDrivesThroughBothPolicies) {
  // Listed from the highest register down, the opposite direction to Window, because the
  // comparison also checks the order of the writes.
  const std::vector<std::pair<int, int>> group3417 = {{0x9003, 0x46}, {0x9002, 0x05}, {0x9001, 0xB3}, {0x9000, 0x4D}};
  struct Expect {
    // This is the check's return value; reboot below is the expected byte 2 of the restart
    // command, with -1 where none may be sent. The third case shows that the two are independent:
    // 1.3 returns kCheckRestarted there although reboot is -1.
    LONG result;
    std::vector<std::pair<int, int>> writes;
    int reboot;
  };
  struct Case {
    const char* what;
    const char* chip;
    int luns;
    Expect v20, v13;
  } cases[] = {
      {"0x34170100 with two LUNs", "0x34170100", 2,
       {kCheckRestarted, Plus(Window(0x9003, 0xFF), group3417), 0xA0},
       {kCheckRestarted, Plus(Window(0x904F, 0x00), group3417), 0xA0}},
      {"0x31851109 with two LUNs", "0x31851109", 2,
       {kCheckRestarted, Plus(Window(0x9003, 0xFF), {{0x9003, 0xA4}, {0x9002, 0x08}, {0x9001, 0x85}, {0x9000, 0x5A}}),
        0x60},
       {kCheckRestarted,
        Plus(Window(0x904F, 0x00), {{0x9003, 0xA4}, {0x9002, 0x08}, {0x9001, 0x85}, {0x9000, 0x5A}}), 0x60}},
      {"0x34170200 with two LUNs: 2.0 has no rule, 1.3 clears the window and restarts nothing", "0x34170200", 2,
       {kCheckUsable, {}, -1}, {kCheckRestarted, Window(0x904F, 0x00), -1}},
      {"0x34170100 with one LUN", "0x34170100", 1, {kCheckUsable, {}, -1}, {kCheckUsable, {}, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool e13 : {false, true}) {
      const Expect& want = e13 ? c.v13 : c.v20;
      Outcome o = Check(c.chip, c.luns, e13 ? kCheckPolicy13 : kCheckPolicy20);
      EXPECT_EQ(o.result, want.result) << e13;
      EXPECT_EQ(o.writes, want.writes) << e13;
      EXPECT_EQ(o.rebootByte2, want.reboot) << e13;
      // The device node must be filled in for each outcome, including the cases that are usable
      // without a write.
      EXPECT_NE(o.node, 0u) << e13;
    }
  }
  // A configured 0x34170200 reports its LUN status byte as USB address under 1.3 only.
  Outcome o20 = Check("0x34170200", 1, kCheckPolicy20, true);
  Outcome o13 = Check("0x34170200", 1, kCheckPolicy13, true);
  EXPECT_EQ(o20.result, kCheckUsable);
  EXPECT_EQ(o13.result, kCheckUsable);
  EXPECT_EQ(o20.address, 0xEE);
  EXPECT_NE(o13.address, 0xEE);
  EXPECT_EQ(o13.notes, " : DN_USB Found : DEV_CONFIGURED");
}

// Builds a "faults" entry that lets skip commands with this opcode through before a transport
// failure. Failing(0xC0, 1), for example, passes the first C0 read and fails the second.
json Failing(int opcode, int skip) {
  return {{"faults",
           {{"commands", json::array({{{"opcode", opcode}, {"skip", skip}, {"count", 0}, {"kind", "transport"}}})}}}};
}

// Edition 1.3's port check step by step: the result and the status texts each step appends.
TEST_F(CheckPolicy13Test, ResultsWithTheirStatusTexts) {
  // The notes are compared as one whole string, so each case also fixes which steps ran before the
  // end. The skip values follow the order of reads: on 0x31851109 the first C0 reads 0x178 and the
  // second the address byte, while on 0x34170100 both the address byte and the unit status come
  // through D8. With a broken serial on 0x31850801, the second C0 is the serial read.
  struct Case {
    const char* what;
    const char* chip;
    int luns;
    json extra;
    LONG result;
    const char* notes;
  } cases[] = {
      {"ready drive", "0x31851109", 1, json::object(), kCheckUsable, " : DN_USB Found : ENUM OK"},
      {"ready drive of platform 0x3417", "0x34170100", 1, json::object(), kCheckUsable, " : DN_USB Found : ENUM OK"},
      {"two units", "0x34170100", 2, json::object(), kCheckRestarted, " : DN_USB Found : Reboot_InterfaceNumBigger"},
      {"chip id not read", "0x31851109", 1, Failing(0xCA, 0), kCheckAccessFailed,
       " : DN_USB Found : RDINTERFACE_XXX Err"},
      {"memory at 0x178 not read", "0x31851109", 1, Failing(0xC0, 0), kCheckAccessFailed,
       " : DN_USB Found : DUMP_0x178 Err"},
      {"address byte not read", "0x31851109", 1, Failing(0xC0, 1), kCheckAccessFailed,
       " : DN_USB Found : DUMP_USBADDR Err"},
      {"address byte of 0x3417 not read", "0x34170100", 1, Failing(0xD8, 0), kCheckAccessFailed,
       " : DN_USB Found : DUMP_USBADDR Err"},
      {"unit status not read", "0x34170100", 1, Failing(0xD8, 1), kCheckAccessFailed,
       " : DN_USB Found : GET_LUNSTATUS Err"},
      {"serial text of 0x31850801 good", "0x31850801", 1, json::object(), kCheckUsable, " : DN_USB Found : ENUM OK"},
      {"serial text of 0x31850801 broken", "0x31850801", 1, {{"serialOk", false}}, kCheckRestarted,
       " : DN_USB Found : Reboot_SNErrIssue"},
      {"serial text not read", "0x31850801", 1,
       {{"serialOk", false}, {"faults", Failing(0xC0, 1)["faults"]}},
       kCheckAccessFailed, " : DN_USB Found : DUMP_SN Err"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json extra = c.extra;
    extra["id"] = "status" + std::to_string(n++);  // a drive state of its own
    Outcome o = Check(c.chip, c.luns, kCheckPolicy13, false, extra);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.notes, c.notes);
  }
}

// The same line scanned with both policies: with the power board on, 2.0 numbers the maker's
// fixture hubs by their slots, 1.3 by their place in the tree; 1.3 keeps a restarted drive on its
// port with its restart flag, and both keep every drive's device node.
TEST_F(CheckPolicy13Test, ScanNumberingAndRestartFlagThroughBothPolicies) {
  constexpr const char* kFixtureB = "USB#Vid_3185&Pid_1689#6&2a&0&1";
  constexpr const char* kFixtureA = "USB#Vid_3185&Pid_1688#6&2a&0&2";
  struct Want {
    int hubBPort1, hubAPort1;  // 1-based tool ports
    BYTE restartedKind, restartFlag;
  };
  for (bool e13 : {false, true}) {
    SCOPED_TRACE(e13 ? "1.3" : "2.0");
    // The scan works on global state, so the first policy's results and settings must be gone
    // before the second pass.
    ResetTopologyState();
    g_DeviceSettings = DEVICE_SETTINGS{};
    g_DeviceSettings.nRs232Enable = 1;
    // Two LUNs on this chip make the port check restart the drive, as the cases above show. It
    // sits on the second port of fixture hub B.
    json restarting = DriveJson("QVRST", "0x34170100", {{"cdromLuns", {1}}});
    restarting["luns"] = 2;
    Load(json::array({HubJson(kRootHub, -1, 0, Ports(2)),
                      HubJson(kFixtureB, 0, 1, Ports(4, {{1, DriveJson("QVB1")}, {2, restarting}})),
                      HubJson(kFixtureA, 0, 2, Ports(4, {{1, DriveJson("QVA1")}}))}));
    // Must follow the reset of g_DeviceSettings above, which would overwrite it. The 2.0 pass sets
    // nothing because that policy is the default.
    if (e13) g_DeviceSettings.checkPolicy = kCheckPolicy13;  // as edition 1.3's application sets it
    DEVICE_TOOL tool;
    tool.ScanUsbTopology();
    // Hub B hangs on root port 1 and hub A on root port 2, each with four ports. Numbering by tree
    // gives B tool ports from 1 and A from 5; numbering by slot swaps them.
    const Want want = e13 ? Want{1, 5, kPortKindDrive, 1} : Want{5, 1, kPortKindNone, 0};
    const HUB_TABLE& t = g_Topology.table;
    // A fatal check, since the lines below index hubs 1 and 2 of the table.
    ASSERT_EQ(t.nHubCount, 3);
    ASSERT_STREQ(t.hubs[1].szName, kFixtureB);
    // The port map: which hub port each tool port stands for.
    EXPECT_EQ(g_Topology.portMap[want.hubBPort1 - 1].nPresent, 1);
    EXPECT_EQ(g_Topology.portMap[want.hubBPort1 - 1].bHubIndex, 1);
    EXPECT_EQ(g_Topology.portMap[want.hubBPort1 - 1].bHubSlot, 0);
    EXPECT_EQ(g_Topology.portMap[want.hubAPort1 - 1].nPresent, 1);
    EXPECT_EQ(g_Topology.portMap[want.hubAPort1 - 1].bHubIndex, 2);
    EXPECT_EQ(g_Topology.portMap[want.hubAPort1 - 1].bHubSlot, 0);
    // Index 1 is hub B's second port, where the restarted drive sits: 2.0 leaves the port without
    // a drive and the flag at 0, 1.3 keeps both.
    EXPECT_EQ(t.hubs[1].bKind[1], want.restartedKind);
    EXPECT_EQ(t.hubs[1].bRestart[1], want.restartFlag);
    EXPECT_NE(t.hubs[1].dwDeviceNode[0], 0u);
    EXPECT_NE(t.hubs[2].dwDeviceNode[0], 0u);
  }
}

}  // namespace
}  // namespace qvtest
