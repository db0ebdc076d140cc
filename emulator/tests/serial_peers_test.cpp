// The emulated serial peers: the power board's answers and switching, the handler's lines and
// scripts, and their faults, over a socket pair standing in for the line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "emulator/serial/auto_handler.h"
#include "emulator/serial/power_board.h"

namespace {

// Two connected ends: the peer's and ours.
std::pair<std::unique_ptr<emu::LineEnd>, std::unique_ptr<emu::LineEnd>> Line() {
  // Each descriptor passes to its own LineEnd. The first of the pair is meant for the peer and the
  // second for the test.
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  return {std::make_unique<emu::LineEnd>(fds[0]), std::make_unique<emu::LineEnd>(fds[1])};
}

// Time is counted in calls of 20 ms, not by a clock. On timeout the text received so far is
// returned, possibly empty, so callers compare the text to detect a missing prompt.
std::string ReadUntilPrompt(emu::LineEnd& end, int timeoutMs = 3000) {
  std::string in;
  for (int waited = 0; waited < timeoutMs && in.find("CMD> ") == std::string::npos; waited += 20) end.Receive(in, 20);
  return in;
}

TEST(PowerBoardPeer, AnswersEachCommandWithEchoAnswerAndPrompt) {
  std::vector<std::pair<int, bool>> switched;
  std::vector<bool> hubs;
  auto [peer, tool] = Line();
  emu::PowerBoardConfig config;
  config.hubCtrlMode = 2;
  // The callbacks record the switching, so the test checks its order as well as the final mask.
  emu::PowerBoard board(std::move(peer), config, [&](int o, bool on) { switched.push_back({o, on}); },
                        [&](bool on) { hubs.push_back(on); });
  struct Case {
    const char* command;
    const char* answer;
  } cases[] = {
      {"\r", "\r\nCMD> "},
      {"hubctrlmode\r", "hubctrlmode\r\n02\r\nCMD> "},
      {"delay 0096\r", "delay 0096\r\nCMD> "},
      {"currentdelaytime\r", "currentdelaytime\r\n0150\r\nCMD> "},
      {"start 0005\r", "start 0005\r\nCMD> "},
      {"currentactiveport\r", "currentactiveport\r\n0002\r\nCMD> "},
      {"ad7904 00ff\r", "ad7904 00ff\r\n0120 0000 0122 0000 0000 0000 0000 0000 \r\nCMD> "},
      {"adin8051\r", "adin8051\r\n0500\r\nCMD> "},
      {"stop 0001\r", "stop 0001\r\nCMD> "},
      {"stop_hub\r", "stop_hub\r\nCMD> "},
  };
  // All cases run on one board and build on each other: delay takes hexadecimal 0096, which
  // currentdelaytime then reports as decimal 0150. Each answer is read up to its prompt before the
  // next command is sent.
  for (const auto& c : cases) {
    tool->Send(c.command);
    EXPECT_EQ(ReadUntilPrompt(*tool), c.answer) << c.command;
  }
  // start 0005 turns on outputs 0 and 2, and stop 0001 turns off output 0, which leaves bit 2, or
  // 0x0004.
  EXPECT_EQ(board.PoweredMask(), 0x0004);
  EXPECT_EQ(switched, (std::vector<std::pair<int, bool>>{{0, true}, {2, true}, {0, false}}));
  EXPECT_EQ(hubs, std::vector<bool>{false});
  // The bare carriage return counts as a command too.
  EXPECT_EQ(board.Commands().size(), std::size(cases));
}

TEST(PowerBoardPeer, FaultsTakeOverAfterTheGivenCount) {
  auto [peer, tool] = Line();
  emu::PowerBoardConfig config;
  config.fault = emu::LineFault::Silent;
  // The first command is still answered normally; the fault begins with the second.
  config.faultAfter = 1;
  emu::PowerBoard board(std::move(peer), config, {}, {});
  tool->Send("\r");
  EXPECT_EQ(ReadUntilPrompt(*tool), "\r\nCMD> ");
  tool->Send("start 0001\r");
  // Silence is expected here, so a short wait keeps the test quick.
  EXPECT_EQ(ReadUntilPrompt(*tool, 300), "");
  EXPECT_EQ(board.PoweredMask(), 0);  // a dead board switches nothing
  board.SetFault(emu::LineFault::Garbage);
  tool->Send("ver\r");
  std::string junk = ReadUntilPrompt(*tool, 300);
  EXPECT_FALSE(junk.empty());
  EXPECT_EQ(junk.find_first_of("\r\n"), std::string::npos);
  board.SetFault(emu::LineFault::Split);
  tool->Send("adin8051\r");
  // The reader joins the pieces, so a split answer must add up to the same text as a whole one.
  EXPECT_EQ(ReadUntilPrompt(*tool), "adin8051\r\n0500\r\nCMD> ");
}

TEST(HandlerPeer, CollectsAnswersAndFollowsAScript) {
  auto [peer, tool] = Line();
  emu::AutoHandler handler(std::move(peer));
  // The script runs alongside the test, which plays the other end. Its last step waits for an
  // answer that is not sent, so the script is bound to end in a failure.
  handler.RunScript({{emu::HandlerStep::Kind::Send, "LOCK"},
                     {emu::HandlerStep::Kind::Expect, "LOCK_ACK", 3000},
                     {emu::HandlerStep::Kind::Fault, "", 0, emu::LineFault::Short},
                     {emu::HandlerStep::Kind::Send, "UNLOCK"},
                     {emu::HandlerStep::Kind::Expect, "X", 200}});
  std::string in;
  for (int i = 0; i < 100 && in.find('\r') == std::string::npos; ++i) tool->Receive(in, 20);
  EXPECT_EQ(in, "LOCK\r");
  tool->Send("LOCK_ACK\n\rLOCK");  // the rest of a second answer comes later
  in.clear();
  // A shortened line has no carriage return to wait for, so the loop goes by length.
  for (int i = 0; i < 50 && in.size() < 3; ++i) tool->Receive(in, 20);
  EXPECT_EQ(in, "UNL");  // a short line: the first three bytes only
  // True means that the script has ended, not that it passed.
  ASSERT_TRUE(handler.WaitScript(3000));
  EXPECT_FALSE(handler.Result().passed);
  EXPECT_EQ(handler.Result().failure, "no answer, expected \"X\"");
  // Completes the LOCK left over from the earlier send, which shows that the handler keeps a
  // partial line until its end arrives.
  tool->Send("_NACK\n\r");
  EXPECT_EQ(handler.NextAnswer(3000), "LOCK_NACK");
  EXPECT_EQ(handler.Answers(), (std::vector<std::string>{"LOCK_ACK", "LOCK_NACK"}));
}

}  // namespace
