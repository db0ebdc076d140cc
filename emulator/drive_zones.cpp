// Visible and private zones of 0x3417 drives. The LBA store holds the visible zone from sector 0
// and the private zone right behind it; the drive shows one of them at a time (D8 04 toggles),
// keeps a 16-byte password record for the host (D8 02 / D8 03 with 16 bytes), tells the store's
// total (D8 09) and takes new sizes (D8 0A), after which the whole store is addressed until the next
// D8 04 or restart. Sizes and record persist in zones.json of the state folder.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/byte_order.h"
#include "base/replace_file.h"
#include "emulator/drive.h"
#include "emulator/json_read.h"

namespace emu {

namespace fs = std::filesystem;

namespace {

std::string HexOf(const std::uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += digits[p[i] >> 4], s += digits[p[i] & 15];
  return s;
}

// The text must hold exactly 2 * n digits, high half of each byte first. A bad digit fails the
// call but leaves the bytes before it already written to out.
bool FromHex(const std::string& s, std::uint8_t* out, std::size_t n) {
  if (s.size() != n * 2) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < n; ++i) {
    int hi = nibble(s[2 * i]), lo = nibble(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

constexpr unsigned kUsbBlockInfo = 1;  // the USB parameter block's info sector on this platform
constexpr std::size_t kWriteProtectByte = 121;

}  // namespace

// The platform in c must be filled in before this call, since it decides whether zones are
// allowed. Without a "zones" key the configuration stays untouched and the call succeeds.
bool ParseZonesConfig(const nlohmann::json& j, const std::string& at, DriveConfig& c, std::string& error) {
  auto z = j.find("zones");
  if (z == j.end()) return true;
  std::string p = at + "/zones";
  if (!z->is_object()) {
    error = p + ": not an object";
    return false;
  }
  if (c.platform() != 0x3417) {
    error = p + ": only drives of platform 0x3417 have zones";
    return false;
  }
  std::uint64_t v = 0;
  if (!ReadUint(*z, "visible", p, 0, 0xFFFFFFFF, 0, v, error)) return false;
  // A size of 0, also the value for an absent key, makes LoadZones give the visible zone all that
  // the private one leaves.
  c.zoneVisible = v;
  if (!ReadUint(*z, "private", p, 0, 0xFFFFFFFF, 0, v, error)) return false;
  c.zonePrivate = v;
  c.zones = true;
  return true;
}

bool Drive::HasZones() const { return config_.platform() == 0x3417; }

// A saved zones.json wins over the configuration, so sizes the host set with D8 0A survive a
// restart. The configured sizes are used just once, when no state file can be opened, and are then
// saved.
bool Drive::LoadZones(std::string& error) {
  if (!HasZones()) return true;
  const std::string path = (fs::path(folder_) / "zones.json").string();
  std::ifstream in(path);
  if (in) {
    try {
      nlohmann::json j = nlohmann::json::parse(in);
      zones_.visible = j.at("visible").get<std::uint64_t>();
      zones_.security = j.at("security").get<std::uint64_t>();
      // A missing key or a wrong type throws as well, so every kind of damage ends in the catch
      // below, which refuses to load and does not overwrite the file.
      if (!FromHex(j.at("record").get<std::string>(), zones_.record.data(), zones_.record.size()))
        throw std::runtime_error("record is not 16 bytes in hex");
      zones_.set = true;
    } catch (const std::exception& e) {
      error = path + ": damaged zone state, left as it is (" + e.what() + ")";
      return false;
    }
    return true;
  }
  if (!config_.zones) return true;
  const std::uint64_t store = AccessibleSectors();
  std::uint64_t privateSectors = config_.zonePrivate;
  // The min keeps the unsigned subtraction from wrapping. With a store of 1000 sectors, a private
  // size of 200 leaves 800 visible; a private size of 1200 leaves 0, which the next test refuses.
  std::uint64_t visible = config_.zoneVisible ? config_.zoneVisible : store - std::min(store, privateSectors);
  if (visible == 0 || visible + privateSectors > store) {
    error = config_.id + ": zones of " + std::to_string(visible) + " and " + std::to_string(privateSectors) +
            " sectors do not fit the drive's " + std::to_string(store);
    return false;
  }
  SetZoneSizesLocked(visible, privateSectors);
  if (!SaveZonesLocked()) {
    error = stateError_;
    return false;
  }
  return true;
}

// Writes sizes and record together, so a change to either rewrites the whole file. On failure the
// reason is left in stateError_, from where LoadZones passes it on.
bool Drive::SaveZonesLocked() {
  nlohmann::json j;
  j["visible"] = zones_.visible;
  j["security"] = zones_.security;
  j["record"] = HexOf(zones_.record.data(), zones_.record.size());
  std::string error;
  if (!qv::ReplaceFileContents((fs::path(folder_) / "zones.json").string(), j.dump(2) + "\n", error)) {
    stateError_ = error;
    return false;
  }
  return true;
}

// Changes the sizes in memory and in the info sector, but not in zones.json: callers check
// beforehand that the zones fit and call SaveZonesLocked afterwards.
void Drive::SetZoneSizesLocked(std::uint64_t visible, std::uint64_t security) {
  zones_.visible = visible;
  zones_.security = security;
  zones_.set = true;
  // The visible size goes into the USB parameter block: LUN 0's size when a LUN table is declared.
  std::uint8_t b[512];
  // The sector is read first so that the bytes around the size field are written back as they
  // were.
  ReadInfo(kUsbBlockInfo, b);
  qv::PutBe32(b + (b[59] ? 65 : 60), static_cast<std::uint32_t>(visible));
  WriteInfo(kUsbBlockInfo, b);
}

// Goes back to showing the visible zone and leaves sizes and record alone.
void Drive::ResetShownZoneLocked() {
  zones_.privateShown = false;
  zones_.wholeStore = false;
}

// When this is false the drive addresses the whole store from sector 0. That holds before sizes
// are set, after D8 0A, and when the two sizes no longer fit the accessible sectors.
bool Drive::ZonesInForceLocked() const {
  return HasZones() && zones_.set && !zones_.wholeStore && zones_.visible + zones_.security <= AccessibleSectors();
}

// Start of the shown zone within the store, to be used together with ShownSectorsLocked. With 800
// visible and 200 private sectors the pair is 0 and 800, or 800 and 200 once the private zone is
// shown.
std::uint64_t Drive::ShownFirstLocked() const {
  return ZonesInForceLocked() && zones_.privateShown ? zones_.visible : 0;
}

std::uint64_t Drive::ShownSectorsLocked() const {
  if (!ZonesInForceLocked()) return AccessibleSectors();
  return zones_.privateShown ? zones_.security : zones_.visible;
}

void Drive::SetWriteProtectInfoLocked(bool on) {
  if (!HasZones()) return;
  std::uint8_t b[512];
  ReadInfo(kUsbBlockInfo, b);
  b[kWriteProtectByte] = on ? 1 : 0;
  WriteInfo(kUsbBlockInfo, b);
}

// An empty result means the command is not one of the zone commands, so the caller has to handle
// it elsewhere. On a drive without zones the same subcommands are answered with sense 05/24/00,
// invalid field in the command block.
std::optional<qv::ScsiResult> Drive::ZoneCommandLocked(const qv::ScsiRequest& r) {
  const std::uint8_t sub = r.cdb.size() > 1 ? r.cdb[1] : 0;
  // Subcommand 02 counts as a zone command only with a 16-byte buffer; with any other length it is
  // handed back to the caller.
  const bool record = sub == 0x02 && r.data.size() == zones_.record.size();
  if (sub != 0x03 && sub != 0x04 && sub != 0x09 && sub != 0x0A && !record) return std::nullopt;
  if (!HasZones()) return Sense(0x05, 0x24, 0x00);
  switch (sub) {
    case 0x02:
      if (r.direction != qv::ScsiDirection::In) return Sense(0x05, 0x24, 0x00);
      std::memcpy(r.data.data(), zones_.record.data(), zones_.record.size());
      return qv::ScsiResult::Good(static_cast<std::uint32_t>(zones_.record.size()));
    case 0x03:
      if (r.direction != qv::ScsiDirection::Out || r.data.size() != zones_.record.size())
        return Sense(0x05, 0x24, 0x00);
      std::memcpy(zones_.record.data(), r.data.data(), zones_.record.size());
      // Sense 03/0C/00 reports a write error, so the host learns that the record did not reach the
      // disk.
      if (!SaveZonesLocked()) return Sense(0x03, 0x0C, 0x00);
      return qv::ScsiResult::Good(static_cast<std::uint32_t>(zones_.record.size()));
    case 0x04:
      // D8 0A leaves privateShown false, so the first toggle after it shows the private zone and a
      // second one the visible zone.
      zones_.privateShown = !zones_.privateShown;
      zones_.wholeStore = false;
      return qv::ScsiResult::Good(0);
    case 0x09: {
      if (r.direction != qv::ScsiDirection::In || r.data.size() < 8) return Sense(0x05, 0x24, 0x00);
      // The answer is the total as four big-endian bytes followed by four zero bytes. A longer
      // buffer keeps its remaining bytes.
      std::uint8_t a[8] = {};
      qv::PutBe32(a, static_cast<std::uint32_t>(AccessibleSectors()));
      std::memcpy(r.data.data(), a, sizeof a);
      return qv::ScsiResult::Good(8);
    }
    default: {  // 0x0A
      if (r.direction != qv::ScsiDirection::Out || r.data.size() < 8) return Sense(0x05, 0x24, 0x00);
      const std::uint64_t visible = qv::Be32(r.data.data()), security = qv::Be32(r.data.data() + 4);
      // Both sizes come from 32-bit fields but are added in 64 bits, so the sum cannot wrap. A
      // private size of 0 is accepted, a visible size of 0 is not.
      if (visible == 0 || visible + security > AccessibleSectors()) return Sense(0x05, 0x26, 0x00);
      SetZoneSizesLocked(visible, security);
      if (!SaveZonesLocked()) return Sense(0x03, 0x0C, 0x00);
      zones_.privateShown = false;
      // From here ZonesInForceLocked is false, which opens both zones as one range until the next
      // toggle.
      zones_.wholeStore = true;
      return qv::ScsiResult::Good(8);
    }
  }
}

// Masks the password record in trace entries of D8 03. The fill keeps the length of the data, so
// the trace still shows how much was sent.
void Drive::RedactZoneRecord(TraceEntry& entry) const {
  if (entry.cdb.size() < 2 || entry.cdb[0] != 0xD8 || entry.cdb[1] != 0x03) return;
  std::fill(entry.data.begin(), entry.data.end(), std::uint8_t('*'));
}

}  // namespace emu
