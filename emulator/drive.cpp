/*
 * Runs one emulated drive: it opens or creates the state folder, keeps track of whether the drive
 * is on the bus, and takes each command through faults, execution, the timing model and the trace.
 * Public methods take mutex_ themselves, while the Locked ones expect it held, so a Locked method
 * must not call a public one that locks. Time-driven changes happen only when UpdateLocked runs,
 * from Execute or Tick. Changes of presence are collected in a Pending under the lock and passed
 * to the listeners after it is released; the waits that the timing model and slow faults ask for
 * are also spent outside the lock.
 */
#include "emulator/drive.h"
#include "base/byte_order.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "base/replace_file.h"
#include "emulator/single_chip.h"

namespace emu {

namespace fs = std::filesystem;
using qv::ScsiDirection;
using qv::ScsiRequest;
using qv::ScsiResult;

namespace {

// A monotonic clock, so changes to the wall clock cannot move the restart, ready and job
// deadlines.
std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The flash chips are presented to the NAND store as one part with more dies: 2 dies and a
// flashCount of 4 give 8. A count of 0 is taken as 1.
FlashPart DrivePart(const DriveConfig& c) {
  FlashPart p = c.part;
  p.dies *= std::max<std::uint32_t>(1, c.flashCount);
  return p;
}

std::string Hex(const std::uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  s.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

}  // namespace

// Calls Locked methods without the lock, which works because no other thread can know the drive
// yet. On failure it returns null with error set, and the half-built drive is destroyed without a
// save because opened_ is still false.
std::unique_ptr<Drive> Drive::Create(const DriveConfig& config, const std::string& stateFolder, std::string& error) {
  std::unique_ptr<Drive> d(new Drive());
  d->config_ = config;
  d->folder_ = stateFolder;
  d->clock_ = SteadyMs;
  d->sleep_ = [](std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  d->faults_ = config.faults;
  d->serialOk_ = config.serialOk;
  std::error_code ec;
  fs::create_directories(fs::path(stateFolder) / "info", ec);
  if (ec) {
    error = stateFolder + ": " + ec.message();
    return nullptr;
  }
  // Must be read before the first save below creates state.json. Only a fresh drive gets factory
  // marks or a production layout; a reopened one loads its saved state instead.
  bool fresh = !fs::exists(fs::path(stateFolder) / "state.json");
  if (!d->nand_.Open(DrivePart(config), (fs::path(stateFolder) / "nand.img").string(), config.factoryBad, error))
    return nullptr;
  d->nand_.SetFailingBlocks(config.faults.badBlocks);
  if (fresh && config.factoryMarks) d->WriteFactoryMarks();
  if (IsSingleChipId(config.chipId)) d->singleChip_ = std::make_unique<SingleChip>(config, d->nand_, stateFolder);
  if (!fresh && !d->LoadState(error)) return nullptr;
  if (d->capacity_ == 0) {
    d->capacity_ = config.capacitySectors;
    if (d->capacity_ == 0) {
      // A factory-formatted drive: about 94 % of the flash, in whole blocks.
      std::uint64_t spb = d->nand_.sectorsPerBlock();
      // The division by spb drops a partial block: 1,000,000 sectors with 256 to a block give
      // 940,000, then 3,671 blocks, so 939,776 sectors.
      d->capacity_ = d->nand_.totalSectors() * 94 / 100 / spb * spb;
    }
  }
  if (!d->SaveStateLocked()) {
    error = d->stateError_;
    return nullptr;
  }
  if (!d->media_.Open((fs::path(stateFolder) / "media.img").string(), d->AccessibleSectors() * 512, error) ||
      !d->hidden_.Open((fs::path(stateFolder) / "hidden.img").string(), d->HiddenLimit() * 512, error))
    return nullptr;
  if (!d->LoadZones(error)) return nullptr;
  if (fresh && config.produced && !IsSingleChipId(config.chipId)) {
    d->LayOutProducedLocked();
    if (!d->SaveStateLocked()) {
      error = d->stateError_;
      return nullptr;
    }
  }
  d->SetTracing(config.trace);
  d->BootLocked();
  d->opened_ = true;
  return d;
}

Drive::~Drive() {
  if (opened_) Flush();
}

// The result tells only whether state.json was saved; the trace file is flushed either way.
bool Drive::Flush() {
  std::lock_guard lock(mutex_);
  bool saved = SaveStateLocked();
  if (traceFile_) std::fflush(traceFile_.get());
  return saved;
}

std::string Drive::stateError() {
  std::lock_guard lock(mutex_);
  return stateError_;
}

// Replaces the whole set, including the seen counters inside the command faults. commandCount_ and
// opcodeCount_ run on, so the pull faults still count commands sent before this call.
void Drive::SetFaults(const DriveFaults& faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
  nand_.SetFailingBlocks(faults.badBlocks);
}

// An empty function brings back the steady clock.
void Drive::SetClock(std::function<std::int64_t()> nowMs) {
  std::lock_guard lock(mutex_);
  clock_ = nowMs ? std::move(nowMs) : std::function<std::int64_t()>(SteadyMs);
}

// An empty function turns the millisecond waits off: Execute then returns at once, though the
// model still books the time.
void Drive::SetSleep(std::function<void(std::int64_t)> sleepMs) {
  std::lock_guard lock(mutex_);
  sleep_ = std::move(sleepMs);
}

void Drive::SetBusClock(std::function<std::int64_t()> nowUs, std::function<void(std::int64_t)> sleepUs) {
  std::lock_guard lock(mutex_);
  // Clock and wait are taken together or not at all. Execute relies on this: when it rounds to
  // whole milliseconds, there is no microsecond wait either.
  const bool whole = nowUs && sleepUs;
  clockUs_ = whole ? std::move(nowUs) : nullptr;
  sleepUs_ = whole ? std::move(sleepUs) : nullptr;
  // The old value belongs to the previous time source; kept, it could make the next command wait
  // for a moment that means nothing on the new one.
  answeredUs_ = 0;
}

void Drive::SetBus(std::shared_ptr<Bus> bus) {
  std::lock_guard lock(mutex_);
  bus_ = std::move(bus);
  answeredUs_ = 0;
}

// ---- presence ----

void Drive::UpdateLocked(Pending& pending) {
  std::int64_t now = Now();
  // A pulled drive does not come back by time, only through Plug.
  if (!present_ && !pulled_ && returns_ && now >= returnAtMs_) {
    present_ = true;
    ++generation_;
    if (config_.newPathOnRestart) ++pathCounter_;
    BootLocked();
    // Counted from the call that notices the return, not from returnAtMs_. If the return was due
    // at 1000 and is noticed at 1500, a notReadyMs of 200 gives 1700.
    readyAtMs_ = now + config_.notReadyMs;
    pending.notify = true;
    pending.present = true;
  }
  // A hung job stays running whatever its end time, until GoAwayLocked clears it or other code
  // replaces it.
  if (job_.running && !job_.hung && now >= job_.endMs) job_.running = false;
}

// Listeners are copied under the lock and called without it, so they may call back into the drive
// or remove themselves; mutex_ is not recursive. A listener removed by another thread in between
// can therefore still be called once.
void Drive::Notify(const Pending& pending) {
  if (!pending.notify) return;
  std::vector<Listener> copy;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, l] : listeners_) copy.push_back(l);
  }
  for (auto& l : copy) l(*this, pending.present);
}

