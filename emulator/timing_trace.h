// The line's own record of a pass: when each drive was busy on its bus, ran downloaded code or was
// off the bus after a restart, and from that the shortest time the pass could have taken on this
// line. Times are machine microseconds.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace emu {

struct Span {
  std::int64_t fromUs = 0;
  std::int64_t toUs = 0;
  std::int64_t Length() const { return toUs > fromUs ? toUs - fromUs : 0; }
};

struct TimedCommand {
  std::int64_t startUs = 0;  // when the host sent it
  std::int64_t endUs = 0;    // when the drive answered
  std::int64_t busUs = 0;    // time its bytes held the bus
  std::uint8_t opcode = 0;
  bool bootSignature = false;  // a WRITE(10) whose first sector ends in 55 AA
  std::int64_t flashUs = 0;    // the drive's flash work after the transfer, off the bus
  std::int64_t latencyUs = 0;  // the drive's work on the command before its bytes move, off the bus
  std::int64_t OwnUs() const { return latencyUs + busUs; }  // what the command costs its drive
};

// One drive's pass as the line saw it.
struct PortTimeline {
  std::string id;
  int bus = 0;                   // host controller index
  std::uint16_t platform = 0;    // high word of the chip id
  bool storageDriver = true;     // the host gives its disk a drive letter
  std::vector<TimedCommand> commands;
  std::vector<Span> jobs;        // downloaded code running
  std::vector<Span> restarts;    // off the bus after a restart, to its return (drives pulled or hung are not listed)
  std::vector<Span> pauses;      // the host thread that last sent the drive a command slept
  std::vector<std::size_t> jobStarts = {};  // per job, the index in commands of the command that started it
  // The pauses a host thread took between two commands it sent this drive (a step's own waits, as
  // opposed to a thread that merely sent the drive its last command and then waits for others).
  std::vector<Span> ownPauses = {};
  // When the drive was plugged in again (its port powered on) while the record ran.
  std::vector<std::int64_t> plugs = {};
};

// Each drive's timeline from its first plug-in on: what the host sent it before (a start-up scan of a
// drive that the line then powers off and on again for the pass) is left out. A drive never plugged
// in while the record ran keeps its whole timeline.
std::vector<PortTimeline> SinceFirstPlug(std::vector<PortTimeline> ports);

// The waits the production line's procedure imposes on every pass. They are the line's rules, as an
// operator reads them in the line's work instruction, not numbers this model learns from a program.
struct LineRules {
  // One controller restarts and re-enumerates at a time (the line's reboot lock). The host looks for
  // a restarted drive no sooner than settleMs after the restart command, then every pollMs.
  std::int64_t restartSettleUs = 2'000'000;
  std::int64_t restartPollUs = 600'000;
  // A disk reached through the storage driver has held its drive letter this long, unbroken,
  // before its low-level format begins. The watch ends before the drive's first command of the
  // pass, so it counts only for a drive that was sent commands before it (the hold then lies
  // between them and its first code run).
  std::int64_t letterHoldUs = 11'000'000;
  // No drive goes on past its low-level format before every drive of the pass has finished its own
  // (the line's run barrier).
  bool runBarrier = true;
  // Drives of platform 0x3185 take turns for the media test after the low-level format (the line's
  // R/W-test lock); other platforms test at once.
  std::uint16_t serialTestPlatform = 0x3185;
  // Whether restarts take turns (above); whether the media test is taken in turns at all.
  bool restartLock = true;
  bool serialMediaTest = true;
  // Count only the host's pauses between two commands one thread sends the same drive.
  bool ownPausesOnly = false;
  // A command also keeps its drive busy for its flash work.
  bool countFlash = false;
  // The host's own wait from the pass's first command before any port may begin its run: the
  // ticks in which the host counts the drives it recognises, and the settle after them.
  std::int64_t runStartUs = 0;
};

// The single-chip line: every drive has its own worker and nothing makes them wait for one another
// (no reboot lock, run barrier or turns for the media test). A port's chain is its commands' bus
// time, the drive's flash time inside them and the waits the worker takes between commands to its
// drive: 1000 ms after the code-swap restart, 1000 ms after the last-sector write of the type-2
// engine, 2000 ms after the restart of an MLC part. A restart counts only for as long as the drive
// is away.
LineRules SingleChipLineRules();

// Edition 1.3's line: its reboot lock and drive-letter hold as above, the media test of platform
// 0x3185 drives taken in turns, but no run barrier: each port goes on to its test as soon as its own
// low-level format ends. Before the run the host counts the present drives once a second until it
// has seen all of them `recognitionTicks` times in a row, then settles 500 ms. A port's chain counts
// only its worker's own waits between two of its commands.
LineRules Edition13LineRules(int recognitionTicks);

struct PassBound {
  std::int64_t passUs = 0;         // first command sent to last command answered
  std::int64_t busUs = 0;          // the busiest bus's busy time: the bytes it carried
  std::int64_t portUs = 0;         // the longest port chain: its own busy time and imposed waits
  std::int64_t restartsUs = 0;     // restarts one at a time, with the shortest lead-in and tail
  std::int64_t barrierUs = 0;      // the run barrier: slowest port to it, slowest port after it
  std::int64_t mediaTestUs = 0;    // the serialised media tests after the barrier
  std::int64_t sharedBusUs = 0;    // drives of one bus queueing for it between their own waits
  std::int64_t boundUs = 0;        // the largest of the above
  double Ratio() const { return boundUs > 0 ? static_cast<double>(passUs) / static_cast<double>(boundUs) : 0.0; }
};

PassBound ComputePassBound(const std::vector<PortTimeline>& ports, const LineRules& rules = {});

// Collects the timelines of the drives of a world while it is switched on; every drive feeds it.
class TimingTrace {
 public:
  void SetEnabled(bool on);
  bool enabled();
  // A drive joins the record under its id; the fields other than the lists describe it.
  void Describe(const PortTimeline& port);
  void Command(const std::string& id, const TimedCommand& command);
  void JobStarted(const std::string& id, std::int64_t fromUs, std::int64_t toUs);
  void LeftBus(const std::string& id, std::int64_t atUs, std::int64_t backUs);
  void Plugged(const std::string& id, std::int64_t atUs);
  // The calling host thread slept; it counts for the drive it last sent a command to, if any.
  void HostSlept(std::int64_t fromUs, std::int64_t toUs);
  void Clear();  // forgets the lists, keeps the drives
  std::vector<PortTimeline> Timelines();

 private:
  std::mutex mutex_;
  bool enabled_ = false;
  std::map<std::string, PortTimeline> ports_;
  std::map<std::thread::id, std::string> servedBy_;
  std::map<std::thread::id, std::vector<Span>> slept_;  // since the thread's last command
};

}  // namespace emu
