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

// One port's own busy time and imposed waits in [from, to): code runs, restarts, the own time of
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

  // One item of the chain: when it began, what it costs the port, how long it lasted (a wait) and
  // whether it is a command's own time (its latency and bytes).
  struct Item {
    std::int64_t atUs = 0;
    std::int64_t us = 0;
    Span span;
    bool bus = false;
  };

  std::vector<Item> Items() const {
    std::vector<Item> items;
    const std::vector<Span> covered = Covered();
    for (const Span& p : rules.ownPausesOnly ? port.ownPauses : port.pauses)
      if (!Inside(p.fromUs, {barrierWait})) items.push_back({p.fromUs, Outside(p, covered), p, false});
    for (const Span& j : port.jobs) items.push_back({j.fromUs, j.Length(), j, false});
    for (const Span& r : port.restarts) {
      const std::int64_t section = RestartSection(r, rules);
      items.push_back({r.fromUs, section, {r.fromUs, r.fromUs + section}, false});
    }
    for (const TimedCommand& c : port.commands)
      if (!Inside(c.startUs, port.jobs) && !Inside(c.startUs, port.restarts))
        items.push_back({c.startUs, c.OwnUs() + (rules.countFlash ? c.flashUs : 0), {c.startUs, c.endUs}, true});
    return items;
  }

  // `fromStart`: the span begins with the pass, so the line's waits before the run count in it.
  std::int64_t Between(std::int64_t from, std::int64_t to, bool fromStart) const {
    std::int64_t us = fromStart ? rules.runStartUs : 0;
    for (const Item& i : Items())
      if (i.atUs >= from && i.atUs < to) us += i.us;
    if (fromStart && port.storageDriver && !port.jobs.empty() && port.jobs.front().fromUs >= from &&
        port.jobs.front().fromUs < to && LetterWatchWithin(port, rules))
      us += rules.letterHoldUs;
    return us;
  }
};

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kDawn = std::numeric_limits<std::int64_t>::min();

// The drives of one bus queue for it. Cut each port q's own sequence of work at two points, a_q
// before b_q, at which q is between two of its items; any set S of the bus's ports then gives
//   pass >= min over S of head_q(a_q) + sum over S of bus_q[a_q, b_q) + min over S of rest_q(b_q)
// head_q: q's chain before a_q, so none of q's bus work after a_q starts earlier (counted from the
// pass's first command); bus_q: the bus time of q's commands between the cuts; rest_q: q's chain
// from b_q on. The bus carries the commands between the cuts one at a time, none before the
// smallest head, so the last of them ends no sooner than that head plus all of their bus time; its
// port has then passed its b_q and still owes its rest. A cut never falls inside a wait (code run,
// restart, pause, hold), whose commands (polls) would otherwise count beside the whole wait.
// The chains are the port term's, items one after another, less what might overlap another port's
// work or the bus: the flash time (a drive answering ahead of its bus may start its next transfer
// during it) and the line's wait before the run, during which the drives may already be on the
// bus. The letter hold is the idle stretch before the format's first command, between the commands
// on either side of it; it stands in for what the chain already counts inside that stretch.
class CutTable {
 public:
  CutTable(const PortTimeline& port, const LineRules& lineRules, Span barrierWait) : rules_(lineRules) {
    rules_.ownPausesOnly = true;
    rules_.countFlash = false;
    const Chain chain{port, rules_, barrierWait};
    std::vector<Chain::Item> items = chain.Items();
    AddLetterHold(port, items);
    std::sort(items.begin(), items.end(), [](const Chain::Item& a, const Chain::Item& b) { return a.atUs < b.atUs; });
    headSums_.push_back(0);
    for (const Chain::Item& i : items) {
      keys_.push_back(i.atUs);
      headSums_.push_back(headSums_.back() + i.us);
      if (!i.bus && i.span.Length() > 0) waits_.push_back(i.span);
    }
    std::sort(waits_.begin(), waits_.end(), [](const Span& a, const Span& b) { return a.fromUs < b.fromUs; });
    std::vector<Span> merged;
    for (const Span& w : waits_)
      if (!merged.empty() && w.fromUs < merged.back().toUs)
        merged.back().toUs = std::max(merged.back().toUs, w.toUs);
      else
        merged.push_back(w);
    waits_ = std::move(merged);
    busSums_.push_back(0);
    for (const TimedCommand& c : port.commands) {
      busKeys_.push_back(c.startUs);
      busSums_.push_back(busSums_.back() + c.busUs);
    }
  }

