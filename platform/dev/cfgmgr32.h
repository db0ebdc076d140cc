// The configuration manager's device-node calls over the machine's device tree.
#pragma once

#include "platform/dev/usb_device_tree.h"
#include "platform/win/win_types.h"

using CONFIGRET = DWORD;
using PDEVINST = DEVINST*;
using DEVINSTID_A = LPSTR;

#define CR_SUCCESS 0x00000000u
#define CR_INVALID_POINTER 0x00000003u
#define CR_INVALID_FLAG 0x00000004u
#define CR_INVALID_DEVNODE 0x00000005u
// The DEVINST and DEVNODE names share one value, so a caller may test for either.
#define CR_INVALID_DEVINST CR_INVALID_DEVNODE
#define CR_NO_SUCH_DEVNODE 0x0000000Du
#define CR_NO_SUCH_DEVINST CR_NO_SUCH_DEVNODE
#define CR_FAILURE 0x00000013u
#define CR_BUFFER_SMALL 0x0000001Au
#define CR_REGISTRY_ERROR 0x0000001Du
#define CR_INVALID_DEVICE_ID 0x0000001Eu
#define CR_INVALID_PROPERTY 0x00000035u
#define CR_NO_SUCH_VALUE 0x00000025u

#define CM_LOCATE_DEVNODE_NORMAL 0x00000000u
// The one flag bit CM_Locate_DevNode accepts; any other gives CR_INVALID_FLAG.
#define CM_LOCATE_DEVNODE_PHANTOM 0x00000001u

// Of these properties CM_Get_DevNode_Registry_Property answers CM_DRP_CLASSGUID and CM_DRP_DRIVER;
// the rest give CR_NO_SUCH_VALUE.
#define CM_DRP_DEVICEDESC 0x00000001u
#define CM_DRP_HARDWAREID 0x00000002u
#define CM_DRP_SERVICE 0x00000005u
#define CM_DRP_CLASS 0x00000008u
#define CM_DRP_CLASSGUID 0x00000009u
#define CM_DRP_DRIVER 0x0000000Au

#ifndef REG_SZ
#define REG_SZ 1u
#endif

// Bits of the status word from CM_Get_DevNode_Status, combined with OR, so test them with a mask
// and not for equality.
#define DN_ROOT_ENUMERATED 0x00000001u
#define DN_DRIVER_LOADED 0x00000002u
#define DN_ENUM_LOADED 0x00000004u
#define DN_STARTED 0x00000008u
#define DN_HAS_PROBLEM 0x00000400u
#define DN_DISABLEABLE 0x00002000u
#define DN_REMOVABLE 0x00004000u
#define DN_NT_ENUMERATOR 0x00800000u
#define DN_NT_DRIVER 0x01000000u

// deviceId null or empty: the root of the tree.
CONFIGRET CM_Locate_DevNode(PDEVINST devInst, DEVINSTID_A deviceId, ULONG flags);
// For this call and the next two, CR_NO_SUCH_DEVNODE means there is no node in that direction,
// while CR_INVALID_DEVNODE means the starting node is not present. The flags are ignored.
CONFIGRET CM_Get_Child(PDEVINST child, DEVINST devInst, ULONG flags);
CONFIGRET CM_Get_Sibling(PDEVINST sibling, DEVINST devInst, ULONG flags);
CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST devInst, ULONG flags);
// Both pointers are required. CR_FAILURE means that the node is present but its status cannot be
// read; neither output is written then.
CONFIGRET CM_Get_DevNode_Status(PULONG status, PULONG problem, DEVINST devInst, ULONG flags);
// Copies the id, cut to fit with its terminator (CR_BUFFER_SMALL when cut).
CONFIGRET CM_Get_Device_ID(DEVINST devInst, LPSTR buffer, ULONG length, ULONG flags);
// length: in the buffer's size, out the bytes the value needs (with its terminator).
CONFIGRET CM_Get_DevNode_Registry_Property(DEVINST devInst, ULONG property, PULONG regType, PVOID buffer,
                                           PULONG length, ULONG flags);

// The names with the A suffix forward to the plain ones, so both spellings behave alike.
inline CONFIGRET CM_Locate_DevNodeA(PDEVINST d, DEVINSTID_A id, ULONG f) { return CM_Locate_DevNode(d, id, f); }
inline CONFIGRET CM_Get_Device_IDA(DEVINST d, LPSTR b, ULONG n, ULONG f) { return CM_Get_Device_ID(d, b, n, f); }
inline CONFIGRET CM_Get_DevNode_Registry_PropertyA(DEVINST d, ULONG p, PULONG t, PVOID b, PULONG n, ULONG f) {
  return CM_Get_DevNode_Registry_Property(d, p, t, b, n, f);
}
