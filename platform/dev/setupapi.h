// SetupAPI: device information sets over the machine's device tree, interface enumeration and
// details, instance ids, and the class installer calls (DIF_PROPERTYCHANGE, DIF_REMOVE).
#pragma once

#include <cstddef>

#include "platform/dev/usb_device_tree.h"
#include "platform/win/win_types.h"

using HDEVINFO = HANDLE;
using DI_FUNCTION = UINT;

// Bits to be combined. DIGCF_DEVICEINTERFACE decides whether the set is filled from interfaces or
// from devices, and with it what the class GUID and the enumerator mean.
#define DIGCF_DEFAULT 0x00000001u
#define DIGCF_PRESENT 0x00000002u
#define DIGCF_ALLCLASSES 0x00000004u
#define DIGCF_PROFILE 0x00000008u
#define DIGCF_DEVICEINTERFACE 0x00000010u

// The same code goes into InstallFunction of the parameter header and into
// SetupDiCallClassInstaller; if the two differ, the call runs without the parameters.
#define DIF_REMOVE 0x00000005u
#define DIF_PROPERTYCHANGE 0x00000012u

// DICS_ENABLE to DICS_STOP are plain values for StateChange, not bits: 3 is DICS_PROPCHANGE, not
// enable plus disable. The DICS_FLAG values belong in Scope.
#define DICS_ENABLE 0x00000001u
#define DICS_DISABLE 0x00000002u
#define DICS_PROPCHANGE 0x00000003u
#define DICS_START 0x00000004u
#define DICS_STOP 0x00000005u
#define DICS_FLAG_GLOBAL 0x00000001u
#define DICS_FLAG_CONFIGSPECIFIC 0x00000002u
#define DI_REMOVEDEVICE_GLOBAL 0x00000001u

#ifndef ERROR_INVALID_USER_BUFFER
#define ERROR_INVALID_USER_BUFFER 1784L
#endif
#ifndef ERROR_NO_SUCH_DEVINST
// The leading 0xE combines error severity with the application bit. The value is above the signed
// 32-bit range, so compare it as a DWORD.
#define ERROR_NO_SUCH_DEVINST 0xE000020BL
#endif
#ifndef ERROR_NO_CLASSINSTALL_PARAMS
#define ERROR_NO_CLASSINSTALL_PARAMS 0xE0000215L
#endif

// The caller sets cbSize before passing the structure in; functions that fill it or look the
// device up refuse another size. DevInst alone identifies the device in later calls.
struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

// Filled by SetupDiEnumDeviceInterfaces and passed on to SetupDiGetDeviceInterfaceDetail, which
// finds the interface by Reserved and not by the GUID.
struct SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  // One-based position within the set that filled it, so hand it back unchanged and only with that
  // same set.
  ULONG_PTR Reserved;
};
using PSP_DEVICE_INTERFACE_DATA = SP_DEVICE_INTERFACE_DATA*;
#define SPINT_ACTIVE 0x00000001u
#define SPINT_DEFAULT 0x00000002u
#define SPINT_REMOVED 0x00000004u

// A header for a block of variable length: DevicePath runs on past its one declared element. A
// path of 30 characters needs a block of 4 + 30 + 1 = 35 bytes, while cbSize stays the fixed size
// of the structure.
struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
  DWORD cbSize;  // sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)
  CHAR DevicePath[1];
};
using SP_DEVICE_INTERFACE_DETAIL_DATA = SP_DEVICE_INTERFACE_DETAIL_DATA_A;
using PSP_DEVICE_INTERFACE_DETAIL_DATA = SP_DEVICE_INTERFACE_DETAIL_DATA_A*;
using PSP_DEVICE_INTERFACE_DETAIL_DATA_A = SP_DEVICE_INTERFACE_DETAIL_DATA_A*;

// Has to come first in each parameter structure, because the set keeps parameters as raw bytes and
// reads this header from their start.
struct SP_CLASSINSTALL_HEADER {
  DWORD cbSize;  // sizeof(SP_CLASSINSTALL_HEADER)
  DI_FUNCTION InstallFunction;
};
using PSP_CLASSINSTALL_HEADER = SP_CLASSINSTALL_HEADER*;

struct SP_PROPCHANGE_PARAMS {
  SP_CLASSINSTALL_HEADER ClassInstallHeader;
  DWORD StateChange;
  DWORD Scope;
  DWORD HwProfile;
};
// 8 bytes of header and three 4-byte fields. The class installer call compares the stored byte
// count with this size, so a change in layout changes what it accepts.
static_assert(sizeof(SP_PROPCHANGE_PARAMS) == 20);

struct SP_REMOVEDEVICE_PARAMS {
  SP_CLASSINSTALL_HEADER ClassInstallHeader;
  DWORD Scope;
  DWORD HwProfile;
};
// 8 bytes of header and two 4-byte fields.
static_assert(sizeof(SP_REMOVEDEVICE_PARAMS) == 16);

// ClassGuid: an interface class with DIGCF_DEVICEINTERFACE, else a setup class (none with
// DIGCF_ALLCLASSES). Enumerator: with DIGCF_DEVICEINTERFACE a device instance id that limits the set
// to that device; otherwise an enumerator name such as "USB".
HDEVINFO SetupDiGetClassDevs(const GUID* classGuid, LPCSTR enumerator, HWND parent, DWORD flags);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA device, const GUID* interfaceClass, DWORD index,
                                 PSP_DEVICE_INTERFACE_DATA data);
BOOL SetupDiGetDeviceInterfaceDetail(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                     PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize, PDWORD required,
                                     PSP_DEVINFO_DATA device);
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA device);
// size and required count bytes including the terminating zero.
BOOL SetupDiGetDeviceInstanceId(HDEVINFO set, PSP_DEVINFO_DATA device, LPSTR buffer, DWORD size, PDWORD required);
BOOL SetupDiSetClassInstallParams(HDEVINFO set, PSP_DEVINFO_DATA device, PSP_CLASSINSTALL_HEADER params,
                                  DWORD size);
BOOL SetupDiCallClassInstaller(DI_FUNCTION function, HDEVINFO set, PSP_DEVINFO_DATA device);

// The A names forward their arguments unchanged, as the plain names already take char strings.
inline HDEVINFO SetupDiGetClassDevsA(const GUID* g, LPCSTR e, HWND p, DWORD f) { return SetupDiGetClassDevs(g, e, p, f); }
inline BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO s, PSP_DEVICE_INTERFACE_DATA d,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD n, PDWORD r,
                                             PSP_DEVINFO_DATA dev) {
  return SetupDiGetDeviceInterfaceDetail(s, d, detail, n, r, dev);
}
inline BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO s, PSP_DEVINFO_DATA d, LPSTR b, DWORD n, PDWORD r) {
  return SetupDiGetDeviceInstanceId(s, d, b, n, r);
}