// Saves the state, then takes the drive off the bus. It leaves pulled_ alone: a caller that means
// an unplugging sets it afterwards. The timing record gets the absence only when a return is
// planned, since only then is its end known.
void Drive::GoAwayLocked(bool returns, Pending& pending) {
  SaveStateLocked();
  present_ = false;
  returns_ = returns && !faults_.neverReturn;
  returnAtMs_ = Now() + config_.restartDelayMs;
  if (timing_ && returns_) timing_->LeftBus(config_.id, Now() * 1000, returnAtMs_ * 1000);
  job_ = {};
  pending.notify = true;
  pending.present = false;
}

bool Drive::present() {
  // Tick locks mutex_ itself and may call listeners, so it has to run before the lock below. It
  // lets a return that is already due count in the answer.
  Tick();
  std::lock_guard lock(mutex_);
  return present_;
}

std::uint32_t Drive::generation() {
  Tick();
  std::lock_guard lock(mutex_);
  return generation_;
}

std::string Drive::pathSuffix() {
  Tick();
  std::lock_guard lock(mutex_);
  // The counter rises only with newPathOnRestart, giving "&r1" after the first return, "&r2" after
  // the second.
  return pathCounter_ == 0 ? std::string() : "&r" + std::to_string(pathCounter_);
}

