/*
 * Cuts the serial input into commands at each CR, carries them out and sends the answers. Bytes
 * come in by two ways, the writer's call (Delivered) and the board's own thread (Run); both add to
 * pending_ under serveMutex_ and then call ServeLocked. A command with pauses is left to the own
 * thread, and deferred_ makes later bytes queue behind it. mutex_ guards the command log, the
 * fault settings and the button; where both locks are needed, serveMutex_ is taken first.
 */
#include "emulator/serial/power_board.h"

#include <cstdio>
#include <cstdlib>

namespace emu {

namespace {

// A missing or non-hex parameter gives 0, which as a mask switches nothing.
std::uint16_t HexParam(const std::string& command, std::size_t at) {
  if (at >= command.size()) return 0;
  return static_cast<std::uint16_t>(std::strtoul(command.c_str() + at, nullptr, 16) & 0xFFFF);
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

PowerBoard::PowerBoard(std::unique_ptr<LineEnd> line, PowerBoardConfig config, OutputSwitch outputs, HubSwitch hubs,
                       Sleep sleep)
    : line_(std::move(line)), config_(std::move(config)), outputs_(std::move(outputs)), hubs_(std::move(hubs)),
      sleep_(std::move(sleep)) {
  delay_ = config_.delayMs;
  // Started last, because Run uses the line and the settings at once.
  thread_ = std::thread([this] { Run(); });
}

PowerBoard::~PowerBoard() {
  // Set before the release: releasing also wakes the thread, which must then find stop_ true, or
  // the join would wait on.
  stop_ = true;
  line_->HoldOwnThread(false);
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> PowerBoard::Commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

void PowerBoard::SetFault(LineFault fault, int after) {
  std::lock_guard lock(mutex_);
  config_.fault = fault;
  // Counted from now: with 5 commands received and after = 2 the limit is 7, so the eighth command
  // is the first to meet the fault.
  config_.faultAfter = static_cast<int>(commands_.size()) + after;
}

void PowerBoard::SendEvent(const std::string& text) { line_->Send(text + "\r\n"); }

void PowerBoard::PressButton(const std::string& event) {
  std::lock_guard lock(mutex_);
  pressed_ = event;
}

void PowerBoard::Switch(std::uint16_t mask, bool on) {
  bool first = true;
  for (int i = 0; i < 16; ++i) {
    if (!(mask & (1u << i))) continue;
    // Pauses lie between outputs only: mask 0x0005 switches output 0, sleeps once, then switches
    // output 2.
    if (!first && delay_ > 0 && sleep_) sleep_(delay_);
    first = false;
    if (on)
      powered_ |= static_cast<std::uint16_t>(1u << i);
    else
      powered_ &= static_cast<std::uint16_t>(~(1u << i));
    if (outputs_) outputs_(i, on);
  }
}

std::string PowerBoard::Answer(const std::string& command) {
  std::string body;
  char buf[64];
  if (command.empty()) {
  } else if (command == "ver") {
    body = "QV HUB POWER BOARD 1.00\r\n";
  } else if (command == "hubctrlmode") {
    std::snprintf(buf, sizeof buf, "%02d\r\n", config_.hubCtrlMode);
    body = buf;
  } else if (command == "currentactiveport") {
    int count = 0;
    for (int i = 0; i < 16; ++i) count += (powered_ >> i) & 1;
    std::snprintf(buf, sizeof buf, "%04d\r\n", count);
    body = buf;
  } else if (command == "currentdelaytime") {
    std::snprintf(buf, sizeof buf, "%04d\r\n", delay_.load() % 10000);
    body = buf;
  } else if (StartsWith(command, "delay ")) {
    // The parameter is hex but the report is decimal: "delay 64" makes "currentdelaytime" answer
    // 0100.
    delay_ = HexParam(command, 6);
  } else if (command == "start_hub" || command == "stop_hub") {
    bool on = command == "start_hub";
    hubPowered_ = on;
    if (hubs_) hubs_(on);
  } else if (StartsWith(command, "start ")) {
    Switch(HexParam(command, 6), true);
  } else if (StartsWith(command, "stop ")) {
    Switch(HexParam(command, 5), false);
  } else if (StartsWith(command, "initialize ")) {
    Switch(HexParam(command, 11), false);
  } else if (StartsWith(command, "ad7904")) {
    std::uint16_t mask = HexParam(command, 7);
    for (int i = 0; i < 8; ++i) {
      // Eight fields are sent whatever the mask; an output not asked for, not powered or without a
      // configured current reads 0000.
      int value = (mask & (1u << i)) && (powered_ & (1u << i)) && i < static_cast<int>(config_.currents.size())
                      ? config_.currents[static_cast<std::size_t>(i)]
                      : 0;
      std::snprintf(buf, sizeof buf, "%04d ", value % 10000);
      body += buf;
    }
    body += "\r\n";
  } else if (command == "adin8051") {
    std::snprintf(buf, sizeof buf, "%04d\r\n", config_.voltage % 10000);
    body = buf;
  } else if (command == "poolingstartbutton_mode1") {
    // Answer locks mutex_ itself here, so callers must not hold it. Clearing the text makes each
    // press answer one poll.
    std::lock_guard lock(mutex_);
    if (!pressed_.empty()) body = pressed_ + "\r\n";
    pressed_.clear();
  } else {
    body = "Unknown command\r\n";
  }
  return command + "\r\n" + body + "CMD> ";
}

// Must read the masks at the same offsets as Answer. mask & (mask - 1) drops the lowest set bit:
// 0x0006 leaves 0x0004, so two outputs and a pause; 0x0004 leaves 0, so none.
bool PowerBoard::TakesTime(const std::string& command) const {
  std::uint16_t mask = 0;
  if (StartsWith(command, "start "))
    mask = HexParam(command, 6);
  else if (StartsWith(command, "stop "))
    mask = HexParam(command, 5);
  else if (StartsWith(command, "initialize "))
    mask = HexParam(command, 11);
  // Only the pauses between two outputs take time.
  return delay_ > 0 && sleep_ && (mask & (mask - 1)) != 0;
}

void PowerBoard::ServeLocked(bool inlineCall) {
  std::size_t cr;
  while ((cr = pending_.find('\r')) != std::string::npos) {
    std::string command = pending_.substr(0, cr);
    // After a CR LF ending the LF stands at the front of the next command.
    std::erase(command, '\n');
    // Checked before the erase, so the command stays first in pending_ for the own thread and
    // those after it keep their order.
    if (inlineCall && TakesTime(command)) {
      deferred_ = true;
      line_->Wake();
      break;
    }
    pending_.erase(0, cr + 1);
    LineFault fault;
    {
      std::lock_guard lock(mutex_);
      // Logged before the fault is chosen, so the count includes this command and a silent board
      // still records it.
      commands_.push_back(command);
      fault = static_cast<int>(commands_.size()) > config_.faultAfter ? config_.fault : LineFault::None;
    }
    if (fault == LineFault::Silent) continue;  // a dead board switches nothing either
    // A new seed for each answer makes garbage differ between answers yet repeat from run to run.
    line_->SendWithFault(Answer(command), fault, seed_++);
  }
  if (pending_.size() > 4096) pending_.clear();
}

void PowerBoard::Delivered(const std::string& bytes) {
  std::lock_guard lock(serveMutex_);
  line_->Drain(pending_);  // what came through the line before keeps its place
  pending_ += bytes;
  // Answering now would overtake the command left to the own thread.
  if (deferred_) {
    line_->Wake();
    return;
  }
  ServeLocked(true);
}

void PowerBoard::Run() {
  while (!stop_) {
    line_->WaitReadable(-1);
    if (stop_) break;
    std::lock_guard lock(serveMutex_);
    // A hold may have been set while the thread waited; going back to WaitReadable blocks it there
    // with the bytes untouched.
    if (line_->Held()) continue;
    if (!line_->Drain(pending_)) break;
    // This round serves everything queued, so later deliveries may answer inline again.
    deferred_ = false;
    ServeLocked(false);
  }
}

}  // namespace emu
