// The block size with which the port information finds the production record: bytes 18 and 19 of
// the status window count chips and groups less one, so they multiply by their value plus one.
#include <gtest/gtest.h>

#include "production/run/record_geometry.h"

namespace {

TEST(RecordGeometry, StatusWindowBytes18And19MultiplyByTheirValuePlusOne) {
  struct Case {
    BYTE b18, b19, b20, b21, b24;
    DWORD sectors;  // 2^b24 x 2^b21 x (b18 + 1) x (b19 + 1) x 2^b20, by hand
  } cases[] = {
      {0, 0, 0, 0, 0, 1},
      {0, 0, 1, 2, 6, 512},
      {1, 1, 1, 2, 6, 2048},  // where a sum of exponents would give the same
      {3, 2, 1, 2, 6, 6144},  // a sum of exponents would give 16384
      {7, 0, 0, 2, 7, 4096},  // and here 65536
      {2, 5, 0, 0, 0, 18},
  };
  for (const auto& c : cases) {
    BYTE window[512] = {};
    window[18] = c.b18, window[19] = c.b19, window[20] = c.b20, window[21] = c.b21, window[24] = c.b24;
    EXPECT_EQ(StatusWindowGeometryFactor(window), c.sectors)
        << int(c.b18) << " " << int(c.b19) << " " << int(c.b20) << " " << int(c.b21) << " " << int(c.b24);
  }
  // Physical sector 0 carries the same five values at bytes 8, 5, 2, 3 and 4.
  BYTE page[512] = {};
  page[8] = 6, page[5] = 2, page[2] = 3, page[3] = 2, page[4] = 1;
  EXPECT_EQ(GeometryFactor(page, 8, 5, 2, 3, 4), 6144u);
}

}  // namespace
