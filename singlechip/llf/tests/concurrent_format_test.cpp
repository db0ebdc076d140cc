// Sixteen ports formatted at once, each by its own thread and context, the three engines mixed:
// each drive ends with the capacity of its own format.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "singlechip/llf/llf_type0.h"
#include "singlechip/llf/llf_type1.h"
#include "singlechip/llf/llf_type2.h"
#include "singlechip/llf/tests/support/llf_line.h"

namespace llftest {
namespace {

struct Kind {
  int engine;
  nlohmann::json drive;
  std::vector<BYTE> head;  // parameter bytes 0..
  BYTE chips;
  std::uint64_t sectors;  // hand-worked: see the engines' own tests
};

const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      // Type 0: 2 chips of 2048 blocks, Z 4, F 995, B 993: 3978 blocks of 256 sectors.
      {0, {{"flashPart", "LF2G08SLP"}, {"flashCount", 2}}, {0xEC, 0xDA, 0x10, 0x95, 0xFF, 1, 0x08, 0x00, 11, 64, 6, 0, 0, 20, 0x21, 4, 1}, 2, 3978u * 256},
      // Type 1: 2048 blocks, 2 planes, R 40: T 1989.
      {1, {{"flashPart", "LF2G08SLP"}}, {0xEC, 0xDA, 0x10, 0x95, 0xFF, 2, 0x08, 0x00, 11, 64, 6, 0, 0, 40, 0x21, 12, 1, 0, 0}, 1, 1989u * 256},
      // Type 2: 1024 blocks, no defects: 1000 free blocks of 64 sectors.
      {2, {{"flashPart", "LF1G08SLC"}}, {0xEC, 0xF1, 0x00, 0x95, 0xFF, 1, 0x04, 0x00, 10, 64, 6, 0, 0, 0, 0x21, 4, 1}, 1, 64000},
  };
  return kinds;
}

TEST(ConcurrentFormat, SixteenPortsAtOnce) {
  constexpr int kPorts = 16;
  std::vector<nlohmann::json> drives;
  for (int n = 0; n < kPorts; ++n) drives.push_back(Kinds()[n % 3].drive);
  LlfLine line(drives);
  std::vector<int> results(kPorts, -1);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int n = 0; n < kPorts; ++n) {
    threads.emplace_back([&, n] {
      const Kind& kind = Kinds()[n % 3];
      LLF_PARAMETER_PAGE page;
      std::memset(page.bytes, 0xFF, sizeof page.bytes);
      std::memcpy(page.bytes, kind.head.data(), kind.head.size());
      page.bytes[508] = 0xA5;
      page.bytes[509] = 0;
      page.bytes[510] = 0x5A;
      page.bytes[511] = kind.chips;
      LLF_CONTEXT ctx{};
      LlfInitContext(line.handle(n + 1), &ctx, &page, nullptr);
      ++ready;
      while (ready.load() < kPorts) std::this_thread::yield();
      results[n] = kind.engine == 0 ? LlfFormatType0(&ctx) : kind.engine == 1 ? LlfRunFormat(&ctx) : LlfWriteSystemArea(&ctx);
      LlfFreeContext(&ctx);
    });
  }
  for (auto& t : threads) t.join();
  for (int n = 0; n < kPorts; ++n) {
    SCOPED_TRACE("port " + std::to_string(n + 1));
    EXPECT_EQ(results[n], 0);
    EXPECT_EQ(line.Capacity(n + 1), std::optional<std::uint64_t>(Kinds()[n % 3].sectors));
  }
}

}  // namespace
}  // namespace llftest
