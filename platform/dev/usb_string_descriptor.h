// A string descriptor of the device at a hub port, asked of the hub.
#pragma once

#include "platform/dev/vendor_cdb.h"

// IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION through `send` with a zeroed request of the fixed size:
// string descriptor `index` in `languageId`, at most 255 bytes. When the hub answers with at least 2
// bytes, the first 50 bytes of the text (after the descriptor's two header bytes) go to `out`.
bool GetHubPortStringDescriptor(SEND_SLOT send, HANDLE hub, ULONG port, UCHAR index, USHORT languageId, BYTE* out);
