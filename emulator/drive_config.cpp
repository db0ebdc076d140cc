/*
 * Turns the JSON description of one emulated drive into a DriveConfig, stopping at the first bad
 * value with an error that begins with its JSON path. Chip, flash part and flash count are read
 * early, because they give the number of blocks that bounds the block lists and decide whether
 * single-chip settings are read. Most keys may be left out and then take a fallback. Fields are
 * filled in as parsing goes on, so after a failure the config is partly changed and should not be
 * used.
 */
#include "emulator/drive_config.h"

#include "emulator/json_read.h"

namespace emu {

namespace {

// Reads one injected command fault. Numbers pass through the 64-bit scratch value v, and the
// bounds given with each read make the narrowing casts lossless.
bool ParseCommandFault(const nlohmann::json& j, const std::string& at, CommandFault& f, std::string& error) {
  if (!j.is_object()) {
    error = at + ": not an object";
    return false;
  }
  std::uint64_t v = 0;
  // The opcode has no sensible fallback: 0 is itself a command, TEST UNIT READY, so a forgotten
  // key would quietly aim the fault at it.
  if (!j.contains("opcode")) {
    error = at + "/opcode: missing";
    return false;
  }
  if (!ReadUint(j, "opcode", at, 0, 255, 0, v, error)) return false;
  f.opcode = static_cast<std::uint8_t>(v);
  // Assigned only when the key is present, so a fault without a sub-opcode keeps the member's
  // initial value and stays distinct from one that asks for sub 0, unless that initial value is 0.
  if (j.contains("sub")) {
    if (!ReadUint(j, "sub", at, 0, 255, 0, v, error)) return false;
    f.sub = static_cast<int>(v);
  }
  if (!ReadUint(j, "skip", at, 0, 0xFFFFFFFF, 0, v, error)) return false;
  f.skip = static_cast<std::uint32_t>(v);
  if (!ReadUint(j, "count", at, 0, 0xFFFFFFFF, 1, v, error)) return false;
  f.count = static_cast<std::uint32_t>(v);
  std::string kind;
  if (!ReadString(j, "kind", at, "check", kind, error)) return false;
  if (kind == "transport") {
    f.kind = CommandFault::Kind::Transport;
  } else if (kind == "check") {
    f.kind = CommandFault::Kind::CheckCondition;
  } else if (kind == "slow") {
    f.kind = CommandFault::Kind::Slow;
  } else {
    error = at + "/kind: not \"transport\", \"check\" or \"slow\"";
    return false;
  }
  // The three numbers are collected first and stored only once all have passed. For example, [3,
  // 17, 0] becomes key 3, code 0x11, qualifier 0, the sense a failed read gives.
  if (auto s = j.find("sense"); s != j.end()) {
    if (!s->is_array() || s->size() != 3) {
      error = at + "/sense: not [key, asc, ascq]";
      return false;
    }
    std::uint64_t b[3];
    for (int i = 0; i < 3; ++i)
      if (!ValueUint((*s)[i], at + "/sense/" + std::to_string(i), 0, 255, b[i], error)) return false;
    f.senseKey = static_cast<std::uint8_t>(b[0]);
    f.asc = static_cast<std::uint8_t>(b[1]);
    f.ascq = static_cast<std::uint8_t>(b[2]);
  }
  // The limit is 24 hours in milliseconds.
  if (!ReadUint(j, "delayMs", at, 0, 86400000, 0, v, error)) return false;
  f.delayMs = static_cast<std::int64_t>(v);
  return true;
}

// Adds the listed blocks to the set, where repeats collapse. A missing key counts as success and
// leaves the set as it was. Callers must pass a nonzero block count: the highest valid number is
// blocks - 1, so 4096 blocks allow 0 to 4095, while 0 would wrap to the largest 32-bit value.
bool ParseBlockList(const nlohmann::json& obj, const char* key, const std::string& at, std::uint32_t blocks,
                    std::set<std::uint32_t>& out, std::string& error) {
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!it->is_array()) {
    error = at + "/" + key + ": not a list of blocks";
    return false;
  }
  for (std::size_t i = 0; i < it->size(); ++i) {
    std::uint64_t b = 0;
    if (!ValueUint((*it)[i], at + "/" + key + "/" + std::to_string(i), 0, blocks - 1, b, error)) return false;
    out.insert(static_cast<std::uint32_t>(b));
  }
  return true;
}

// Reads the faults section into f. The block count covers all flash chips together and bounds both
// the block lists and realFlashBlocks.
bool ParseFaults(const nlohmann::json& j, const std::string& at, std::uint32_t blocks, DriveFaults& f,
                 std::string& error) {
  if (!j.is_object()) {
    error = at + ": not an object";
    return false;
  }
  if (auto c = j.find("commands"); c != j.end()) {
    if (!c->is_array()) {
      error = at + "/commands: not a list";
      return false;
    }
    for (std::size_t i = 0; i < c->size(); ++i) {
      // A fresh object for each entry keeps optional settings, such as sub or the sense bytes,
      // from leaking into the next one. The list keeps the order of the JSON.
      CommandFault cf;
      if (!ParseCommandFault((*c)[i], at + "/commands/" + std::to_string(i), cf, error)) return false;
      f.commands.push_back(cf);
    }
  }
  std::uint64_t v = 0;
  if (!ReadBool(j, "neverReturn", at, false, f.neverReturn, error)) return false;
  // Here 0 is a valid setting, so the presence of the key, not its value, decides whether the
  // member is changed.
  if (j.contains("pullAfterCommands")) {
    if (!ReadUint(j, "pullAfterCommands", at, 0, 0xFFFFFFFF, 0, v, error)) return false;
    f.pullAfterCommands = static_cast<std::int64_t>(v);
  }
  if (j.contains("pullAtOpcode")) {
    if (!ReadUint(j, "pullAtOpcode", at, 0, 255, 0, v, error)) return false;
    f.pullAtOpcode = static_cast<int>(v);
  }
  // Occurrences count from 1, hence the lower bound; a 0 is refused.
  if (!ReadUint(j, "pullAtOccurrence", at, 1, 0xFFFFFFFF, 1, v, error)) return false;
  f.pullAtOccurrence = static_cast<std::uint32_t>(v);
  if (!ParseBlockList(j, "badBlocks", at, blocks, f.badBlocks, error)) return false;
  if (!ParseBlockList(j, "silentBlocks", at, blocks, f.silentBlocks, error)) return false;
  if (auto fl = j.find("flips"); fl != j.end()) {
    if (!fl->is_array()) {
      error = at + "/flips: not a list";
      return false;
    }
    for (std::size_t i = 0; i < fl->size(); ++i) {
      const auto& e = (*fl)[i];
      std::string p = at + "/flips/" + std::to_string(i);
      if (!e.is_object()) {
        error = p + ": not an object";
        return false;
      }
      BitFlip b;
      std::string where;
      if (!ReadString(e, "where", p, "lba", where, error)) return false;
      // Unknown words are refused here, which lets the conditional below treat whatever is neither
      // lba nor info as flash.
      if (where != "lba" && where != "flash" && where != "info") {
        error = p + "/where: not \"lba\", \"flash\" or \"info\"";
        return false;
      }
      b.where = where == "lba" ? BitFlip::Where::Lba : where == "info" ? BitFlip::Where::Info : BitFlip::Where::Flash;
      // The address is not compared with the size of the drive. An lba or flash flip beyond the
      // end is accepted and simply matches no transfer.
      if (!ReadUint(e, "address", p, 0, 0xFFFFFFFF, 0, v, error)) return false;
      b.address = v;
      // The bounds keep the flip inside one 512-byte sector and one 8-bit byte, as the transfer
      // code uses both numbers to index and shift.
      if (!ReadUint(e, "byte", p, 0, 511, 0, v, error)) return false;
      b.byte = static_cast<std::uint16_t>(v);
      if (!ReadUint(e, "bit", p, 0, 7, 0, v, error)) return false;
      b.bit = static_cast<std::uint8_t>(v);
      f.flips.push_back(b);
    }
  }
  if (!ReadUint(j, "realCapacity", at, 0, 0xFFFFFFFF, 0, f.realSectors, error)) return false;
  if (!ReadBool(j, "fakeWraps", at, true, f.fakeWraps, error)) return false;
  // The upper bound is blocks itself, not blocks - 1, because this is a count and not a block
  // number.
  if (!ReadUint(j, "realFlashBlocks", at, 0, blocks, 0, v, error)) return false;
  f.realFlashBlocks = static_cast<std::uint32_t>(v);
  if (!ReadBool(j, "capacityAllOnes", at, false, f.capacityAllOnes, error)) return false;
  return true;
}

}  // namespace

