// The USB stack's hub and host-controller I/O controls with their request structures, and the
// device interface classes the tools enumerate, with their documented values.
//
// The structures are byte-packed as the USB stack lays them out; the name requests are given their
// aligned sizes (8 and 12 bytes) because that is what callers pass for the first, length-probing call.
#pragma once

#include <cstddef>
#include <string>

#include "platform/dev/ntddscsi_defs.h"
#include "platform/win/win_types.h"

#define FILE_DEVICE_USB FILE_DEVICE_UNKNOWN

#define USB_GET_NODE_INFORMATION 258
#define USB_GET_NODE_CONNECTION_INFORMATION 259
#define USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION 260
#define USB_GET_NODE_CONNECTION_NAME 261
#define USB_GET_NODE_CONNECTION_DRIVERKEY_NAME 264
// The same function number as USB_GET_NODE_INFORMATION, so both controls have the value 0x220408.
// The object that receives the request decides the meaning: a host controller answers its root
// hub's name, a hub its node information. The two cannot be cases of one switch.
#define HCD_GET_ROOT_HUB_NAME 258

#define IOCTL_USB_GET_ROOT_HUB_NAME QV_CTL_CODE(FILE_DEVICE_USB, HCD_GET_ROOT_HUB_NAME, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_USB_GET_NODE_INFORMATION \
  QV_CTL_CODE(FILE_DEVICE_USB, USB_GET_NODE_INFORMATION, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_USB_GET_NODE_CONNECTION_INFORMATION \
  QV_CTL_CODE(FILE_DEVICE_USB, USB_GET_NODE_CONNECTION_INFORMATION, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION \
  QV_CTL_CODE(FILE_DEVICE_USB, USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_USB_GET_NODE_CONNECTION_NAME \
  QV_CTL_CODE(FILE_DEVICE_USB, USB_GET_NODE_CONNECTION_NAME, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME \
  QV_CTL_CODE(FILE_DEVICE_USB, USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, METHOD_BUFFERED, FILE_ANY_ACCESS)

// The function number sits two bits up from the bottom: 258 is 0x102, and shifted left by 2 it
// gives the 0x408 at the end. These checks hold the codes to the values that callers send.
static_assert(IOCTL_USB_GET_NODE_INFORMATION == 0x220408);
static_assert(IOCTL_USB_GET_NODE_CONNECTION_INFORMATION == 0x22040C);
static_assert(IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION == 0x220410);
static_assert(IOCTL_USB_GET_NODE_CONNECTION_NAME == 0x220414);
static_assert(IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME == 0x220420);

// Descriptor types travel in the high byte of wValue in a descriptor request and in the second
// byte of the descriptor itself.
#define USB_DEVICE_DESCRIPTOR_TYPE 0x01
#define USB_STRING_DESCRIPTOR_TYPE 0x03
#define USB_HUB_DESCRIPTOR_TYPE 0x29

// The fixed DWORD base makes the enum 4 bytes wide, which the structure sizes and offsets checked
// below depend on.
enum USB_HUB_NODE : DWORD { UsbHub = 0, UsbMIParent = 1 };

// UsbHubObject answers with the first two values only.
enum USB_CONNECTION_STATUS : DWORD {
  NoDeviceConnected = 0,
  DeviceConnected = 1,
  DeviceFailedEnumeration = 2,
  DeviceGeneralFailure = 3,
  DeviceCausedOvercurrent = 4,
  DeviceNotEnoughPower = 5,
};

#pragma pack(push, 1)
// Copied byte for byte into answers, so the order and width of the fields are the wire format.
struct USB_DEVICE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  USHORT bcdUSB;
  UCHAR bDeviceClass;
  UCHAR bDeviceSubClass;
  UCHAR bDeviceProtocol;
  UCHAR bMaxPacketSize0;
  USHORT idVendor;
  USHORT idProduct;
  USHORT bcdDevice;
  // This and the next two are string descriptor indexes, looked up in UsbPortInfo::strings when
  // the caller asks for the text. Index 0 cannot name a text, since it answers the language list.
  UCHAR iManufacturer;
  UCHAR iProduct;
  UCHAR iSerialNumber;
  UCHAR bNumConfigurations;
};
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);

struct USB_HUB_DESCRIPTOR {
  UCHAR bDescriptorLength;
  UCHAR bDescriptorType;
  UCHAR bNumberOfPorts;
  // Lies at the odd offset 3, so the size of 71 holds only with byte packing.
  USHORT wHubCharacteristics;
  UCHAR bPowerOnToPowerGood;
  UCHAR bHubControlCurrent;
  UCHAR bRemoveAndPowerMask[64];
};
static_assert(sizeof(USB_HUB_DESCRIPTOR) == 71);

struct USB_HUB_INFORMATION {
  USB_HUB_DESCRIPTOR HubDescriptor;
  UCHAR HubIsBusPowered;
};

struct USB_MI_PARENT_INFORMATION {
  ULONG NumberOfInterfaces;
};

// 4 bytes of node type and the larger union member, 71 + 1 = 72, make 76.
struct USB_NODE_INFORMATION {
  USB_HUB_NODE NodeType;
  union {
    USB_HUB_INFORMATION HubInformation;
    USB_MI_PARENT_INFORMATION MiParentInformation;
  } u;
};
static_assert(sizeof(USB_NODE_INFORMATION) == 76);
// The port count is at byte 6: 4 for the node type plus 2 inside the hub descriptor.
static_assert(offsetof(USB_NODE_INFORMATION, u) + offsetof(USB_HUB_DESCRIPTOR, bNumberOfPorts) == 6);

struct USB_ENDPOINT_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  UCHAR bEndpointAddress;
  UCHAR bmAttributes;
  USHORT wMaxPacketSize;
  UCHAR bInterval;
};

// Packed to 7 + 4 = 11 bytes, the step from one PipeList entry to the next.
struct USB_PIPE_INFO {
  USB_ENDPOINT_DESCRIPTOR EndpointDescriptor;
  ULONG ScheduleOffset;
};

// Packing puts the descriptor at 4 to 21, the three single bytes at 22 to 24, the address at 25,
// the pipe count at 27 and the status at 31. A changed field width shifts all that follows.
struct USB_NODE_CONNECTION_INFORMATION {
  ULONG ConnectionIndex;  // in: 1-based port number
  USB_DEVICE_DESCRIPTOR DeviceDescriptor;
  UCHAR CurrentConfigurationValue;
  UCHAR LowSpeed;
  UCHAR DeviceIsHub;
  USHORT DeviceAddress;
  ULONG NumberOfOpenPipes;
  USB_CONNECTION_STATUS ConnectionStatus;
  // Start of a variable-length tail; offsetof this member, 35, is the size of the fixed part.
  USB_PIPE_INFO PipeList[1];
};
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, DeviceDescriptor) == 4);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, DeviceIsHub) == 24);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, ConnectionStatus) == 31);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, PipeList) == 35);

