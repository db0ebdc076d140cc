#include "emulator/serial/auto_handler.h"

#include <chrono>

namespace emu {

AutoHandler::AutoHandler(std::unique_ptr<LineEnd> line) : line_(std::move(line)) {
  reader_ = std::thread([this] { Reader(); });
}

AutoHandler::~AutoHandler() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (script_.joinable()) script_.join();
  if (reader_.joinable()) reader_.join();
}

bool AutoHandler::Send(const std::string& line) { return line_->Send(line + "\r"); }

bool AutoHandler::SendWithFault(const std::string& line, LineFault fault) {
  return line_->SendWithFault(line + "\r", fault, seed_++);
}

bool AutoHandler::SendRaw(const std::string& bytes) { return line_->Send(bytes); }

void AutoHandler::Reader() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
    }
    std::string in;
    if (!line_->Receive(in, 20)) return;
    if (in.empty()) continue;
    std::lock_guard lock(mutex_);
    received_ += in;
    std::size_t end;
    while ((end = received_.find("\n\r")) != std::string::npos) {
      std::string answer = received_.substr(0, end);
      received_.erase(0, end + 2);
      unread_.push_back(answer);
      answers_.push_back(answer);
    }
    if (received_.size() > 8192) received_.clear();
    changed_.notify_all();
  }
}

std::optional<std::string> AutoHandler::NextAnswer(int timeoutMs) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !unread_.empty() || stop_; }))
    return std::nullopt;
  if (unread_.empty()) return std::nullopt;
  std::string a = unread_.front();
  unread_.pop_front();
  return a;
}

std::vector<std::string> AutoHandler::Answers() const {
  std::lock_guard lock(mutex_);
  return answers_;
}

void AutoHandler::RunScript(std::vector<HandlerStep> steps) {
  if (script_.joinable()) script_.join();
  {
    std::lock_guard lock(mutex_);
    result_ = HandlerScriptResult{};
  }
  script_ = std::thread([this, steps = std::move(steps)] {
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
        case HandlerStep::Kind::Expect: {
          auto a = NextAnswer(s.timeoutMs);
          if (!a)
            failure = "no answer, expected \"" + s.text + "\"";
          else if (*a != s.text)
            failure = "answer \"" + *a + "\", expected \"" + s.text + "\"";
          break;
        }
      }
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
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return result_.done; });
}

}  // namespace emu
