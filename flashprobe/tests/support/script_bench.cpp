/*
 * Puts one emulated drive behind a hub, brings the window to the state after Get Info, and then
 * runs script text and inspects what reached the drive. OpenDrive has to come first, since it
 * installs the world that Drive, Run and WriteStatusTable work on. Scripts go in through Run, and
 * their effect is read from the info box or, by opcode, from the drive's trace through Sent.
 */
#include "flashprobe/tests/support/script_bench.h"

#include <cstring>

#include "flashprobe/res/resource.h"
#include "flashprobe/usb_scan.h"
#include "testing/emulated_world/world_on_machine.h"

namespace fptest {

using qvtest::DriveJson;
using qvtest::HubJson;
using qvtest::kRootHub;
using qvtest::Ports;

// WriteStatusTable repeats this geometry as constants (2048 bytes a page are 4 sectors of 512), so
// the two must change together.
json ScriptBench::SmallPart() {
  return {{"name", "QV29F1G08TST"}, {"id", {0xEC, 0xDC, 0x10, 0x95, 0x54}}, {"dies", 1}, {"planes", 1},
          {"blocksPerDie", 1024},   {"pagesPerBlock", 64},                  {"pageSize", 2048}, {"spareBytes", 64}};
}

void ScriptBench::OpenDrive(json extra, const std::string& chip, const std::string& defaultIni) {
  // A second drive in the same test starts from a fresh window, scan and world.
  if (dlg) {
    if (dlg->m_hWnd) dlg->DestroyWindow();
    ui.reset();
    dlg.reset();
    world.reset();
    flashprobe::ResetScanState();
    std::memset(g_lastLoadedFlashId, 0, sizeof g_lastLoadedFlashId);
    std::filesystem::remove_all(scope.stateDir() + "/world");
  }
  json d = {{"produced", true}, {"flashPart", "QV29F1G08TST"}, {"trace", true}, {"jobMs", 300}};
  // Keys in extra replace defaults of the same name: a jobMs of 5 there wins over the 300 above.
  for (auto& [k, v] : extra.items()) d[k] = v;
  json hubs = json::array({HubJson(kRootHub, -1, 0, Ports(4)),
                           HubJson("USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&1", 0, 1,
                                   Ports(4, {{1, DriveJson("QVFPSCRIPT0000000000001", chip, d)}}))});
  json root = {{"hostControllers", json::array({{{"name", "HC0"}, {"rootHubName", kRootHub}}})},
               {"hubs", hubs},
               {"flashParts", json::array({SmallPart()})}};
  std::string error;
  world = qvtest::InstallWorld(scope, root, error);
  ASSERT_TRUE(world) << error;
  devices = scope.emulated()->devices();
  Open(defaultIni);
  ASSERT_TRUE(ui->Press(IDC_RESCAN));
  Select(1);
  ASSERT_TRUE(ui->Press(IDC_GET_INFO));
  ASSERT_EQ(ui->Text(IDC_GET_INFO), "Get Info*") << Info();
  // Drops the commands sent by the rescan and Get Info, so that Sent reports only what follows.
  Drive()->ClearTrace();
}

std::string ScriptBench::Run(const std::string& script) {
  Page().SetDlgItemText(IDC_SCRIPT, script.c_str());
  // The handler is called directly, not through the driver's Press, so the button's state plays no
  // part.
  Page().OnExecution();
  return Info();
}

std::vector<emu::TraceEntry> ScriptBench::Sent(std::initializer_list<int> opcodes) {
  std::vector<emu::TraceEntry> out;
  // Trace order is kept, and entries without a command block are skipped before their first byte
  // is read.
  for (const auto& e : Drive()->trace())
    for (int op : opcodes)
      if (!e.cdb.empty() && e.cdb[0] == op) out.push_back(e);
  return out;
}

void ScriptBench::WriteStatusTable(const std::map<int, std::array<std::uint8_t, 2>>& entries) {
  constexpr std::uint32_t kPages = 64, kSectors = 4, kBlocks = 1024;
  emu::Nand& nand = Drive()->nand();
  const std::uint32_t isp = Drive()->layout().ispBlock;
  const std::uint64_t page0 = std::uint64_t(isp) * kPages;
  // The erase below clears the whole block, so its first page and spare record are saved here and
  // programmed back afterwards.
  std::vector<std::uint8_t> first(kSectors * 512), spare(emu::Nand::kSpareRecordSize);
  ASSERT_EQ(nand.Read(page0 * kSectors, kSectors, first.data()), emu::Nand::Status::Ok);
  ASSERT_EQ(nand.ReadSpare(page0, spare.data()), emu::Nand::Status::Ok);
  ASSERT_EQ(nand.Erase(isp), emu::Nand::Status::Ok);
  ASSERT_EQ(nand.Program(page0 * kSectors, kSectors, first.data(), spare.data()), emu::Nand::Status::Ok);
  std::vector<std::uint8_t> table(kBlocks * 2, 0xFF);
  // Each block has two bytes at twice its number: block 5 sits at bytes 10 and 11. Blocks not
  // listed stay FF FF. The 2,048 bytes fill 4 sectors, exactly one page.
  for (const auto& [block, entry] : entries) table[2 * block] = entry[0], table[2 * block + 1] = entry[1];
  ASSERT_EQ(nand.Program((page0 + 1) * kSectors, kBlocks * 2 / 512, table.data()), emu::Nand::Status::Ok);
}

std::string Line(const std::string& function, const std::string& pattern, bool logical, int lba, int block, int page,
                 int partition, const std::string& range, const std::string& value, bool bypass, bool ecc) {
  // Every field ends with a comma, the last one too, so a line with both flags off ends in
  // "BP__NO,ECCCHK__NO,)" and CR LF.
  return "(" + function + "," + pattern + "," + (logical ? "Logical," : "Physical,") + std::to_string(lba) + "," +
         std::to_string(block) + "," + std::to_string(page) + "," + std::to_string(partition) + "," + range + "," +
         value + "," + (bypass ? "BP_YES," : "BP__NO,") + (ecc ? "ECCCHK_YES," : "ECCCHK__NO,") + ")\r\n";
}

std::uint32_t Be32At(const std::vector<std::uint8_t>& cdb, int at) {
  // Most significant byte first: 00 01 02 03 gives 0x00010203. The vector must hold at least at +
  // 4 bytes.
  return static_cast<std::uint32_t>(cdb[at] << 24 | cdb[at + 1] << 16 | cdb[at + 2] << 8 | cdb[at + 3]);
}
std::uint16_t Be16At(const std::vector<std::uint8_t>& cdb, int at) {
  return static_cast<std::uint16_t>(cdb[at] << 8 | cdb[at + 1]);
}

}  // namespace fptest
