/*
 * Builds a standard USB GET_DESCRIPTOR request for a string, sends it through the given function
 * to the hub, and copies out a fixed stretch of the text.
 */
#include "platform/dev/usb_string_descriptor.h"

#include <cstddef>
#include <cstring>

#include "platform/dev/usb_ioctl.h"

bool GetHubPortStringDescriptor(SEND_SLOT send, HANDLE hub, ULONG port, UCHAR index, USHORT languageId, BYTE* out) {
  BYTE buffer[kUsbDescriptorRequestSize] = {};
  USB_DESCRIPTOR_REQUEST request{};
  // The port number selects the device on the hub.
  request.ConnectionIndex = port;
  request.SetupPacket.bmRequest = 0x80;
  request.SetupPacket.bRequest = 6;  // GET_DESCRIPTOR
  // The high byte is descriptor type 3, a string, and the low byte the index: index 2 gives
  // 0x0302.
  request.SetupPacket.wValue = static_cast<USHORT>(0x0300 + index);
  request.SetupPacket.wIndex = languageId;
  request.SetupPacket.wLength = 255;
  constexpr DWORD kHeader = offsetof(USB_DESCRIPTOR_REQUEST, Data);
  std::memcpy(buffer, &request, kHeader);
  DWORD returned = 0;
  if (!send(hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, buffer, sizeof buffer, buffer, sizeof buffer, &returned,
            nullptr) ||
      returned < 2)
    return false;
  std::memcpy(out, buffer + kHeader + 2, 50);
  return true;
}
