// The automatic handler's line protocol: each input is a run of lines fed one by one, in one
// session, as the handler link delivers them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "production/device/handler_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The protocol's pauses (FINISH waits a second) pass on a fast clock.
  platform::Machine::Current().clock().SetSpeed(100000);
  ResetHandlerState();
  // With the link enabled END_SESSION answers at once; DOWNLOADINI works in a scratch folder.
  g_SerialSettings.RS232Enable = 1;
  std::filesystem::create_directories("handler_cfg");
  g_SerialSettings.CONFIGPATH = std::string(".\\handler_cfg");
  std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::vector<char> line(text.begin() + static_cast<long>(start), text.begin() + static_cast<long>(end));
    line.push_back(0);
    std::vector<char> reply(kHandlerReplySize, 0);
    ProcessHandlerCommand(line.data(), reply.data());
    int port = 0;
    ParseHandlerCommand(line.data(), &port);
    start = end + 1;
  }
  return 0;
}
