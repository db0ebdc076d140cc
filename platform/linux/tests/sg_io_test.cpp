/*
 * Tests the SG_IO translation without a drive: requests are turned into headers, and headers
 * filled by hand stand for what the driver would return. The one test that goes through
 * SgIoTransport opens a path that does not exist.
 */
#include "platform/linux/sg_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

using namespace platform;

TEST(SgIo, HeaderCarriesDirectionCdbLengthsTimeoutAndSense) {
  const std::uint8_t cdb[10] = {0x28, 0, 0, 0, 0x10, 0, 0, 0, 2, 0};
  std::vector<std::uint8_t> data(1024);
  unsigned char sense[kSgSenseSize];
  // Each row gives a direction, the header value expected for it, the data length, and the
  // time-out in seconds and milliseconds. The last two rows are the edges: 0 stays 0, and the
  // largest value is held at 0xFFFFFFFF instead of wrapping.
  const struct {
    qv::ScsiDirection dir;
    int expected;
    std::size_t length;
    std::uint32_t seconds;
    unsigned ms;
  } cases[] = {{qv::ScsiDirection::In, SG_DXFER_FROM_DEV, 1024, 6, 6000},
               {qv::ScsiDirection::Out, SG_DXFER_TO_DEV, 512, 2, 2000},
               {qv::ScsiDirection::None, SG_DXFER_NONE, 0, 5, 5000},
               {qv::ScsiDirection::In, SG_DXFER_FROM_DEV, 8, 0, 0},
               {qv::ScsiDirection::In, SG_DXFER_FROM_DEV, 8, 0xFFFFFFFFu, 0xFFFFFFFFu}};
  for (const auto& c : cases) {
    qv::ScsiRequest r;
    r.cdb = cdb;
    r.direction = c.dir;
    r.data = std::span<std::uint8_t>(data.data(), c.length);
    r.timeoutSeconds = c.seconds;
    sg_io_hdr_t h = BuildSgIoHeader(r, sense);
    EXPECT_EQ(h.interface_id, 'S');
    EXPECT_EQ(h.dxfer_direction, c.expected);
    EXPECT_EQ(h.cmd_len, 10);
    // Compares addresses, not bytes: the header must refer to the caller's buffers, as no copy is
    // made.
    EXPECT_EQ(h.cmdp, cdb);
    // Without a data phase the header has neither length nor pointer, even though the request's
    // empty span still points at data.
    EXPECT_EQ(h.dxfer_len, c.dir == qv::ScsiDirection::None ? 0u : c.length);
    EXPECT_EQ(h.dxferp, c.dir == qv::ScsiDirection::None ? nullptr : data.data());
    EXPECT_EQ(h.mx_sb_len, kSgSenseSize);
    EXPECT_EQ(h.sbp, sense);
    EXPECT_EQ(h.timeout, c.ms);
  }
}

TEST(SgIo, CompletedHeaderGivesStatusTransferAndSense) {
  unsigned char sense[kSgSenseSize] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24};
  sg_io_hdr_t h{};
  h.dxfer_len = 512;
  h.resid = 12;
  h.status = 0x02;
  h.driver_status = 0x08;  // sense valid
  h.sb_len_wr = 18;
  qv::ScsiResult r = InterpretSgIoHeader(h, sense);
  // Status 2 is the drive's own answer, so the transport still counts as working.
  ASSERT_TRUE(r.transportOk);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.transferred, 500u);
  EXPECT_EQ(r.senseLength, 18);
  // Byte 12 lies within the 18 bytes reported as written, so it must have been copied.
  EXPECT_EQ(r.sense[12], 0x24);

  // Starts from a zeroed header so that no status or sense length carries over. The residue of 99
  // is held to 8, and 8 - 8 gives 0.
  h = sg_io_hdr_t{};
  h.dxfer_len = 8;
  h.resid = 99;  // bogus residue never gives a negative count
  EXPECT_EQ(InterpretSgIoHeader(h, sense).transferred, 0u);
}

TEST(SgIo, HostAndDriverFailuresAreTransportFailures) {
  // In the rows with ok true, why is a filler that the loop does not compare. Driver status 0x08
  // is such a row, because it just announces sense data.
  const struct {
    unsigned short host, driver;
    bool ok;
    qv::ScsiFailure why;
  } cases[] = {{0, 0, true, qv::ScsiFailure::IoError},       {0x03, 0, false, qv::ScsiFailure::Timeout},
               {0x01, 0, false, qv::ScsiFailure::NoDevice},  {0x04, 0, false, qv::ScsiFailure::NoDevice},
               {0x07, 0, false, qv::ScsiFailure::IoError},   {0, 0x06, false, qv::ScsiFailure::Timeout},
               {0, 0x04, false, qv::ScsiFailure::IoError},   {0, 0x08, true, qv::ScsiFailure::IoError}};
  for (const auto& c : cases) {
    sg_io_hdr_t h{};
    h.host_status = c.host;
    h.driver_status = c.driver;
    // A null sense will do here: sb_len_wr is 0, so nothing is copied.
    qv::ScsiResult r = InterpretSgIoHeader(h, nullptr);
    EXPECT_EQ(r.transportOk, c.ok) << c.host << "/" << c.driver;
    if (!c.ok) {
      EXPECT_EQ(r.failure, c.why) << c.host << "/" << c.driver;
    }
  }
  EXPECT_EQ(SgIoErrnoFailure(ENODEV), qv::ScsiFailure::NoDevice);
  EXPECT_EQ(SgIoErrnoFailure(ETIMEDOUT), qv::ScsiFailure::Timeout);
  EXPECT_EQ(SgIoErrnoFailure(EIO), qv::ScsiFailure::IoError);
}

TEST(SgIo, OpeningAMissingNodeReportsErrno) {
  // Starts at 0, so ENOENT below must have come from Open.
  int err = 0;
  EXPECT_EQ(SgIoTransport::Open("/nonexistent/sg99", err), nullptr);
  EXPECT_EQ(err, ENOENT);
}
