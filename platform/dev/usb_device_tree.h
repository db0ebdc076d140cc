// The machine's device tree as the device-installation calls and the USB hub requests see it:
// device nodes (instance id, driver key, status, interfaces) under one root, and the USB topology
// of host controllers, hubs and their ports. The machine's device layer (emulated world or sysfs)
// describes the present state as a snapshot; nodes keep their DEVINST number for as long as the
// tree lives, and a node that left stays known as "not present" (as phantoms do).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dev/usb_ioctl.h"
#include "platform/machine/machine.h"

using DEVINST = DWORD;

namespace platform {

// Device-node status bits (CM_Get_DevNode_Status).
constexpr ULONG kDnDriverLoaded = 0x00000002;
constexpr ULONG kDnStarted = 0x00000008;
constexpr ULONG kDnDisableable = 0x00002000;
constexpr ULONG kDnRemovable = 0x00004000;
constexpr ULONG kDnNtEnumerator = 0x00800000;
constexpr ULONG kDnNtDriver = 0x01000000;
// What a started USB device, a started mass-storage LUN and a started hub show.
constexpr ULONG kStatusUsbDevice = 0x0180600A;
constexpr ULONG kStatusStorageLun = 0x0180200A;
constexpr ULONG kStatusRootHub = 0x0180200A;
constexpr ULONG kStatusExternalHub = 0x0180600A;

struct DeviceInterfaceInfo {
  GUID classGuid{};
  std::string path;  // "\\?\..."
};

struct DevNodeInfo {
  std::string instanceId;  // "USB\VID_2C5A&PID_7D3B\QV0000000001"
  std::string parentId;    // empty: a child of the root
  std::string driverKey;   // CM_DRP_DRIVER; empty when the node has none
  GUID classGuid{};
  ULONG status = kDnDriverLoaded | kDnStarted;
  ULONG problem = 0;
  bool statusReadable = true;
  bool idReadable = true;
  std::vector<DeviceInterfaceInfo> interfaces;
};

struct UsbPortInfo {
  bool connected = false;
  bool isHub = false;
  std::string childHubName;  // isHub
  USB_DEVICE_DESCRIPTOR descriptor{};
  USHORT address = 0;
  std::string driverKey;  // of the device's node
  std::map<int, std::u16string> strings;  // string descriptors by index (language 0x0409)
};

struct UsbHubInfo {
  std::string name;  // device name without "\\.\"
  std::string instanceId;
  bool root = false;
  std::vector<UsbPortInfo> ports;  // port n at n - 1
};

struct UsbHostControllerInfo {
  std::string interfacePath;  // "\\?\pci#...#{3abf6f2d-...}"
  std::string instanceId;
  std::string rootHubName;
};

struct DeviceTreeSnapshot {
  std::vector<DevNodeInfo> nodes;  // parents before children; children in this order
  std::vector<UsbHostControllerInfo> hostControllers;
  std::vector<UsbHubInfo> hubs;
};

struct InterfaceRecord {
  DEVINST devInst = 0;
  std::string instanceId;
  GUID classGuid{};
  std::string path;
  bool present = true;
};

// What SetupDiCallClassInstaller asks of the device layer.
struct ClassInstallRequest {
  DWORD function = 0;  // DIF_*
  std::string instanceId;
  std::vector<BYTE> params;  // the class-install parameters last set, as given
};

class UsbDeviceTree;
void AttachDeviceTree(Machine& machine, std::shared_ptr<UsbDeviceTree> tree);
std::shared_ptr<UsbDeviceTree> DeviceTreeOf(Machine& machine);

class UsbDeviceTree {
 public:
  UsbDeviceTree();

  // Called before every query so that the device layer can bring the tree up to date.
  void SetRefresh(std::function<void()> refresh);
  // Answers DIF_* requests; false with a Windows error refuses it.
  void SetClassInstaller(std::function<bool(const ClassInstallRequest&, DWORD& err)> installer);
  void Replace(DeviceTreeSnapshot snapshot);
  DeviceTreeSnapshot Snapshot();
  // A device-installation service in trouble: a nonzero openError fails every new device
  // information set with it; a nonzero enumError ends every device enumeration with it in place of
  // ERROR_NO_MORE_ITEMS.
  void SetSetupFaults(DWORD openError, DWORD enumError);
  DWORD setupOpenError();
  DWORD setupEnumError();

  // Configuration manager view. Every answer is false for a node that is not present.
  DEVINST Root();
  std::optional<DEVINST> Locate(const std::string& instanceId);  // present nodes, case-insensitive
  std::optional<DEVINST> Child(DEVINST node);
  std::optional<DEVINST> Sibling(DEVINST node);
  std::optional<DEVINST> Parent(DEVINST node);
  bool IsPresent(DEVINST node);
  std::optional<DevNodeInfo> Node(DEVINST node);  // present or not

  // Interfaces of a class; instanceFilter limits them to one device (case-insensitive).
  std::vector<InterfaceRecord> Interfaces(const GUID& cls, const std::string& instanceFilter, bool presentOnly);
  // Devices (nodes) of a setup class or with the given enumerator prefix ("USB").
  std::vector<InterfaceRecord> Devices(const GUID* setupClass, const std::string& enumerator, bool presentOnly);
  bool CallClassInstaller(const ClassInstallRequest& request, DWORD& err);

  // USB topology.
  std::optional<UsbHubInfo> Hub(const std::string& name);  // without "\\.\" or "\\?\", case-insensitive
  std::optional<UsbHostControllerInfo> HostController(const std::string& path);

  // Opens hub names and host-controller paths ("\\.\name" or "\\?\name"); null with err otherwise.
  std::shared_ptr<KernelObject> OpenDevice(const std::string& path, DWORD access, DWORD& err);

 private:
  struct NodeState {
    DevNodeInfo info;
    bool present = false;
    DEVINST parent = 0;
    std::vector<DEVINST> children;
  };
  void RefreshNow();
  DEVINST NumberFor(const std::string& instanceId);

  friend void AttachDeviceTree(Machine&, std::shared_ptr<UsbDeviceTree>);
  friend std::shared_ptr<UsbDeviceTree> DeviceTreeOf(Machine&);

  std::weak_ptr<UsbDeviceTree> self_;
  std::mutex refreshMutex_;
  std::function<void()> refresh_;
  std::function<bool(const ClassInstallRequest&, DWORD&)> installer_;
  std::recursive_mutex mutex_;
  std::map<std::string, DEVINST> numbers_;  // upper-case instance id -> number
  std::map<DEVINST, NodeState> nodes_;
  DEVINST next_ = 2;
  DeviceTreeSnapshot snapshot_;
  DWORD setupOpenError_ = 0;
  DWORD setupEnumError_ = 0;
};

constexpr DEVINST kRootDevInst = 1;
constexpr const char* kRootInstanceId = "HTREE\\ROOT\\0";

// The device tree of a machine; a machine without one answers an empty tree.
void AttachDeviceTree(Machine& machine, std::shared_ptr<UsbDeviceTree> tree);
std::shared_ptr<UsbDeviceTree> DeviceTreeOf(Machine& machine);
std::shared_ptr<UsbDeviceTree> CurrentDeviceTree();

// UTF-16 <-> ASCII helpers for the names the USB stack answers.
std::u16string Utf16OfAscii(const std::string& text);
std::string UpperAscii(std::string text);

}  // namespace platform
