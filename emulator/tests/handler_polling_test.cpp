// The handler polling a tester that does not listen yet, and the transcript of its line.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "emulator/serial/auto_handler.h"

namespace {

std::pair<std::unique_ptr<emu::LineEnd>, std::unique_ptr<emu::LineEnd>> Line() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  return {std::make_unique<emu::LineEnd>(fds[0]), std::make_unique<emu::LineEnd>(fds[1])};
}

// Reads whole lines (ended by CR) from the tool's end until n have come.
std::vector<std::string> ReadLines(emu::LineEnd& end, std::size_t n, int timeoutMs = 5000) {
  std::string in;
  std::vector<std::string> lines;
  for (int waited = 0; waited < timeoutMs && lines.size() < n; waited += 20) {
    end.Receive(in, 20);
    for (std::size_t cr; (cr = in.find('\r')) != std::string::npos; in.erase(0, cr + 1)) lines.push_back(in.substr(0, cr));
  }
  return lines;
}

TEST(HandlerPolling, SendsAgainUntilTheAnswerComesAndKeepsATranscript) {
  auto [peer, tool] = Line();
  const auto transcript = std::filesystem::temp_directory_path() / ("qv_handler_" + std::to_string(::getpid()) + ".txt");
  emu::AutoHandler handler(std::move(peer));
  ASSERT_TRUE(handler.SetTranscript(transcript.string()));
  emu::HandlerStep poll{emu::HandlerStep::Kind::SendUntil, "LOCK", 10000};
  poll.until = "LOCK_ACK";
  poll.everyMs = 50;
  handler.RunScript({poll, {emu::HandlerStep::Kind::Send, "UNLOCK"}});
  // A tester that was not listening for the first two: the line comes again each time.
  EXPECT_EQ(ReadLines(*tool, 3), (std::vector<std::string>{"LOCK", "LOCK", "LOCK"}));
  tool->Send("LOCK_NACK\n\rLOCK_ACK\n\r");  // another answer is passed over
  ASSERT_TRUE(handler.WaitScript(5000));
  // What came after: perhaps more LOCK lines sent before the answer arrived, then UNLOCK once.
  auto rest = ReadLines(*tool, 1000, 300);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back(), "UNLOCK");
  rest.pop_back();
  for (const auto& l : rest) EXPECT_EQ(l, "LOCK");
  EXPECT_TRUE(handler.Result().passed) << handler.Result().failure;

  std::ifstream in(transcript);
  std::stringstream text;
  text << in.rdbuf();
  const std::string t = text.str();
  std::filesystem::remove(transcript);
  EXPECT_TRUE(std::regex_search(t, std::regex(R"(^\d+\.\d{3} > LOCK\n)"))) << t;
  EXPECT_TRUE(std::regex_search(t, std::regex(R"(\n\d+\.\d{3} < LOCK_NACK\n\d+\.\d{3} < LOCK_ACK\n)"))) << t;
  EXPECT_TRUE(std::regex_search(t, std::regex(R"(\n\d+\.\d{3} > UNLOCK\n$)"))) << t;
}

TEST(HandlerPolling, GivesUpAfterItsTimeOut) {
  auto [peer, tool] = Line();
  emu::AutoHandler handler(std::move(peer));
  emu::HandlerStep poll{emu::HandlerStep::Kind::SendUntil, "LOCK", 300};
  poll.until = "LOCK_ACK";
  poll.everyMs = 50;
  handler.RunScript({poll, {emu::HandlerStep::Kind::Send, "UNLOCK"}});
  ASSERT_TRUE(handler.WaitScript(5000));
  EXPECT_FALSE(handler.Result().passed);
  EXPECT_EQ(handler.Result().failure, "no answer \"LOCK_ACK\" to \"LOCK\"");
  const auto lines = ReadLines(*tool, 100, 200);
  EXPECT_GE(lines.size(), 2u);
  for (const auto& l : lines) EXPECT_EQ(l, "LOCK");  // the script stopped: no UNLOCK
}

}  // namespace
