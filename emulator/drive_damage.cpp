// A produced drive damaged as its world says: its volume overwritten and its USB parameter block's
// capacity or mode byte changed. The firmware blocks stay good, so the drive stays ready.
#include <vector>

#include "base/byte_order.h"
#include "emulator/drive.h"
#include "emulator/json_read.h"

namespace emu {

namespace {

constexpr std::uint64_t kProducedPartitionStart = 63;
constexpr std::uint64_t kDamagedVolumeSectors = 48;  // boot sector, FSInfo, backup and the FATs' start

std::vector<std::uint8_t> Garbage(std::size_t bytes, std::uint8_t seed) {
  std::vector<std::uint8_t> g(bytes);
  for (std::size_t i = 0; i < bytes; ++i) g[i] = static_cast<std::uint8_t>(i * 37 + seed);
  return g;
}

}  // namespace

bool ParseDamageConfig(const nlohmann::json& j, const std::string& at, DriveConfig& c, std::string& error) {
  if (auto d = j.find("damage"); d != j.end()) {
    const std::string p = at + "/damage";
    if (!d->is_array()) {
      error = p + ": not a list";
      return false;
    }
    for (std::size_t i = 0; i < d->size(); ++i) {
      const auto& v = (*d)[i];
      const std::string what = v.is_string() ? v.get<std::string>() : "";
      if (what == "mbr") c.damage.mbr = true;
      else if (what == "fat") c.damage.fat = true;
      else if (what == "uBlockCapacity") c.damage.uBlockCapacity = true;
      else {
        error = p + "/" + std::to_string(i) + ": not one of mbr, fat, uBlockCapacity";
        return false;
      }
    }
  }
  std::uint64_t v = 0;
  if (!ReadUint(j, "uModeByte", at, 0, 255, 256, v, error)) return false;
  c.damage.uModeByte = v == 256 ? -1 : static_cast<int>(v);
  return true;
}

void Drive::DamageProducedLocked() {
  const ProducedDamage& d = config_.damage;
  if (d.mbr) {
    const auto g = Garbage(512, 0x5D);
    media_.Write(0, g.data(), g.size());
  }
  if (d.fat && capacity_ > kProducedPartitionStart + kDamagedVolumeSectors) {
    const auto g = Garbage(kDamagedVolumeSectors * 512, 0xA3);
    media_.Write(kProducedPartitionStart * 512, g.data(), g.size());
  }
  if (!d.uBlockCapacity && d.uModeByte < 0) return;
  const unsigned index = config_.platform() == 0x3417 ? 1 : 16;
  std::uint8_t usb[512];
  if (!ReadInfo(index, usb)) return;
  if (d.uBlockCapacity) {
    // The layouts keep the capacity at 60 (A, B) or 99 (C) and LUN 0's size after it.
    const bool a = config_.chipId == 0x31850801, b = config_.chipId == 0x31851109;
    const std::uint32_t wrong = static_cast<std::uint32_t>(capacity_ / 3);
    qv::PutBe32(&usb[(a || b) ? 60 : 99], wrong);
    if (!a) qv::PutBe32(&usb[(b ? 64 : 60) + 5], wrong);
  }
  if (d.uModeByte >= 0) usb[59] = static_cast<std::uint8_t>(d.uModeByte);
  WriteInfo(index, usb);
}

}  // namespace emu
