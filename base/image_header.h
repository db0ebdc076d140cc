// The header that every controller image of our sample code bank starts with. The emulated
// controller cannot run controller machine code; it performs the job this header names when the
// image is downloaded and started, or when it boots from firmware blocks written with it. Any
// other image is code it cannot run (no result, a time-out, or damaged firmware).
//
// Layout (16 bytes, then filler up to the image's size):
//   0..7   "QVEMUIMG"
//   8      job (EmuImageJob)
//   9..10  platform, big-endian (0x3185, 0x3417)
//   11     version of the job's behaviour (1)
//   12..15 reserved, zero
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "base/byte_order.h"

namespace emu {

inline constexpr char kImageMagic[8] = {'Q', 'V', 'E', 'M', 'U', 'I', 'M', 'G'};
inline constexpr std::size_t kImageHeaderSize = 16;

enum class EmuImageJob : std::uint8_t {
  Erase = 0x01,          // erase every good block, keep factory-bad marks
  LlfStage1 = 0x02,      // low-level format, first stage: scan blocks, build the defect list
  LlfStage2 = 0x03,      // low-level format, second stage: system blocks, ISP block, capacity
  CodeSwap = 0x04,       // run-time firmware (code swap): the drive's normal firmware
  Fdm = 0x05,            // flash data management block(s)
  Isp = 0x06,            // in-system-programming firmware written to firmware blocks
  LlfStage3 = 0x07,      // low-level format, third stage (platform 3417): wear-levelling tables
  LlfStage1Bare = 0x08,  // LlfStage1 of edition 1.3's code: erases the original defect tables with
                         // every other block and writes none
  ScanPatchA = 0x21,     // flash engine: defect-scan patch for large multi-level parts
  ScanPatchB = 0x22,     // flash engine: defect-scan patch for plain small-block parts
  RunPatch = 0x23,       // flash engine: end-of-run patch
  RunPatchMlc = 0x24,    // flash engine: end-of-run patch of multi-level parts
};

struct ImageHeader {
  EmuImageJob job;
  std::uint16_t platform;
  std::uint8_t version;
};

inline std::optional<ImageHeader> ParseImageHeader(const std::uint8_t* data, std::size_t size) {
  if (size < kImageHeaderSize || std::memcmp(data, kImageMagic, 8) != 0) return std::nullopt;
  ImageHeader h{static_cast<EmuImageJob>(data[8]), qv::Be16(&data[9]), data[11]};
  return h;
}

inline void WriteImageHeader(std::uint8_t* data, const ImageHeader& h) {
  std::memcpy(data, kImageMagic, 8);
  data[8] = static_cast<std::uint8_t>(h.job);
  qv::PutBe16(&data[9], h.platform);
  data[11] = h.version;
  data[12] = data[13] = data[14] = data[15] = 0;
}

}  // namespace emu
