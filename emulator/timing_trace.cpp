#include "emulator/timing_trace.h"

#include <algorithm>
#include <limits>

namespace emu {

namespace {

constexpr std::uint8_t kRead10 = 0x28;
constexpr std::uint8_t kWrite10 = 0x2A;

bool Inside(std::int64_t us, const std::vector<Span>& spans) {
  for (const Span& s : spans)
    if (us >= s.fromUs && us < s.toUs) return true;
  return false;
}

// A restart keeps its port, and under the reboot rule the whole line, until the host has found the
// drive again: the settle time, then whole polls until the drive is back.
std::int64_t RestartSection(const Span& off, const LineRules& rules) {
  std::int64_t us = rules.restartSettleUs;
  if (rules.restartPollUs > 0) {
    std::int64_t rest = std::max<std::int64_t>(0, off.Length() - rules.restartSettleUs);
    us += rules.restartPollUs * std::max<std::int64_t>(1, (rest + rules.restartPollUs - 1) / rules.restartPollUs);
  }
  return std::max(us, off.Length());
}

// The letter watch usually ends before the drive's first command of the pass and so lies before
// the pass; it counts only when the drive stood idle at least that long between two commands before
// its first code run.
bool LetterWatchWithin(const PortTimeline& port, const LineRules& rules) {
  for (std::size_t i = 1; i < port.commands.size() && port.commands[i].startUs <= port.jobs.front().fromUs; ++i)
    if (port.commands[i].startUs - port.commands[i - 1].endUs >= rules.letterHoldUs) return true;
  return false;
}

// How much of `s` lies outside the given spans, which do not overlap one another.
std::int64_t Outside(const Span& s, const std::vector<Span>& covered) {
  std::int64_t us = s.Length();
  for (const Span& c : covered) us -= Span{std::max(s.fromUs, c.fromUs), std::min(s.toUs, c.toUs)}.Length();
  return std::max<std::int64_t>(0, us);
}

// One port's own busy time and imposed waits in [from, to): code runs, restarts, the bus time of
// the commands sent while the drive was neither running code nor away, and the host's pauses for it
// beyond those (a pause taken while the port waits at the barrier for the others is the barrier's).
struct Chain {
  const PortTimeline& port;
  const LineRules& rules;
  Span barrierWait;

  std::vector<Span> Covered() const {
    std::vector<Span> spans = port.jobs;
    for (const Span& r : port.restarts) spans.push_back({r.fromUs, r.fromUs + RestartSection(r, rules)});
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.fromUs < b.fromUs; });
    std::vector<Span> merged;
    for (const Span& s : spans)
      if (!merged.empty() && s.fromUs <= merged.back().toUs)
        merged.back().toUs = std::max(merged.back().toUs, s.toUs);
      else
        merged.push_back(s);
    return merged;
  }

  // `fromStart`: the span begins with the pass, so the line's waits before the run count in it.
  std::int64_t Between(std::int64_t from, std::int64_t to, bool fromStart) const {
    std::int64_t us = fromStart ? rules.runStartUs : 0;
    const std::vector<Span> covered = Covered();
    for (const Span& p : rules.ownPausesOnly ? port.ownPauses : port.pauses)
      if (p.fromUs >= from && p.fromUs < to && !Inside(p.fromUs, {barrierWait})) us += Outside(p, covered);
    for (const Span& j : port.jobs)
      if (j.fromUs >= from && j.fromUs < to) us += j.Length();
    for (const Span& r : port.restarts)
      if (r.fromUs >= from && r.fromUs < to) us += RestartSection(r, rules);
    for (const TimedCommand& c : port.commands)
      if (c.startUs >= from && c.startUs < to && !Inside(c.startUs, port.jobs) && !Inside(c.startUs, port.restarts))
        us += c.busUs + (rules.countFlash ? c.flashUs : 0);
    if (fromStart && port.storageDriver && !port.jobs.empty() && port.jobs.front().fromUs >= from &&
        port.jobs.front().fromUs < to && LetterWatchWithin(port, rules))
      us += rules.letterHoldUs;
    return us;
  }
};

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

}  // namespace

LineRules SingleChipLineRules() {
  LineRules r;
  r.restartSettleUs = 0;
  r.restartPollUs = 0;
  r.letterHoldUs = 0;
  r.runBarrier = false;
  r.restartLock = false;
  r.serialMediaTest = false;
  r.ownPausesOnly = true;
  r.countFlash = true;
  return r;
}

LineRules Edition13LineRules(int recognitionTicks) {
  LineRules r;
  r.runBarrier = false;
  r.ownPausesOnly = true;
  r.countFlash = true;
  r.runStartUs = std::int64_t{recognitionTicks} * 1'000'000 + 500'000;
  return r;
}

