/*
 * Bytes from the line reach one framing routine by two ways, the reading thread and the port
 * writer's own call, and come out as whole answers that a script thread or a test takes one at a
 * time. serveMutex_ keeps the two ways from interleaving bytes, mutex_ guards the answers, the
 * script result and the stop flag, and transcriptMutex_ guards the log. Where they nest they are
 * taken in that order, and new code must keep to it.
 */
#include "emulator/serial/auto_handler.h"

#include <chrono>

namespace emu {

AutoHandler::AutoHandler(std::unique_ptr<LineEnd> line) : line_(std::move(line)) {
  reader_ = std::thread([this] { Reader(); });
}

AutoHandler::~AutoHandler() {
  {
    // Set under the mutex so that a waiter cannot test the flag and then miss the notification.
    // Both threads are joined before the transcript is closed, since both write to it.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  line_->HoldOwnThread(false);  // also wakes the reading thread
  if (script_.joinable()) script_.join();
  if (reader_.joinable()) reader_.join();
  if (transcript_) std::fclose(transcript_);
}

bool AutoHandler::SetTranscript(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  // Opening comes before the swap, so a failed call leaves the earlier transcript running.
  if (!f) return false;
  std::lock_guard lock(transcriptMutex_);
  if (transcript_) std::fclose(transcript_);
  transcript_ = f;
  transcriptStart_ = std::chrono::steady_clock::now();
  return true;
}

void AutoHandler::Note(char direction, const std::string& text) {
  std::lock_guard lock(transcriptMutex_);
  if (!transcript_) return;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - transcriptStart_).count();
  std::string line = text;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  std::fprintf(transcript_, "%.3f %c %s\n", seconds, direction, line.c_str());
  std::fflush(transcript_);
}

bool AutoHandler::Send(const std::string& line) {
  Note('>', line);
  return line_->Send(line + "\r");
}

bool AutoHandler::SendWithFault(const std::string& line, LineFault fault) {
  // The transcript shows the line as intended, not as the fault leaves it. Each call passes a new
  // seed, starting from 7.
  Note('>', line);
  return line_->SendWithFault(line + "\r", fault, seed_++);
}

bool AutoHandler::SendRaw(const std::string& bytes) {
  Note('>', bytes);
  return line_->Send(bytes);
}

void AutoHandler::TakeLocked(const std::string& in) {
  received_ += in;
  std::size_t end;
  // An answer may arrive in parts: "OK\n" stays in received_ until "\rAB" follows, then "OK" is
  // framed and "AB" waits for its own ending.
  while ((end = received_.find("\n\r")) != std::string::npos) {
    std::string answer = received_.substr(0, end);
    received_.erase(0, end + 2);
    Note('<', answer);
    unread_.push_back(answer);
    answers_.push_back(answer);
  }
  // Bounds the memory an unended answer can take: past 8192 bytes the whole remainder is dropped,
  // after any complete answers were taken out.
  if (received_.size() > 8192) received_.clear();
  changed_.notify_all();
}

void AutoHandler::Delivered(const std::string& bytes) {
  std::lock_guard serve(serveMutex_);
  std::string in;
  line_->Drain(in);  // what came through the line before keeps its place
  in += bytes;
  std::lock_guard lock(mutex_);
  TakeLocked(in);
}

void AutoHandler::Reader() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
    }
    // Waits without a time limit and without holding serveMutex_, so Delivered can work meanwhile;
    // the destructor has to wake it.
    line_->WaitReadable(-1);
    std::string in;
    std::lock_guard serve(serveMutex_);
    if (line_->Held()) continue;
    if (!line_->Drain(in)) return;
    // Delivered may have drained the bytes between the wake-up and the lock.
    if (in.empty()) continue;
    std::lock_guard lock(mutex_);
    TakeLocked(in);
  }
}

