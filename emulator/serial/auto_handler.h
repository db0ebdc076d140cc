// The automatic handler on the far end of a serial line: sends command lines ended by CR and
// collects the tool's answers, which end with LF CR. It can follow a script (from a world file
// or a test) and misbehave on request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/serial/line_end.h"

namespace emu {

struct HandlerStep {
  enum class Kind { Send, Raw, Expect, Pause, Fault, SendUntil, ExpectPrefix };
  Kind kind = Kind::Send;
  std::string text;      // Send, SendUntil: the line without its CR; Raw: bytes as they are; Expect: the answer
                         // ExpectPrefix: how the answer begins (its codes vary)
  int timeoutMs = 5000;  // Expect, SendUntil: real time to wait; Pause: real time to wait
  LineFault fault = LineFault::None;  // Fault: how the following Send steps go out
  // SendUntil: the line goes out again every everyMs until this answer comes, as a handler polls a
  // tester that may not be listening yet.
  std::string until = {};
  int everyMs = 500;
};

struct HandlerScriptResult {
  bool done = false;
  bool passed = false;
  std::string failure;  // the first expectation that was not met
};

class AutoHandler {
 public:
  explicit AutoHandler(std::unique_ptr<LineEnd> line);
  ~AutoHandler();
  AutoHandler(const AutoHandler&) = delete;
  AutoHandler& operator=(const AutoHandler&) = delete;

  // A command line: the text and CR.
  bool Send(const std::string& line);
  // A command line as the fault says (Garbage, Short, Long, Split...).
  bool SendWithFault(const std::string& line, LineFault fault);
  bool SendRaw(const std::string& bytes);

  // The next answer of the tool (without its LF CR), waiting up to timeoutMs of real time.
  std::optional<std::string> NextAnswer(int timeoutMs);
  // What came after the last LF CR: an answer not ended (yet), as it stands.
  std::string Unframed() const;
  // Every answer received so far, taken or not.
  std::vector<std::string> Answers() const;

  // Keeps what crosses the line from now on in a text file, one line each: the real seconds since
  // this call, ">" for a line sent or "<" for an answer, and the text (line ends left out).
  bool SetTranscript(const std::string& path);

  // The port's writer hands the handler `bytes`: it takes them at once, in the writer's call, so an
  // answer is framed and seen however late the handler's own thread runs.
  void Delivered(const std::string& bytes);
  // The open port's input, which the handler's lines go to directly (empty: through the line).
  void Attach(LineEnd::Sink sink) { line_->SetSink(std::move(sink)); }
  // Tests: keeps the handler's reading thread from running (see LineEnd::HoldOwnThread).
  void HoldOwnThread(bool held) { line_->HoldOwnThread(held); }

  // Runs the steps on the handler's own thread; Result tells how it went.
  void RunScript(std::vector<HandlerStep> steps);
  HandlerScriptResult Result() const;
  bool WaitScript(int timeoutMs);

 private:
  void Reader();
  // Frames what was received into answers; mutex_ held.
  void TakeLocked(const std::string& in);
  void Note(char direction, const std::string& text);

  std::unique_ptr<LineEnd> line_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string received_;
  std::deque<std::string> unread_;
  std::vector<std::string> answers_;
  HandlerScriptResult result_;
  bool stop_ = false;
  unsigned seed_ = 7;
  // One taker of the line's bytes at a time: the writer's call or the reading thread.
  std::mutex serveMutex_;
  std::mutex transcriptMutex_;
  std::FILE* transcript_ = nullptr;
  std::chrono::steady_clock::time_point transcriptStart_;
  std::thread reader_;
  std::thread script_;
};

}  // namespace emu