int Drive::lunCount() {
  std::lock_guard lock(mutex_);
  return presentedLuns_;
}

bool Drive::lunIsCdrom(int lun) {
  std::lock_guard lock(mutex_);
  return lun >= 0 && lun < presentedLuns_ && lun < static_cast<int>(cdromLun_.size()) && cdromLun_[lun];
}

std::string Drive::usbSerial() {
  std::lock_guard lock(mutex_);
  if (configured_) {
    std::uint8_t b[512];
    ReadInfo(config_.platform() == 0x3417 ? 1 : 16, b);
    // The text is at most 24 characters, bytes 18 to 41 or 34 to 57, and ends early at a zero
    // byte. An empty text falls through to the configured serial.
    std::size_t at = config_.chipId == 0x31851109 ? 34 : 18;
    std::string s;
    for (std::size_t i = at; i < at + 24 && b[i]; ++i) s += static_cast<char>(b[i]);
    if (!s.empty()) return s;
  }
  return config_.serial;
}

int Drive::AddListener(Listener listener) {
  std::lock_guard lock(mutex_);
  int id = nextListener_++;
  listeners_[id] = std::move(listener);
  return id;
}

void Drive::RemoveListener(int id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void Drive::Pull() {
  Pending pending;
  {
    std::lock_guard lock(mutex_);
    if (!present_ && pulled_) return;
    bool wasPresent = present_;
    GoAwayLocked(false, pending);
    pulled_ = true;
    // A drive pulled while away for a restart loses its planned return, but its listeners have
    // already heard that it left and are not told twice.
    pending.notify = wasPresent;
  }
  Notify(pending);
}

// Also ends a restart early: once present_ is set, the timed return in UpdateLocked no longer
// applies, so the generation rises once.
void Drive::Plug() {
  Pending pending;
  {
    std::lock_guard lock(mutex_);
    if (present_) return;
    pulled_ = false;
    present_ = true;
    ++generation_;
    if (config_.newPathOnRestart) ++pathCounter_;
    BootLocked();
    readyAtMs_ = Now() + config_.notReadyMs;
    if (timing_) timing_->Plugged(config_.id, Now() * 1000);
    pending = {true, true};
  }
  Notify(pending);
}

void Drive::Tick() {
  Pending pending;
  {
    std::lock_guard lock(mutex_);
    UpdateLocked(pending);
  }
  Notify(pending);
}

// ---- trace ----

bool Drive::tracing() {
  std::lock_guard lock(mutex_);
  return tracing_;
}

void Drive::SetTracing(bool on) {
  std::lock_guard lock(mutex_);
  tracing_ = on;
  // The file is opened once, for appending, and stays open when tracing is switched off, so
  // switching it on again continues the same file.
  if (on && !traceFile_ && config_.traceFile) traceFile_.reset(std::fopen((fs::path(folder_) / "trace.txt").string().c_str(), "a"));
}

std::vector<TraceEntry> Drive::trace() {
  std::lock_guard lock(mutex_);
  return trace_;
}

void Drive::ClearTrace() {
  std::lock_guard lock(mutex_);
  trace_.clear();
}

void Drive::Record(const qv::ScsiRequest& r, const qv::ScsiResult& result) {
  if (!tracing_) return;
  TraceEntry e;
  e.cdb.assign(r.cdb.begin(), r.cdb.end());
  e.direction = r.direction;
  e.length = static_cast<std::uint32_t>(r.data.size());
  e.timeoutSeconds = r.timeoutSeconds;
  if (r.direction == qv::ScsiDirection::Out) e.data.assign(r.data.begin(), r.data.end());
  // Both redactions change the entry before it is printed or stored, so trace.txt and trace_ show
  // the same bytes.
  RedactInfoWrite(e);
  RedactZoneRecord(e);
  e.transportOk = result.transportOk;
  e.status = result.status;
  e.target = r.target;
  if (traceFile_) {
    const char* dir = r.direction == qv::ScsiDirection::In ? "IN" : r.direction == qv::ScsiDirection::Out ? "OUT" : "NONE";
    // One line per command, such as "28000000000800000800 IN 4096 GOOD"; data sent to the drive
    // follows in hex. A failed transport prints FAIL whatever the status byte holds.
    std::fprintf(traceFile_.get(), "%s %s %u %s%s%s\n", Hex(e.cdb.data(), e.cdb.size()).c_str(), dir, e.length,
                 !result.transportOk ? "FAIL" : result.status ? "CHECK" : "GOOD", e.data.empty() ? "" : " ",
                 Hex(e.data.data(), e.data.size()).c_str());
  }
  trace_.push_back(std::move(e));
}

// ---- command entry ----

std::int64_t Drive::WireUs(const qv::ScsiRequest& r) const {
  if (r.cdb.empty()) return 0;
  std::uint8_t op = r.cdb[0];
  // Raw sector reads and writes (D8 07, D8 08) move their sectors over the bus like READ and WRITE.
  bool raw = op == 0xD8 && r.cdb.size() > 1 && (r.cdb[1] == 0x07 || r.cdb[1] == 0x08);
  bool media = op == 0x28 || op == 0x2A || op == 0xC3 || op == 0xC4 || raw;
  double rate = r.direction == qv::ScsiDirection::Out ? config_.timing.writeMBps : config_.timing.readMBps;
  // Megabytes per second equal bytes per microsecond, so 65,536 bytes at 32 MB/s take 2,048 us.
  // Other commands, or a rate of 0, take no bus time and cost only their latency.
  if (media && rate > 0) return static_cast<std::int64_t>(static_cast<double>(r.data.size()) / rate);
  return 0;
}

std::optional<qv::ScsiResult> Drive::ApplyFaultsLocked(const qv::ScsiRequest& r, Pending& pending, std::int64_t& delayMs) {
  std::uint8_t op = r.cdb[0];
  // The counters already include this command: a pullAfterCommands of 3 lets three commands
  // through and fails the fourth, and a pullAtOccurrence of 1 means the first use of the opcode.
  if ((faults_.pullAfterCommands >= 0 && commandCount_ > static_cast<std::uint64_t>(faults_.pullAfterCommands)) ||
      (faults_.pullAtOpcode == op && opcodeCount_[op] == faults_.pullAtOccurrence)) {
    GoAwayLocked(false, pending);
    pulled_ = true;
    return qv::ScsiResult::TransportFailure();
  }
  for (auto& f : faults_.commands) {
    if (f.opcode != op || (f.sub >= 0 && (r.cdb.size() < 2 || r.cdb[1] != f.sub))) continue;
    // Only matching commands are counted. With skip 2 and count 3, n of 2, 3 and 4 are hit, the
    // third to fifth matches; a count of 0 has no end. A fault that returns here keeps those after
    // it from counting the command.
    std::uint32_t n = f.seen++;
    if (n < f.skip || (f.count != 0 && n >= f.skip + f.count)) continue;
    switch (f.kind) {
      case CommandFault::Kind::Transport:
        return qv::ScsiResult::TransportFailure();
      case CommandFault::Kind::CheckCondition:
        return Sense(f.senseKey, f.asc, f.ascq);
      case CommandFault::Kind::Slow:
        // A delay beyond the host's timeout is cut to the timeout and fails the transport: 15,000
        // ms against 10 s waits 10,000 ms. A timeout of 0 sets no limit.
        if (r.timeoutSeconds > 0 && f.delayMs > std::int64_t(r.timeoutSeconds) * 1000) {
          delayMs += std::int64_t(r.timeoutSeconds) * 1000;
          return qv::ScsiResult::TransportFailure();
        }
        // A delay within the timeout lets the command run, and later matching faults can add to
        // it.
        delayMs += f.delayMs;
        break;
    }
  }
  return std::nullopt;
}

qv::ScsiResult Drive::Execute(const qv::ScsiRequest& r) {
  Pending pending;
  qv::ScsiResult result;
  std::int64_t delayMs = 0, flashUs = 0, owedUs = 0;
  std::function<void(std::int64_t)> sleep, sleepUs;
  {
    std::lock_guard lock(mutex_);
    UpdateLocked(pending);
    const bool fine = static_cast<bool>(clockUs_);
    auto nowUs = [&] { return fine ? clockUs_() : Now() * 1000; };
    // The record keeps when the host sent the command, before the model did its work.
    const std::int64_t sentUs = nowUs();
    if (r.cdb.empty()) {
      result = Sense(0x05, 0x20, 0x00);
    } else if (!present_) {
      result = qv::ScsiResult::TransportFailure();
    } else {
      ++commandCount_;
      ++opcodeCount_[r.cdb[0]];
      if (auto f = ApplyFaultsLocked(r, pending, delayMs)) {
        result = *f;
      } else {
        // The tail has to be saved before the command runs, because the command writes into the
        // caller's buffer.
        auto kept = KeepShortTransferTailLocked(r);
        if (singleChip_ && SingleChip::Handles(r.cdb[0]))
          result = singleChip_->Execute(r, generation_, flashUs);
        else
          result = Dispatch(r, pending);
        if (kept) CutShortTransfer(r, *kept, result);
      }
      std::int64_t busUs = 0, latencyUs = 0, startUs = nowUs(), endUs = startUs;
      if (config_.timing.enabled && result.transportOk) {
        busUs = WireUs(r);
        latencyUs = config_.timing.commandLatencyUs;
        // The drive takes its commands one at a time and works out each (its latency) off the bus,
        // which meanwhile carries other drives' bytes; the flash works after the transfer, off the bus.
        const std::int64_t readyUs = std::max(startUs, answeredUs_) + latencyUs;
        // Started at 1,000 with the last transfer ending at 1,500 and a latency of 100, the drive
        // is ready at 1,600; a 2,048 us transfer then ends at 3,648 on a free bus. Flash time
        // delays this answer but is not part of answeredUs_.
        answeredUs_ = bus_ ? bus_->Reserve(readyUs, busUs) : readyUs + busUs;
        endUs = answeredUs_ + flashUs;
        // Whole milliseconds only where the wait has no finer unit.
        const std::int64_t unitUs = fine ? 1 : 1000;
        // Rounds up to the unit, so 2,148 us become 3,000 when only whole milliseconds can be
        // waited.
        const std::int64_t owed = (endUs - startUs + unitUs - 1) / unitUs * unitUs;
        const std::int64_t aheadUs = config_.timing.aheadMs * 1000;
        // With aheadMs 4, 3,500 us owed cause no wait, while 5,000 cause a wait of 3,000 and leave
        // the drive 2,000 ahead. Without the fine clock the halving is done in milliseconds, so
        // the wait stays a whole number of them.
        const std::int64_t halfUs = fine ? aheadUs / 2 : config_.timing.aheadMs / 2 * 1000;
        // Ahead of the bus by more than allowed, the drive waits until it is half that ahead: the
        // transfers still booked keep the bus busy while the host prepares its next command.
        if (!bus_)
          owedUs = owed;
        else if (owed > aheadUs)
          owedUs = owed - halfUs;
      }
      if (timing_) RecordTiming(r, sentUs, busUs, latencyUs, std::max(endUs, startUs + delayMs * 1000 + owedUs), flashUs);
    }
    Record(r, result);
    // Copied under the lock so that the wait can run without it, and a setter called meanwhile
    // cannot replace a function in use.
    sleep = sleep_;
    sleepUs = sleepUs_;
    if (!sleepUs) {
      // Loses nothing: without a microsecond wait, owedUs was already rounded to whole
      // milliseconds.
      delayMs += owedUs / 1000;
      owedUs = 0;
    }
  }
  if (sleepUs && delayMs * 1000 + owedUs > 0)
    sleepUs(delayMs * 1000 + owedUs);
  else if (delayMs > 0 && sleep)
    sleep(delayMs);
  // Comes after the wait, so listeners hear of a restart or pull only once the command's time has
  // passed, though present_ changed earlier.
  Notify(pending);
  return result;
}

// Builds a CHECK CONDITION and keeps its first 18 sense bytes in lastSense_, for injected faults
// as well.
qv::ScsiResult Drive::Sense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  qv::ScsiResult r = qv::ScsiResult::CheckCondition(key, asc, ascq);
  std::copy(r.sense.begin(), r.sense.begin() + 18, lastSense_.begin());
  return r;
}