// Writes the part's 5-byte id into one slot per flash chip and leaves the other slots zero. Even
// slots are used before odd ones, so three chips take slots 0, 2 and 4, at bytes 0, 10 and 20.
// Needs c.part and c.flashCount to be set already.
void FillFlashIds(DriveConfig& c) {
  static constexpr int kSlots[8] = {0, 2, 4, 6, 1, 3, 5, 7};
  c.flashIds.fill(0);
  for (std::uint32_t i = 0; i < c.flashCount && i < 8; ++i)
    for (int k = 0; k < 5; ++k) c.flashIds[kSlots[i] * 5 + k] = c.part.id[k];
}

// The caller may fill c with values beforehand: id, serial, ccValue and the USB numbers use what c
// already holds as their fallback.
bool ParseDriveConfig(const nlohmann::json& j, const std::string& at, const std::vector<FlashPart>& parts,
                      DriveConfig& c, std::string& error) {
  if (!j.is_object()) {
    error = at + ": not an object";
    return false;
  }
  std::uint64_t v = 0;
  if (!ReadString(j, "id", at, c.id, c.id, error)) return false;
  // The id must be a single path component. Separators or the special names "." and ".." would
  // lead to a folder other than one named after the drive.
  if (c.id.empty() || c.id.find_first_of("/\\") != std::string::npos || c.id == "." || c.id == "..") {
    error = at + "/id: not a plain folder name";
    return false;
  }
  if (!ReadUint(j, "chipId", at, 0, 0xFFFFFFFF, 0x31851109, v, error)) return false;
  c.chipId = static_cast<std::uint32_t>(v);
  // Besides the known and single-chip ids, any id whose upper half is 0x3185 or 0x3417 passes,
  // whatever its lower half.
  if (!KnownChipId(c.chipId) && !IsSingleChipId(c.chipId) && (c.chipId >> 16) != 0x3185 &&
      (c.chipId >> 16) != 0x3417) {
    error = at + "/chipId: out of range";
    return false;
  }
  std::string partName;
  if (!ReadString(j, "flashPart", at, "QV29G16G08MLA", partName, error)) return false;
  const FlashPart* part = FindFlashPart(parts, partName);
  if (!part) {
    error = at + "/flashPart: unknown flash part \"" + partName + "\"";
    return false;
  }
  // The part is copied, so the config does not depend on the parts list staying alive.
  c.part = *part;
  if (!ReadUint(j, "flashCount", at, 1, 8, 1, v, error)) return false;
  c.flashCount = static_cast<std::uint32_t>(v);
  // Fills in the ids that follow from the part and count; an explicit flashIds list below then
  // replaces them.
  FillFlashIds(c);
  if (auto ids = j.find("flashIds"); ids != j.end()) {
    if (!ids->is_array() || ids->size() > 8) {
      error = at + "/flashIds: not a list of up to 8 ids";
      return false;
    }
    // The list replaces the whole table, so slots and bytes it does not name become zero. Its
    // entries go to slots in plain order: the second lands at byte 5, whereas the second chip in
    // FillFlashIds lands at byte 10.
    c.flashIds.fill(0);
    for (std::size_t s = 0; s < ids->size(); ++s) {
      const auto& id = (*ids)[s];
      std::string p = at + "/flashIds/" + std::to_string(s);
      if (!id.is_array() || id.size() > 5) {
        error = p + ": not an id of up to 5 bytes";
        return false;
      }
      for (std::size_t k = 0; k < id.size(); ++k) {
        if (!ValueUint(id[k], p + "/" + std::to_string(k), 0, 255, v, error)) return false;
        c.flashIds[s * 5 + k] = static_cast<std::uint8_t>(v);
      }
    }
  }
  if (auto ids = j.find("uniqueIds"); ids != j.end()) {
    if (!ids->is_array() || ids->size() > 8) {
      error = at + "/uniqueIds: not a list of up to 8 unique ids";
      return false;
    }
    for (std::size_t s = 0; s < ids->size(); ++s) {
      const auto& id = (*ids)[s];
      std::string p = at + "/uniqueIds/" + std::to_string(s);
      // Unlike a flash id, a unique id may not be shorter than its full length.
      if (!id.is_array() || id.size() != 16) {
        error = p + ": not a unique id of 16 bytes";
        return false;
      }
      std::array<std::uint8_t, 16> bytes{};
      for (std::size_t k = 0; k < 16; ++k) {
        if (!ValueUint(id[k], p + "/" + std::to_string(k), 0, 255, v, error)) return false;
        bytes[k] = static_cast<std::uint8_t>(v);
      }
      c.uniqueIds.push_back(bytes);
    }
  }
  // More than the flash holds is allowed: that is what a fake drive reports.
  if (!ReadUint(j, "capacity", at, 1, 0xFFFFFFFF, 0, c.capacitySectors, error)) return false;
  if (!ReadUint(j, "ccValue", at, 0, 0xFFFFFFFF, c.ccValue, v, error)) return false;
  c.ccValue = static_cast<std::uint32_t>(v);
  if (!ReadUint(j, "usbAddress", at, 1, 127, c.usbAddress, v, error)) return false;
  c.usbAddress = static_cast<std::uint8_t>(v);
  if (!ReadUint(j, "vendorId", at, 0, 0xFFFF, c.vendorId, v, error)) return false;
  c.vendorId = static_cast<std::uint16_t>(v);
  if (!ReadUint(j, "productId", at, 0, 0xFFFF, c.productId, v, error)) return false;
  c.productId = static_cast<std::uint16_t>(v);
  if (!ReadString(j, "serial", at, c.serial, c.serial, error)) return false;
  // The USB parameter block holds 24 serial characters; a longer one could never be presented.
  if (c.serial.size() > 24) {
    error = at + "/serial: must be at most 24 characters";
    return false;
  }
  if (!ReadUint(j, "luns", at, 1, 4, 1, v, error)) return false;
  c.luns = static_cast<int>(v);
  if (auto cd = j.find("cdromLuns"); cd != j.end()) {
    if (!cd->is_array()) {
      error = at + "/cdromLuns: not a list of LUNs";
      return false;
    }
    for (std::size_t i = 0; i < cd->size(); ++i) {
      // LUNs are numbered from 0, so 3 is the last of the four that luns can ask for.
      if (!ValueUint((*cd)[i], at + "/cdromLuns/" + std::to_string(i), 0, 3, v, error)) return false;
      c.cdromLuns.insert(static_cast<int>(v));
    }
  }
  std::string driver;
  if (!ReadString(j, "driver", at, "storage", driver, error)) return false;
  if (driver != "storage" && driver != "maker") {
    error = at + "/driver: not \"storage\" or \"maker\"";
    return false;
  }
  c.makerDriver = driver == "maker";
  if (auto l = j.find("letter"); l != j.end()) {
    std::string p = at + "/letter";
    if (!l->is_object()) {
      error = p + ": not an object";
      return false;
    }
    // Stored only when given, so a letter object without the key leaves the default delay in
    // place.
    if (l->contains("delayMs")) {
      if (!ReadUint(*l, "delayMs", p, 0, 600000, 0, v, error)) return false;
      c.letterDelayMs = static_cast<std::int64_t>(v);
    }
    if (!ReadBool(*l, "never", p, false, c.letterNever, error)) return false;
    if (!ReadBool(*l, "cdrom", p, false, c.letterCdrom, error)) return false;
    if (auto g = l->find("gaps"); g != l->end()) {
      if (!g->is_array()) {
        error = p + "/gaps: not a list of [from, to] spans";
        return false;
      }
      for (std::size_t i = 0; i < g->size(); ++i) {
        std::string gp = p + "/gaps/" + std::to_string(i);
        const auto& span = (*g)[i];
        std::uint64_t from = 0, to = 0;
        if (!span.is_array() || span.size() != 2) {
          error = gp + ": not a [from, to] span";
          return false;
        }
        // The start is read first and then serves as the lower bound for the end, so the order of
        // the two calls matters. [500, 200] is refused, while the empty span [500, 500] passes.
        if (!ValueUint(span[0], gp + "/0", 0, 3600000, from, error) ||
            !ValueUint(span[1], gp + "/1", from, 3600000, to, error))
          return false;
        c.letterGaps.emplace_back(static_cast<std::int64_t>(from), static_cast<std::int64_t>(to));
      }
    }
  }
  // Counts the blocks of all chips, so 4096 blocks per chip and two chips allow block numbers 0 to
  // 8191. It can be computed only after the part and the flash count are known.
  std::uint32_t blocks = c.part.blocks() * c.flashCount;
  if (!ParseBlockList(j, "factoryBad", at, blocks, c.factoryBad, error)) return false;
  // The single-chip controller keeps no defect table of its own on the flash.
  if (!ReadBool(j, "factoryMarks", at, !IsSingleChipId(c.chipId), c.factoryMarks, error)) return false;
  // Single-chip settings are parsed only for such a chip id; with another chip this step is
  // skipped and raises no error.
  if (IsSingleChipId(c.chipId) && !ParseSingleChipSetup(j, at, blocks, c.singleChip, error)) return false;
  if (!ReadBool(j, "serialOk", at, true, c.serialOk, error)) return false;
  if (!ReadBool(j, "produced", at, false, c.produced, error)) return false;
  if (!ParseDamageConfig(j, at, c, error)) return false;
  if (!ReadUint(j, "uniqueIdEdOnly", at, 0, 0xFF, 0, v, error)) return false;
  c.uniqueIdEdOnly = static_cast<std::uint32_t>(v);
  if (!ReadBool(j, "newPathOnRestart", at, false, c.newPathOnRestart, error)) return false;
  if (!ReadBool(j, "trace", at, false, c.trace, error)) return false;
  if (!ReadBool(j, "traceFile", at, true, c.traceFile, error)) return false;
  // Receives the whole config, with chip, flash part and capacity already filled in; moving the
  // call up would change what it sees.
  if (!ParseZonesConfig(j, at, c, error)) return false;
  // The limit of 600000 ms is ten minutes, the same as for the not-ready and job times below.
  if (!ReadUint(j, "restartDelayMs", at, 0, 600000, 1500, v, error)) return false;
  c.restartDelayMs = static_cast<std::int64_t>(v);
  if (!ReadUint(j, "notReadyMs", at, 0, 600000, 0, v, error)) return false;
  c.notReadyMs = static_cast<std::int64_t>(v);
  if (!ReadUint(j, "jobMs", at, 0, 600000, 300, v, error)) return false;
  c.jobMs = static_cast<std::int64_t>(v);
  // Without the section the faults keep their defaults. The longer path makes errors inside it
  // point below /faults.
  if (auto f = j.find("faults"); f != j.end())
    if (!ParseFaults(*f, at + "/faults", blocks, c.faults, error)) return false;
  // The presence of the section matters: an empty object turns timing on with zero latency and
  // rates, while a missing one leaves c.timing untouched.
  if (auto t = j.find("timing"); t != j.end()) {
    std::string p = at + "/timing";
    if (!t->is_object()) {
      error = p + ": not an object";
      return false;
    }
    if (!ReadBool(*t, "enabled", p, true, c.timing.enabled, error)) return false;
    if (!ReadUint(*t, "commandLatencyUs", p, 0, 10000000, 0, v, error)) return false;
    c.timing.commandLatencyUs = static_cast<std::int64_t>(v);
    // Rates are given as whole numbers and held as floating point.
    if (!ReadUint(*t, "readMBps", p, 0, 100000, 0, v, error)) return false;
    c.timing.readMBps = static_cast<double>(v);
    if (!ReadUint(*t, "writeMBps", p, 0, 100000, 0, v, error)) return false;
    c.timing.writeMBps = static_cast<double>(v);
    if (!ReadUint(*t, "aheadMs", p, 0, 1000, 0, v, error)) return false;
    c.timing.aheadMs = static_cast<std::int64_t>(v);
  }
  return true;
}

}  // namespace emu