// The port number comes first, as in the other connection requests, so PortOf can read it without
// knowing the rest. With the 8-byte setup packet the header is 12 bytes.
struct USB_DESCRIPTOR_REQUEST {
  ULONG ConnectionIndex;
  struct {
    UCHAR bmRequest;
    UCHAR bRequest;
    USHORT wValue;
    USHORT wIndex;
    // Upper limit on the descriptor bytes returned; the 12-byte header is not counted in it.
    USHORT wLength;
  } SetupPacket;
  // The descriptor is written from here on and may run past the one declared byte, so sizes are
  // reckoned from offsetof and not sizeof.
  UCHAR Data[1];
};
static_assert(offsetof(USB_DESCRIPTOR_REQUEST, Data) == 12);
#pragma pack(pop)

// Fixed sizes of the connection-information and descriptor request buffers the tools pass.
constexpr DWORD kUsbConnectionInfoBufferSize = 400;
// Leaves 331 - 12 = 319 bytes for the descriptor, more than the 255 its one-byte length field can
// express.
constexpr DWORD kUsbDescriptorRequestSize = 331;

// Declared outside the packed region on purpose of size: 4 + 2 bytes are padded to 8, the minimum
// AnswerName accepts for name offset 4.
struct USB_ROOT_HUB_NAME {
  ULONG ActualLength;  // bytes of the whole structure with the name and its terminator
  WCHAR RootHubName[1];
};
static_assert(sizeof(USB_ROOT_HUB_NAME) == 8);

// 4 + 4 + 2 bytes are padded to 12, the minimum for name offset 8. The name itself still starts at
// 8.
struct USB_NODE_CONNECTION_NAME {
  ULONG ConnectionIndex;
  ULONG ActualLength;
  WCHAR NodeName[1];
};
static_assert(sizeof(USB_NODE_CONNECTION_NAME) == 12);

struct USB_NODE_CONNECTION_DRIVERKEY_NAME {
  ULONG ConnectionIndex;
  ULONG ActualLength;
  WCHAR DriverKeyName[1];
};
static_assert(sizeof(USB_NODE_CONNECTION_DRIVERKEY_NAME) == 12);

// Device interface and setup classes.
inline constexpr GUID GUID_DEVINTERFACE_USB_HOST_CONTROLLER = {
    0x3ABF6F2D, 0x71C4, 0x462A, {0x8A, 0x92, 0x1E, 0x68, 0x61, 0xE6, 0xAF, 0x27}};
inline constexpr GUID GUID_DEVINTERFACE_USB_HUB = {
    0xF18A0E88, 0xC30C, 0x11D0, {0x88, 0x15, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0xD8}};
inline constexpr GUID GUID_DEVINTERFACE_USB_DEVICE = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
inline constexpr GUID GUID_DEVINTERFACE_DISK = {
    0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
// Differs from the disk class only in the last digit of the first group, 8 against 7.
inline constexpr GUID GUID_DEVINTERFACE_CDROM = {
    0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
// This and the next two are setup classes, which Devices compares with a node's own classGuid.
// Interface classes are compared by Interfaces with the classGuid of each interface, so the two
// kinds are not interchangeable.
inline constexpr GUID GUID_DEVCLASS_USB = {
    0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr GUID GUID_DEVCLASS_DISKDRIVE = {
    0x4D36E967, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
inline constexpr GUID GUID_DEVCLASS_CDROM = {
    0x4D36E965, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
// The maker's bulk-only driver's interface class.
inline constexpr GUID GUID_DEVINTERFACE_QV_BULK = {
    0xB9E8B13D, 0x0B86, 0x4F61, {0x9F, 0x76, 0x8A, 0x9C, 0xFC, 0x34, 0xBD, 0x70}};

namespace platform {
// "{3ABF6F2D-71C4-462A-8A92-1E6861E6AF27}" (upper case) or its lower-case form.
std::string GuidText(const GUID& guid, bool lowerCase = false);
}  // namespace platform