// ---- persistent state ----

bool Drive::SaveStateLocked() {
  nlohmann::json j;
  j["writeProtect"] = writeProtect_;
  j["capacitySectors"] = capacity_;
  j["configured"] = configured_;
  j["serialOk"] = serialOk_;
  j["layout"] = {{"valid", layout_.valid},         {"blockSectors", layout_.blockSectors},
                 {"ispBlock", layout_.ispBlock},   {"fdmBlock1", layout_.fdmBlock1},
                 {"fdmBlock2", layout_.fdmBlock2}, {"dataBlocks", layout_.dataBlocks},
                 {"badBlocks", layout_.badBlocks}};
  std::string path = (fs::path(folder_) / "state.json").string();
  std::string error;
  if (qv::ReplaceFileContents(path, j.dump(2) + "\n", error)) {
    // Clearing the text here makes a later failure print again, even with the same message.
    stateError_.clear();
    return true;
  }
  // The old file stays; say so once per failure rather than on every command.
  if (stateError_ != error) std::fprintf(stderr, "cannot save the drive state: %s\n", error.c_str());
  stateError_ = error;
  return false;
}

bool Drive::LoadState(std::string& error) {
  std::string path = (fs::path(folder_) / "state.json").string();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot read the drive state";
    return false;
  }
  try {
    nlohmann::json j = nlohmann::json::parse(in);
    if (!j.is_object()) throw std::runtime_error("not a JSON object");
    ReadStateJson(j);
  } catch (const std::exception& e) {
    // Refused rather than reset: the drive's saved state may still be repaired by hand.
    error = path + ": damaged drive state, left as it is (" + e.what() + ")";
    return false;
  }
  return true;
}

