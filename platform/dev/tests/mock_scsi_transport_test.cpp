/*
 * Checks the order in which the mock transport picks its answer: injected faults first, then
 * queued responses, then the handler, then a default success. One test arms the first three
 * together and sends six commands, so that each source is used up or removed before the next one
 * shows. It also checks what the mock records of the requests.
 */
#include "testing/doubles/mock_scsi_transport.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {
// r.data refers to the caller's vector, so bytes the mock writes appear in data.
qv::ScsiResult Exec(MockScsiTransport& mock, std::vector<std::uint8_t> cdb, qv::ScsiDirection dir, std::vector<std::uint8_t>& data) {
  qv::ScsiRequest r;
  r.cdb = cdb;
  r.direction = dir;
  r.data = data;
  r.timeoutSeconds = 6;
  return mock.Execute(r);
}
}  // namespace

TEST(MockScsiTransport, FaultsThenQueueThenHandlerThenDefault) {
  MockScsiTransport mock;
  std::vector<std::uint8_t> data(8, 0xEE);
  mock.SetHandler([](const qv::ScsiRequest& r) {
    r.data[0] = 0x42;
    return qv::ScsiResult::Good(1);
  });
  mock.QueueResponse(MockScsiResponse::Data({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));  // longer than the buffer
  mock.FailNext(2, qv::ScsiFailure::Timeout);
  mock.CheckConditionNext(1, 0x06, 0x28, 0);

  auto r1 = Exec(mock, {0x28}, qv::ScsiDirection::In, data);
  auto r2 = Exec(mock, {0x28}, qv::ScsiDirection::In, data);
  EXPECT_FALSE(r1.transportOk);
  EXPECT_EQ(r2.failure, qv::ScsiFailure::Timeout);
  auto r3 = Exec(mock, {0x28}, qv::ScsiDirection::In, data);
  EXPECT_EQ(r3.status, 2);
  EXPECT_EQ(r3.sense[2], 0x06);
  // The 0xEE filler is intact: neither the time-outs nor the check condition touched the buffer.
  EXPECT_EQ(data[0], 0xEE);
  auto r4 = Exec(mock, {0x28}, qv::ScsiDirection::In, data);
  EXPECT_EQ(r4.transferred, 8u);
  EXPECT_EQ(data[7], 8);
  auto r5 = Exec(mock, {0x28}, qv::ScsiDirection::In, data);
  EXPECT_EQ(r5.transferred, 1u);
  EXPECT_EQ(data[0], 0x42);
  mock.SetHandler(nullptr);
  auto r6 = Exec(mock, {0x2A}, qv::ScsiDirection::Out, data);
  EXPECT_TRUE(r6.transportOk);
  EXPECT_EQ(r6.transferred, 8u);

  auto reqs = mock.Requests();
  ASSERT_EQ(reqs.size(), 6u);
  EXPECT_EQ(reqs[0].timeoutSeconds, 6u);
  // Only data sent to the device is recorded; a read leaves this empty.
  EXPECT_TRUE(reqs[0].data.empty());
  EXPECT_EQ(reqs[5].data, data);
  mock.ClearRequests();
  EXPECT_EQ(mock.RequestCount(), 0u);
}