  // The stretches in which the port waits rather than works: a cut lies before or after each.
  const std::vector<Span>& Waits() const { return waits_; }
  // The nearest point at or after `us` that no wait of the port straddles, and the nearest at or before.
  std::int64_t Cut(std::int64_t us) const {
    const Span* w = Straddling(us);
    return w ? w->toUs : us;
  }
  std::int64_t CutBack(std::int64_t us) const {
    const Span* w = Straddling(us);
    return w ? w->fromUs : us;
  }
  std::int64_t Head(std::int64_t cut) const { return headSums_[Count(keys_, cut)]; }
  // The first cut with at least `us` before it, and the last with at least `us` after it; kNever
  // and kDawn stand for none.
  std::int64_t EarliestWithHead(std::int64_t us) const {
    const auto k = std::lower_bound(headSums_.begin(), headSums_.end(), us) - headSums_.begin();
    if (k == 0) return kDawn;
    if (static_cast<std::size_t>(k) == headSums_.size()) return kNever;
    return Cut(keys_[static_cast<std::size_t>(k) - 1] + 1);
  }
  std::int64_t LatestWithRest(std::int64_t us) const {
    const auto k = std::upper_bound(headSums_.begin(), headSums_.end(), headSums_.back() - us) - headSums_.begin();
    if (k == 0) return kDawn;
    if (static_cast<std::size_t>(k) == headSums_.size()) return kNever;
    return CutBack(keys_[static_cast<std::size_t>(k) - 1]);
  }
  std::int64_t Rest(std::int64_t cut) const { return headSums_.back() - Head(cut); }
  std::int64_t Bus(std::int64_t from, std::int64_t to) const {
    return busSums_[Count(busKeys_, to)] - busSums_[Count(busKeys_, from)];
  }

 private:
  // The wait that `us` lies strictly inside, if any.
  const Span* Straddling(std::int64_t us) const {
    auto w = std::upper_bound(waits_.begin(), waits_.end(), us, [](std::int64_t t, const Span& s) { return t < s.fromUs; });
    if (w == waits_.begin()) return nullptr;
    --w;
    return us > w->fromUs && us < w->toUs ? &*w : nullptr;
  }
  static std::size_t Count(const std::vector<std::int64_t>& sorted, std::int64_t before) {
    return static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), before) - sorted.begin());
  }

  void AddLetterHold(const PortTimeline& port, std::vector<Chain::Item>& items) const {
    if (!port.storageDriver || port.jobs.empty() || rules_.letterHoldUs <= 0) return;
    for (std::size_t i = 1; i < port.commands.size() && port.commands[i].startUs <= port.jobs.front().fromUs; ++i) {
      const Span idle{port.commands[i - 1].endUs, port.commands[i].startUs};
      if (idle.Length() < rules_.letterHoldUs) continue;
      std::int64_t inside = 0;
      for (const Chain::Item& it : items)
        if (it.atUs >= idle.fromUs && it.atUs < idle.toUs) inside += it.us;
      items.push_back({idle.fromUs, std::max<std::int64_t>(0, rules_.letterHoldUs - inside), idle, false});
      return;
    }
  }

  LineRules rules_;
  std::vector<std::int64_t> keys_, headSums_, busKeys_, busSums_;
  std::vector<Span> waits_;
};

// Each port cut for itself: for a smallest head H and a smallest rest R, every port that can cuts as
// early as its head allows and as late as its rest allows, which gives it the most bus time between;
// H and R run over the heads and rests at the ports' waits.
std::int64_t SharedBus(const std::vector<const PortTimeline*>& ports, const LineRules& rules,
                       const std::vector<Span>& barrierWaits) {
  std::vector<CutTable> tables;
  std::vector<std::int64_t> heads = {0}, rests = {0};
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const CutTable& t = tables.emplace_back(*ports[i], rules, barrierWaits[i]);
    for (const Span& w : t.Waits()) {
      heads.push_back(t.Head(w.toUs));
      rests.push_back(t.Rest(w.fromUs));
    }
  }
  for (auto* v : {&heads, &rests}) {
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
  }
  std::int64_t best = 0;
  for (std::int64_t head : heads)
    for (std::int64_t rest : rests) {
      std::int64_t bus = 0;
      bool any = false;
      for (const CutTable& t : tables) {
        const std::int64_t a = t.EarliestWithHead(head), b = t.LatestWithRest(rest);
        if (a == kNever || b == kDawn || a > b) continue;
        any = true;
        bus += t.Bus(a, b);
      }
      if (any) best = std::max(best, head + bus + rest);
    }
  return best;
}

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
          test += c.OwnUs();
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
  std::map<int, std::vector<const PortTimeline*>> byBus;
  std::map<int, std::vector<Span>> barrierWaits;
  for (const PortTimeline& p : ports) {
    if (p.commands.empty()) continue;
    byBus[p.bus].push_back(&p);
    barrierWaits[p.bus].push_back(rules.runBarrier && arrival(p) != kNever ? Span{arrival(p), lastArrival} : Span{});
  }
  for (const auto& [bus, onBus] : byBus)
    b.sharedBusUs = std::max(b.sharedBusUs, SharedBus(onBus, rules, barrierWaits[bus]));
  b.boundUs = std::max({b.busUs, b.portUs, b.restartsUs, b.barrierUs, b.mediaTestUs, b.sharedBusUs});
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