std::optional<std::string> AutoHandler::NextAnswer(int timeoutMs) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !unread_.empty() || stop_; }))
    return std::nullopt;
  // Reached with an empty queue only when stopping; answers already queued are still handed out
  // then.
  if (unread_.empty()) return std::nullopt;
  std::string a = unread_.front();
  unread_.pop_front();
  return a;
}

std::string AutoHandler::Unframed() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::string> AutoHandler::Answers() const {
  std::lock_guard lock(mutex_);
  return answers_;
}

void AutoHandler::RunScript(std::vector<HandlerStep> steps) {
  // Blocks until an earlier script has ended, as assigning to a joinable thread would terminate
  // the program. The result is reset before the new thread starts, so WaitScript cannot see the
  // old done flag.
  if (script_.joinable()) script_.join();
  {
    std::lock_guard lock(mutex_);
    result_ = HandlerScriptResult{};
  }
  script_ = std::thread([this, steps = std::move(steps)] {
    // Stays in force for later Send and SendUntil steps until another Fault step changes it; Raw
    // steps ignore it.
    LineFault fault = LineFault::None;
    std::string failure;
    for (const HandlerStep& s : steps) {
      {
        std::lock_guard lock(mutex_);
        if (stop_) break;
      }
      switch (s.kind) {
        case HandlerStep::Kind::Send: SendWithFault(s.text, fault); break;
        case HandlerStep::Kind::Raw: SendRaw(s.text); break;
        case HandlerStep::Kind::Fault: fault = s.fault; break;
        case HandlerStep::Kind::Pause: std::this_thread::sleep_for(std::chrono::milliseconds(s.timeoutMs)); break;
        case HandlerStep::Kind::SendUntil: {
          const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.timeoutMs);
          bool heard = false;
          // The deadline is tested only before a send: with 5000 ms and a repeat every 1200 ms,
          // lines go out at about 0, 1200, 2400, 3600 and 4800 ms, and the step may last until
          // 6000 ms.
          while (!heard && std::chrono::steady_clock::now() < end) {
            SendWithFault(s.text, fault);
            const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.everyMs);
            while (!heard && std::chrono::steady_clock::now() < next) {
              auto a = NextAnswer(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       next - std::chrono::steady_clock::now()).count()));
              if (!a) break;
              // Other answers are taken from the queue and dropped, so a later Expect step will
              // not see them.
              heard = *a == s.until;
            }
            std::lock_guard lock(mutex_);
            if (stop_) break;
          }
          if (!heard) failure = "no answer \"" + s.until + "\" to \"" + s.text + "\"";
          break;
        }
        case HandlerStep::Kind::ExpectPrefix: {
          // Takes just the next answer, so one that does not match fails the step instead of being
          // skipped.
          auto a = NextAnswer(s.timeoutMs);
          if (!a)
            failure = "no answer, expected one beginning \"" + s.text + "\"";
          else if (a->rfind(s.text, 0) != 0)
            failure = "answer \"" + *a + "\", expected one beginning \"" + s.text + "\"";
          break;
        }
        case HandlerStep::Kind::Expect: {
          auto a = NextAnswer(s.timeoutMs);
          if (!a)
            failure = "no answer, expected \"" + s.text + "\"";
          else if (*a != s.text)
            failure = "answer \"" + *a + "\", expected \"" + s.text + "\"";
          break;
        }
      }
      // The first failure ends the script, so its message is the one reported.
      if (!failure.empty()) break;
    }
    std::lock_guard lock(mutex_);
    result_.done = true;
    result_.passed = failure.empty();
    result_.failure = failure;
    changed_.notify_all();
  });
}

HandlerScriptResult AutoHandler::Result() const {
  std::lock_guard lock(mutex_);
  return result_;
}

bool AutoHandler::WaitScript(int timeoutMs) {
  std::unique_lock lock(mutex_);
  // Shares its condition variable with NextAnswer, which is why the notifications wake all
  // waiters. False means the time ran out before the script was done, not that it failed.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return result_.done; });
}

}  // namespace emu
