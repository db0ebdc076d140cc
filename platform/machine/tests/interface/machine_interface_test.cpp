// Linked with the machine interface alone: no builder, no emulator.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "platform/machine/machine.h"
#include "platform/machine/registry_store.h"

namespace {

// Overrides just enough of Machine to be created; all else is the base class's own behaviour.
class PlainMachine : public platform::Machine {
 public:
  bool IsEmulated() const override { return false; }
  platform::Registry& registry() override { return registry_; }

 private:
  platform::Registry registry_;
};

// Counts for the whole process. The builder test expects 0 at its start, so no earlier test may
// let this builder run.
std::atomic<int> g_builds{0};
std::shared_ptr<platform::Machine> CountingBuilder() {
  ++g_builds;
  return std::make_shared<PlainMachine>();
}

// Catches the exception by hand to check that its text mentions the builder. SetCurrent returns
// the machine it replaces: null the first time, then the one set here.
TEST(MachineInterface, CurrentWithoutMachineOrBuilderIsAClearError) {
  platform::Machine::SetCurrent(nullptr);
  try {
    platform::Machine::Current();
    FAIL() << "no machine and no builder must not answer a machine";
  } catch (const std::logic_error& e) {
    EXPECT_NE(std::string(e.what()).find("builder"), std::string::npos) << e.what();
  }

  auto set = std::make_shared<PlainMachine>();
  EXPECT_EQ(platform::Machine::SetCurrent(set), nullptr);
  EXPECT_EQ(&platform::Machine::Current(), set.get()) << "a set machine needs no builder";
  EXPECT_EQ(platform::Machine::SetCurrent(nullptr), set);
}

TEST(MachineInterface, TheDefaultBuilderRunsOnceWhenNoMachineIsSet) {
  auto given = std::make_shared<PlainMachine>();
  platform::Machine::SetCurrent(given);
  platform::Machine::SetDefaultBuilder(&CountingBuilder);
  EXPECT_EQ(&platform::Machine::Current(), given.get());
  EXPECT_EQ(g_builds.load(), 0) << "a set machine is not replaced by the builder";

  platform::Machine::SetCurrent(nullptr);
  // The first call builds a machine and the second must return the same one, hence a count of 1.
  platform::Machine& built = platform::Machine::Current();
  EXPECT_EQ(&platform::Machine::Current(), &built);
  EXPECT_EQ(g_builds.load(), 1);

  // Builder and machine are process-wide, and the test above needs both absent, whichever runs
  // first.
  platform::Machine::SetDefaultBuilder(nullptr);
  platform::Machine::SetCurrent(nullptr);
}

}  // namespace
