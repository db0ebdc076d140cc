// The range rules of the erase, write and read-write tests: the first unit and the count that a
// script entry's range kind selects, with the check against the device.
#pragma once

#include <cstdint>

#include "flashprobe/script_entry.h"

namespace flashprobe {

struct TestRange {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  bool fits = true;
};

// Percent of what lies from `first` to the end: all of it at 100, else (span) x v / 100, at least 1.
inline std::uint32_t PercentOf(std::uint32_t span, std::uint32_t whole, std::int32_t v) {
  if (v == 100) return whole;
  std::uint32_t n = static_cast<std::uint32_t>(span * static_cast<std::uint32_t>(v) / 100u);
  return n ? n : 1;
}

// Blocks of the erase test.
inline TestRange EraseRange(const SCRIPT_ENTRY& e, std::uint32_t blocks) {
  TestRange r;
  if (e.rangeKind == 1) return {0, blocks, true};
  r.first = static_cast<std::uint32_t>(e.block);
  r.count = e.rangeKind == 3 ? PercentOf(blocks - r.first - 1, blocks - r.first, e.rangeValue)
                             : static_cast<std::uint32_t>(e.rangeValue);
  r.fits = std::uint64_t(r.first) + r.count <= blocks;
  return r;
}

// LBAs of the logical write and read-write tests; an All range is not checked.
inline TestRange LogicalRange(const SCRIPT_ENTRY& e, std::uint32_t lastLba) {
  TestRange r;
  if (e.rangeKind == 1) return {0, lastLba + 1, true};
  r.first = static_cast<std::uint32_t>(e.lba);
  r.count = e.rangeKind == 3 ? PercentOf(lastLba - r.first, lastLba + 1 - r.first, e.rangeValue)
                             : static_cast<std::uint32_t>(e.rangeValue);
  r.fits = r.first <= lastLba && std::uint64_t(r.first) + r.count <= std::uint64_t(lastLba) + 1;
  return r;
}

// Sector addresses of the physical write and read-write tests.
inline TestRange PhysicalRange(const SCRIPT_ENTRY& e, std::uint32_t total, std::uint32_t pagesPerBlock,
                               std::uint32_t sectorsPerPage) {
  TestRange r;
  if (e.rangeKind == 1) return {0, total, true};
  r.first = (static_cast<std::uint32_t>(e.block) * pagesPerBlock + static_cast<std::uint32_t>(e.page)) * sectorsPerPage +
            static_cast<std::uint32_t>(e.partition);
  r.count = e.rangeKind == 3 ? PercentOf(total - r.first, total - r.first, e.rangeValue)
                             : static_cast<std::uint32_t>(e.rangeValue);
  r.fits = r.first <= total && std::uint64_t(r.first) + r.count <= total;
  return r;
}

// A physical range in page-aligned pieces: the head up to the next page start, whole pages, the tail.
struct PhysicalSplit {
  std::uint32_t head = 0, middle = 0, tail = 0;
};
inline PhysicalSplit SplitRange(std::uint32_t first, std::uint32_t count, std::uint32_t sectorsPerPage) {
  PhysicalSplit s;
  s.head = sectorsPerPage - first % sectorsPerPage;
  if (s.head > count) s.head = count;
  s.tail = (count - s.head) % sectorsPerPage;
  s.middle = count - s.head - s.tail;
  return s;
}

}  // namespace flashprobe