std::vector<PortTimeline> SinceFirstPlug(std::vector<PortTimeline> ports) {
  for (PortTimeline& p : ports) {
    if (p.plugs.empty()) continue;
    const std::int64_t from = p.plugs.front();
    auto before = [from](const Span& s) { return s.fromUs < from; };
    const auto firstKept = std::find_if(p.commands.begin(), p.commands.end(),
                                        [from](const TimedCommand& c) { return c.startUs >= from; });
    const std::size_t dropped = static_cast<std::size_t>(firstKept - p.commands.begin());
    p.commands.erase(p.commands.begin(), firstKept);
    // A job is kept with the command that started it.
    std::vector<Span> jobs;
    std::vector<std::size_t> starts;
    for (std::size_t j = 0; j < p.jobs.size(); ++j)
      if (!before(p.jobs[j])) {
        jobs.push_back(p.jobs[j]);
        if (j < p.jobStarts.size()) starts.push_back(p.jobStarts[j] >= dropped ? p.jobStarts[j] - dropped : 0);
      }
    p.jobs = std::move(jobs);
    p.jobStarts = std::move(starts);
    std::erase_if(p.restarts, before);
    std::erase_if(p.pauses, before);
    std::erase_if(p.ownPauses, before);
  }
  return ports;
}

PassBound ComputePassBound(const std::vector<PortTimeline>& ports, const LineRules& rules) {
  PassBound b;
  std::int64_t first = kNever, last = std::numeric_limits<std::int64_t>::min();
  std::map<int, std::int64_t> busBusy;
  for (const PortTimeline& p : ports)
    for (const TimedCommand& c : p.commands) {
      first = std::min(first, c.startUs);
      last = std::max(last, c.endUs);
      busBusy[p.bus] += c.busUs;
    }
  if (first == kNever) return b;
  b.passUs = last - first;
  for (const auto& [bus, us] : busBusy) b.busUs = std::max(b.busUs, us);

  std::int64_t sections = 0;                // every restart, one after another
  std::int64_t leadIn = kNever;             // shortest chain before a port's first restart
  std::int64_t tail = kNever;               // shortest chain after a port's last restart
  std::int64_t toBarrier = 0, afterBarrier = 0;
  std::int64_t tests = 0, afterTest = kNever;
  std::int64_t beforeOwnTest = kNever;      // without a barrier: shortest chain up to a port's test
  // A port reaches the barrier when its low-level format ends: back from its last restart, or, when
  // it is not restarted, once its last code has run.
  auto arrival = [](const PortTimeline& p) {
    return !p.restarts.empty() ? p.restarts.back().toUs : !p.jobs.empty() ? p.jobs.back().toUs : kNever;
  };
  std::int64_t lastArrival = std::numeric_limits<std::int64_t>::min();
  for (const PortTimeline& p : ports)
    if (arrival(p) != kNever) lastArrival = std::max(lastArrival, arrival(p));
  for (const PortTimeline& p : ports) {
    const std::int64_t at = arrival(p);
    Chain chain{p, rules, rules.runBarrier && at != kNever ? Span{at, lastArrival} : Span{}};
    b.portUs = std::max(b.portUs, chain.Between(std::numeric_limits<std::int64_t>::min(), kNever, true));
    if (rules.restartLock && !p.restarts.empty()) {
      for (const Span& r : p.restarts) sections += RestartSection(r, rules);
      leadIn = std::min(leadIn, chain.Between(std::numeric_limits<std::int64_t>::min(), p.restarts.front().fromUs, true));
      tail = std::min(tail, chain.Between(p.restarts.back().fromUs + 1, kNever, false));
    }
    if (at == kNever) continue;
    std::int64_t before = chain.Between(std::numeric_limits<std::int64_t>::min(), at, true);
    std::int64_t after = chain.Between(at, kNever, false);
    toBarrier = std::max(toBarrier, before);
    afterBarrier = std::max(afterBarrier, after);
    if (rules.serialMediaTest && p.platform == rules.serialTestPlatform) {
      // The media test: the reads and writes after the barrier, up to the format's first boot sector.
      std::int64_t test = 0, testFrom = kNever, testTo = kNever;
      for (const TimedCommand& c : p.commands) {
        if (c.startUs < at || Inside(c.startUs, p.jobs) || Inside(c.startUs, p.restarts)) continue;
        if (c.bootSignature) break;
        if (c.opcode == kRead10 || c.opcode == kWrite10) {
          test += c.busUs;
          if (testFrom == kNever) testFrom = c.startUs;
          testTo = c.endUs;
        }
      }
      tests += test;
      if (rules.runBarrier) {
        afterTest = std::min(afterTest, after - test);
      } else if (testFrom != kNever) {
        beforeOwnTest = std::min(beforeOwnTest, chain.Between(std::numeric_limits<std::int64_t>::min(), testFrom, true));
        afterTest = std::min(afterTest, chain.Between(testTo, kNever, false));
      }
    }
  }
  if (sections > 0) {
    b.restartsUs = leadIn + sections + tail;
    toBarrier = std::max(toBarrier, leadIn + sections);
  }
  // Without a barrier the tests still take turns: the port that reaches its test first, every
  // test one after another, then the shortest remainder after a test.
  if (!rules.runBarrier && tests > 0 && beforeOwnTest != kNever) b.mediaTestUs = beforeOwnTest + tests + afterTest;
  if (rules.runBarrier && toBarrier > 0) {
    b.barrierUs = toBarrier + afterBarrier;
    if (tests > 0) b.mediaTestUs = toBarrier + tests + afterTest;
  }
  b.boundUs = std::max({b.busUs, b.portUs, b.restartsUs, b.barrierUs, b.mediaTestUs});
  return b;
}

