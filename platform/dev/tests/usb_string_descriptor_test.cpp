// A string descriptor asked of a hub port: the request on the wire (USB 2.0 GET_DESCRIPTOR, type
// STRING) and what is kept of the answer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/dev/usb_string_descriptor.h"

namespace {

struct Seen {
  DWORD code = 0;
  DWORD inSize = 0;
  DWORD outSize = 0;
  std::vector<BYTE> request;
};
Seen g_seen;
std::vector<BYTE> g_answer;  // the descriptor the device gives: length, type 3, UTF-16 text
BOOL g_accept = TRUE;

BOOL FakeHub(HANDLE, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned, LPOVERLAPPED) {
  g_seen.code = code;
  g_seen.inSize = inSize;
  g_seen.outSize = outSize;
  g_seen.request.assign(static_cast<BYTE*>(in), static_cast<BYTE*>(in) + inSize);
  if (!g_accept) return FALSE;
  std::memcpy(static_cast<BYTE*>(out) + 12, g_answer.data(), g_answer.size());
  *returned = static_cast<DWORD>(12 + g_answer.size());
  return TRUE;
}

std::vector<BYTE> Descriptor(const char* text) {
  std::vector<BYTE> d = {static_cast<BYTE>(2 + 2 * std::strlen(text)), 3};
  for (const char* c = text; *c; ++c) d.insert(d.end(), {static_cast<BYTE>(*c), 0});
  return d;
}

TEST(UsbStringDescriptor, AsksTheHubForStringIndexInTheLanguageAndKeeps25Characters) {
  g_accept = TRUE;
  g_answer = Descriptor("QV0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  BYTE out[60];
  std::memset(out, 0xEE, sizeof out);
  ASSERT_TRUE(GetHubPortStringDescriptor(&FakeHub, nullptr, 7, 3, 0x0409, out));
  EXPECT_EQ(g_seen.code, 0x220410u);  // IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION
  EXPECT_EQ(g_seen.inSize, 331u);
  EXPECT_EQ(g_seen.outSize, 331u);
  const std::vector<BYTE> head = {7, 0, 0, 0,  // connection index
                                  0x80, 6,     // device-to-host, GET_DESCRIPTOR
                                  3, 3,        // wValue: index 3, type STRING
                                  0x09, 0x04,  // wIndex: the language id
                                  0xFF, 0};    // wLength 255
  EXPECT_EQ(std::vector<BYTE>(g_seen.request.begin(), g_seen.request.begin() + 12), head);
  for (std::size_t i = 12; i < g_seen.request.size(); ++i) ASSERT_EQ(g_seen.request[i], 0) << i;
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(out[2 * i], "QV0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[i]) << i;
    EXPECT_EQ(out[2 * i + 1], 0) << i;
  }
  EXPECT_EQ(out[50], 0xEE) << "only 50 bytes are copied";
}

TEST(UsbStringDescriptor, AFailedRequestLeavesTheOutputAlone) {
  BYTE out[50];
  std::memset(out, 0xEE, sizeof out);
  g_accept = FALSE;
  g_answer = Descriptor("X");
  EXPECT_FALSE(GetHubPortStringDescriptor(&FakeHub, nullptr, 1, 0, 0, out));
  EXPECT_EQ(out[0], 0xEE);
}

}  // namespace
