// The hub power board on the far end of a serial line: takes commands ended by CR, answers each
// with its echo, CR LF, the answer and the prompt "CMD> ", switches the power of its outputs (the
// tool's DUT ports) and of the hubs, and measures currents and a voltage.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulator/serial/line_end.h"

namespace emu {

struct PowerBoardConfig {
  int hubCtrlMode = 1;       // "hubctrlmode" answer
  int delayMs = 0;           // pause between two outputs switched by one start or stop
  int voltage = 500;         // "adin8051" answer
  std::vector<int> currents = {120, 121, 122, 123, 124, 125, 126, 127};  // "ad7904", per output
  LineFault fault = LineFault::None;
  int faultAfter = 0;        // commands answered normally before the fault starts
};

class PowerBoard {
 public:
  using OutputSwitch = std::function<void(int output, bool on)>;  // output 0 = tool port 1
  using HubSwitch = std::function<void(bool on)>;
  using Sleep = std::function<void(std::int64_t ms)>;  // the machine's time for the board's delays

  PowerBoard(std::unique_ptr<LineEnd> line, PowerBoardConfig config, OutputSwitch outputs, HubSwitch hubs,
             Sleep sleep = {});
  ~PowerBoard();
  PowerBoard(const PowerBoard&) = delete;
  PowerBoard& operator=(const PowerBoard&) = delete;

  // The commands received so far, without their CR.
  std::vector<std::string> Commands() const;
  std::uint16_t PoweredMask() const { return powered_.load(); }
  bool HubPowered() const { return hubPowered_.load(); }
  int DelayValue() const { return delay_.load(); }
  void SetFault(LineFault fault, int after = 0);
  // Sends a text of the board's own ("START_EVENT", "STOP_EVENT") followed by CR LF.
  void SendEvent(const std::string& text);
  // A button press ("START_EVENT", "STOP_EVENT") that the next button poll answers; a later press
  // replaces one not yet polled.
  void PressButton(const std::string& event);
  // What the board answers to one command (echo, CR LF, answer, prompt); switches as it goes.
  std::string Answer(const std::string& command);

  // The port's writer hands the board `bytes`: the board takes them and answers at once,
  // in the writer's call, so an answer never waits for the board's own thread to be scheduled.
  // A command that takes the board time (outputs switched one by one with a delay) and what follows
  // it are left to the board's own thread.
  void Delivered(const std::string& bytes);
  // The open port's input, which the board's answers go to directly (empty: through the line).
  void Attach(LineEnd::Sink sink) { line_->SetSink(std::move(sink)); }
  // Tests: keeps the board's own thread from running (see LineEnd::HoldOwnThread).
  void HoldOwnThread(bool held) { line_->HoldOwnThread(held); }

 private:
  void Run();
  // Answers the whole commands received; an inline call stops before a command that takes time.
  // serveMutex_ held.
  void ServeLocked(bool inlineCall);
  bool TakesTime(const std::string& command) const;
  void Switch(std::uint16_t mask, bool on);

  std::unique_ptr<LineEnd> line_;
  PowerBoardConfig config_;
  OutputSwitch outputs_;
  HubSwitch hubs_;
  Sleep sleep_;
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  std::atomic<std::uint16_t> powered_{0};
  std::atomic<bool> hubPowered_{true};
  std::atomic<int> delay_{0};
  std::atomic<bool> stop_{false};
  std::string pressed_;  // guarded by mutex_
  // One taker of the line's bytes at a time, in the order they came: the writer's call or the
  // board's own thread.
  std::mutex serveMutex_;
  std::string pending_;    // guarded by serveMutex_
  bool deferred_ = false;  // guarded by serveMutex_: the own thread has a command to finish first
  unsigned seed_ = 1;      // guarded by serveMutex_
  std::thread thread_;
};

}  // namespace emu