// Missing keys take their defaults, but a value of the wrong type throws, which LoadState turns
// into a refusal. Fields read before the throw stay set; Create then discards the drive. A
// capacity of 0 makes Create work it out anew.
void Drive::ReadStateJson(const nlohmann::json& j) {
  writeProtect_ = j.value("writeProtect", false);
  capacity_ = j.value("capacitySectors", std::uint64_t(0));
  configured_ = j.value("configured", false);
  serialOk_ = j.value("serialOk", true);
  if (j.contains("layout")) {
    const auto& l = j["layout"];
    if (!l.is_object()) throw std::runtime_error("layout is not an object");
    layout_.valid = l.value("valid", false);
    layout_.blockSectors = l.value("blockSectors", 0u);
    layout_.ispBlock = l.value("ispBlock", 0u);
    layout_.fdmBlock1 = l.value("fdmBlock1", 0u);
    layout_.fdmBlock2 = l.value("fdmBlock2", 0u);
    layout_.dataBlocks = l.value("dataBlocks", 0u);
    layout_.badBlocks = l.value("badBlocks", 0u);
  }
}

// ---- inspection ----

std::uint64_t Drive::capacitySectors() {
  std::lock_guard lock(mutex_);
  return capacity_;
}

bool Drive::writeProtected() {
  std::lock_guard lock(mutex_);
  return writeProtect_;
}

int Drive::ledLevel() {
  std::lock_guard lock(mutex_);
  return led_;
}

bool Drive::configured() {
  std::lock_guard lock(mutex_);
  return configured_;
}

FormatLayout Drive::layout() {
  std::lock_guard lock(mutex_);
  return layout_;
}

std::uint8_t Drive::Memory(std::uint16_t address) {
  std::lock_guard lock(mutex_);
  std::uint8_t b[512];
  ReadMemoryLocked(address, b);
  return b[0];
}

std::pair<std::uint16_t, std::uint16_t> Drive::usbIds() {
  std::lock_guard lock(mutex_);
  if (configured_) {
    std::uint8_t b[512];
    ReadInfo(config_.platform() == 0x3417 ? 1 : 16, b);
    auto vid = qv::Le16(&b[2]);
    auto pid = qv::Le16(&b[4]);
    // The configured ids are used only when both are zero; a single zero is presented as it
    // stands.
    if (vid || pid) return {vid, pid};
  }
  return {config_.vendorId, config_.productId};
}

std::uint64_t Drive::allocatedBytes() {
  std::lock_guard lock(mutex_);
  return media_.allocatedBytes() + hidden_.allocatedBytes() + nand_.allocatedBytes();
}

}  // namespace emu