void TimingTrace::SetEnabled(bool on) {
  std::lock_guard lock(mutex_);
  enabled_ = on;
}

bool TimingTrace::enabled() {
  std::lock_guard lock(mutex_);
  return enabled_;
}

void TimingTrace::Describe(const PortTimeline& port) {
  std::lock_guard lock(mutex_);
  PortTimeline& p = ports_[port.id];
  p.id = port.id;
  p.bus = port.bus;
  p.platform = port.platform;
  p.storageDriver = port.storageDriver;
}

void TimingTrace::Command(const std::string& id, const TimedCommand& command) {
  std::lock_guard lock(mutex_);
  if (!enabled_) return;
  const std::thread::id self = std::this_thread::get_id();
  PortTimeline& port = ports_[id];
  port.commands.push_back(command);
  auto served = servedBy_.find(self);
  auto slept = slept_.find(self);
  if (slept != slept_.end()) {
    // The drive's own time passes on the host thread too, up to the answer of its previous command:
    // only what lies after that answer and before this command was sent is a wait of the host's.
    if (served != servedBy_.end() && served->second == id && port.commands.size() > 1) {
      const std::int64_t answered = port.commands[port.commands.size() - 2].endUs;
      for (const Span& s : slept->second) {
        const Span wait{std::max(s.fromUs, answered), std::min(s.toUs, command.startUs)};
        if (wait.Length() > 0) port.ownPauses.push_back(wait);
      }
    }
    slept_.erase(slept);
  }
  servedBy_[self] = id;
}

void TimingTrace::JobStarted(const std::string& id, std::int64_t fromUs, std::int64_t toUs) {
  std::lock_guard lock(mutex_);
  if (!enabled_) return;
  PortTimeline& p = ports_[id];
  p.jobs.push_back({fromUs, toUs});
  // The command that starts a job is recorded once it has run.
  p.jobStarts.push_back(p.commands.size());
}

void TimingTrace::LeftBus(const std::string& id, std::int64_t atUs, std::int64_t backUs) {
  std::lock_guard lock(mutex_);
  if (enabled_) ports_[id].restarts.push_back({atUs, backUs});
}

void TimingTrace::Plugged(const std::string& id, std::int64_t atUs) {
  std::lock_guard lock(mutex_);
  if (enabled_) ports_[id].plugs.push_back(atUs);
}

void TimingTrace::HostSlept(std::int64_t fromUs, std::int64_t toUs) {
  std::lock_guard lock(mutex_);
  if (!enabled_) return;
  auto served = servedBy_.find(std::this_thread::get_id());
  if (served == servedBy_.end()) return;
  ports_[served->second].pauses.push_back({fromUs, toUs});
  slept_[served->first].push_back({fromUs, toUs});
}

void TimingTrace::Clear() {
  std::lock_guard lock(mutex_);
  servedBy_.clear();
  slept_.clear();
  for (auto& [id, p] : ports_) {
    p.commands.clear();
    p.jobs.clear();
    p.restarts.clear();
    p.pauses.clear();
    p.plugs.clear();
    p.jobStarts.clear();
    p.ownPauses.clear();
  }
}

std::vector<PortTimeline> TimingTrace::Timelines() {
  std::lock_guard lock(mutex_);
  std::vector<PortTimeline> out;
  for (const auto& [id, p] : ports_)
    if (!p.commands.empty()) out.push_back(p);
  return out;
}

}  // namespace emu
