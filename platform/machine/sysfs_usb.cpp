/*
 * Builds a Windows-style device tree from the USB entries in sysfs and keeps it fresh.
 * ReadSysfsUsb first gathers the entries into a map by sysfs name, then walks down from each root
 * hub, adding hubs, ports, nodes and LUNs to one snapshot. SysfsDevices hands that snapshot to its
 * tree and keeps the LUN table for itself. Both the tree's refresh hook and OpenDevice go through
 * Refresh, which limits how often sysfs is read. A path the tree does not open is looked up in the
 * LUN table and opened through its SCSI generic node.
 */
#include "platform/machine/sysfs_usb.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "platform/dev/device_registry.h"
#include "platform/dev/scsi_device_object.h"
#include "platform/linux/sg_io.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// A missing attribute and an empty one both give "", so callers cannot tell them apart. Only the
// first line is read.
std::string ReadAttr(const fs::path& dir, const char* name) {
  std::ifstream in(dir / name);
  if (!in) return {};
  std::string text;
  std::getline(in, text);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// Reads "2c5a" as 0x2C5A. std::stoul throws on text without a number, and the catch turns that
// into 0, the same answer as for a missing attribute.
unsigned HexAttr(const fs::path& dir, const char* name) {
  std::string t = ReadAttr(dir, name);
  try {
    return t.empty() ? 0 : static_cast<unsigned>(std::stoul(t, nullptr, 16));
  } catch (...) {
    return 0;
  }
}

int IntAttr(const fs::path& dir, const char* name) {
  std::string t = ReadAttr(dir, name);
  try {
    return t.empty() ? 0 : std::stoi(t);
  } catch (...) {
    return 0;
  }
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// SCSI inquiry texts as the storage driver puts them in ids: trimmed, blanks as '_'.
std::string IdText(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  // '#' divides the parts of an interface path, '\\' those of an instance id and '&' the fields
  // within them, so none may stay inside a name: "USB Drive" becomes "USB_DRIVE".
  for (char& c : s)
    if (c == ' ' || c == '#' || c == '\\' || c == '&') c = '_';
  return UpperAscii(s);
}

// sg and block are bare node names such as "sg3", without a folder; each stays empty when the LUN
// has no such node.
struct ScsiLun {
  int lun = 0;
  int type = 0;
  std::string vendor, model, rev, sg, block;
};

// One entry of the first pass. parent is the sysfs name of the hub above, and so a key of the
// device map; a root hub leaves it empty and its port 0.
struct UsbDev {
  std::string name;  // "1-1.2" or "usb1"
  std::string parent;
  int port = 0;
  bool root = false;
  bool hub = false;
  int ports = 0;
  unsigned vid = 0, pid = 0, bcdDevice = 0;
  int devnum = 0;
  std::string serial, manufacturer, product;
  std::vector<ScsiLun> luns;
};

// Goes down only through "host..." and "target..." folders, as in host2/target2:0:0/2:0:0:0, with
// depth as the stop. A folder that cannot be opened sets ec and yields no entries.
void FindLuns(const fs::path& dir, std::vector<ScsiLun>& out, int depth) {
  std::error_code ec;
  if (depth > 4) return;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (!e.is_directory(ec)) continue;
    std::string n = e.path().filename().string();
    int h, c, t, l;
    char tail;
    // The extra %c catches trailing text: "2:0:0:1" converts four values and matches, "2:0:0:1x"
    // converts five and does not.
    if (std::sscanf(n.c_str(), "%d:%d:%d:%d%c", &h, &c, &t, &l, &tail) == 4 && fs::exists(e.path() / "type", ec)) {
      ScsiLun lun;
      lun.lun = l;
      lun.type = IntAttr(e.path(), "type");
      lun.vendor = ReadAttr(e.path(), "vendor");
      lun.model = ReadAttr(e.path(), "model");
      lun.rev = ReadAttr(e.path(), "rev");
      for (const auto& s : fs::directory_iterator(e.path() / "scsi_generic", ec)) lun.sg = s.path().filename().string();
      for (const auto& b : fs::directory_iterator(e.path() / "block", ec)) lun.block = b.path().filename().string();
      out.push_back(lun);
    } else if (n.rfind("host", 0) == 0 || n.rfind("target", 0) == 0) {
      FindLuns(e.path(), out, depth + 1);
    }
  }
}

// Seven gives the braced class GUID followed by "\\0007".
std::string DriverKey(int n) {
  char b[8];
  std::snprintf(b, sizeof b, "%04d", n);
  return GuidText(GUID_DEVCLASS_USB) + "\\" + b;
}

// The mask keeps the result to four digits, which fit the buffer. Instance ids use the upper-case
// form, hub names the lower-case one.
std::string Hex4(unsigned v, bool upper) {
  char b[8];
  std::snprintf(b, sizeof b, upper ? "%04X" : "%04x", v & 0xFFFF);
  return b;
}

}  // namespace

SysfsUsbScan ReadSysfsUsb(const std::string& root, const std::string& devRoot) {
  SysfsUsbScan scan;
  std::error_code ec;
  // Sorted by name, so key numbers and the order of the root hubs do not depend on the order in
  // which the folder lists its entries.
  std::map<std::string, UsbDev> devs;
  for (const auto& e : fs::directory_iterator(root, ec)) {
    std::string n = e.path().filename().string();
    if (n.find(':') != std::string::npos) continue;  // interfaces are read with their device
    UsbDev d;
    d.name = n;
    if (n.rfind("usb", 0) == 0) {
      d.root = true;
    } else {
      auto dash = n.find('-');
      if (dash == std::string::npos) continue;
      // The port is the number after the last dot, or after the dash when no dot follows it.
      // "1-1.2" is port 2 of "1-1"; "1-4" is port 4 of "usb1".
      auto dot = n.rfind('.');
      std::string last = n.substr((dot == std::string::npos || dot < dash ? dash : dot) + 1);
      try {
        d.port = std::stoi(last);
      } catch (...) {
        continue;
      }
      d.parent = dot == std::string::npos || dot < dash ? "usb" + n.substr(0, dash) : n.substr(0, dot);
    }
    d.vid = HexAttr(e.path(), "idVendor");
    d.pid = HexAttr(e.path(), "idProduct");
    d.bcdDevice = HexAttr(e.path(), "bcdDevice");
    d.devnum = IntAttr(e.path(), "devnum");
    d.ports = IntAttr(e.path(), "maxchild");
    // A positive maxchild is enough to make a device a hub, even when its class attribute cannot
    // be read.
    d.hub = d.root || ReadAttr(e.path(), "bDeviceClass") == "09" || d.ports > 0;
    d.serial = ReadAttr(e.path(), "serial");
    d.manufacturer = ReadAttr(e.path(), "manufacturer");
    d.product = ReadAttr(e.path(), "product");
    // Interfaces lie beside their device in the same folder, as "1-1.2:1.0" does for "1-1.2". The
    // colon in the prefix keeps "1-1" from taking the interfaces of "1-1.2". Class 08 is mass
    // storage.
    for (const auto& itf : fs::directory_iterator(root, ec)) {
      std::string in = itf.path().filename().string();
      if (in.rfind(n + ":", 0) != 0 || ReadAttr(itf.path(), "bInterfaceClass") != "08") continue;
      FindLuns(itf.path(), d.luns, 0);
    }
    // Folder order is arbitrary; sorting makes LUN 0 the first child node of its drive.
    std::sort(d.luns.begin(), d.luns.end(), [](const ScsiLun& a, const ScsiLun& b) { return a.lun < b.lun; });
    devs[n] = d;
  }

  // Gives both the hub's own name and the childHubName on its parent's port; the two must match
  // for the tree to link them.
  auto hubName = [&](const UsbDev& d) {
    if (d.root) return "USB#ROOT_HUB20#" + d.name.substr(3);
    return "USB#Vid_" + Hex4(d.vid, false) + "&Pid_" + Hex4(d.pid, false) + "#" + d.name;
  };
  // The serial number is used only for devices that are not hubs. Others take their sysfs name,
  // which differs for each port, so two like hubs get different ids.
  auto instanceOf = [&](const UsbDev& d) {
    if (d.root) return "USB\\ROOT_HUB20\\" + d.name.substr(3);
    std::string serial = d.serial.empty() || d.hub ? d.name : UpperAscii(d.serial);
    return "USB\\VID_" + Hex4(d.vid, true) + "&PID_" + Hex4(d.pid, true) + "\\" + serial;
  };
  // A device whose parent was not read is left out, with everything below it. The pointers stay
  // valid because devs no longer changes.
  std::map<std::string, std::vector<const UsbDev*>> children;
  for (auto& [n, d] : devs)
    if (!d.root && devs.count(d.parent)) children[d.parent].push_back(&d);
  int keyNumber = 0;
  std::map<std::string, int> keys;
  for (auto& [n, d] : devs) keys[n] = keyNumber++;

  // Adds one hub and, depth first, all that hangs from it. Nodes of children follow the node of
  // their parent. A std::function is needed because the lambda calls itself.
  std::function<void(const UsbDev&)> walk = [&](const UsbDev& hubDev) {
    UsbHubInfo hub;
    hub.name = hubName(hubDev);
    hub.instanceId = instanceOf(hubDev);
    hub.root = hubDev.root;
    int count = hubDev.ports;
    // Makes room for the highest port in use even when maxchild is lower: with maxchild 0 and a
    // child on port 3 the hub gets three ports. The index port - 1 further down relies on this.
    for (const UsbDev* c : children[hubDev.name]) count = std::max(count, c->port);
    hub.ports.resize(static_cast<std::size_t>(std::max(count, 0)));
    // Kept as an index because the recursive calls push into hubs and may move its elements, which
    // would leave a reference dangling.
    std::size_t slot = scan.snapshot.hubs.size();
    scan.snapshot.hubs.push_back(hub);
    std::vector<const UsbDev*> kids = children[hubDev.name];
    std::sort(kids.begin(), kids.end(), [](const UsbDev* a, const UsbDev* b) { return a->port < b->port; });
    for (const UsbDev* c : kids) {
      // Ports count from 1; a lower number has no slot in hub.ports.
      if (c->port < 1) continue;
      UsbPortInfo port;
      port.connected = true;
      port.isHub = c->hub;
      port.address = static_cast<USHORT>(c->devnum);
      port.driverKey = DriverKey(keys[c->name]);
      // String indexes 1, 2 and 3 point at the entries filled in strings below, and 0 stands for
      // no string. A hub reports 0 for its serial number.
      port.descriptor = {18, 1, 0x0200, static_cast<UCHAR>(c->hub ? 9 : 0), 0, 0, 64,
                         static_cast<USHORT>(c->vid), static_cast<USHORT>(c->pid), static_cast<USHORT>(c->bcdDevice),
                         static_cast<UCHAR>(c->manufacturer.empty() ? 0 : 1),
                         static_cast<UCHAR>(c->product.empty() ? 0 : 2),
                         static_cast<UCHAR>(c->serial.empty() || c->hub ? 0 : 3), 1};
      if (!c->manufacturer.empty()) port.strings[1] = Utf16OfAscii(c->manufacturer);
      if (!c->product.empty()) port.strings[2] = Utf16OfAscii(c->product);
      if (!c->serial.empty()) port.strings[3] = Utf16OfAscii(c->serial);
      DevNodeInfo node;
      node.instanceId = instanceOf(*c);
      node.parentId = instanceOf(hubDev);
      node.driverKey = port.driverKey;
      node.classGuid = GUID_DEVCLASS_USB;
      node.status = kStatusUsbDevice;
      if (c->hub) {
        port.childHubName = hubName(*c);
        node.status = kStatusExternalHub;
        node.interfaces.push_back({GUID_DEVINTERFACE_USB_HUB, "\\\\?\\" + port.childHubName});
        scan.snapshot.nodes.push_back(node);
        scan.snapshot.hubs[slot].ports[c->port - 1] = port;
        walk(*c);
        continue;
      }
      scan.snapshot.nodes.push_back(node);
      // The sysfs name stands in for a missing serial number, so the LUN ids of two such drives
      // still differ.
      std::string serial = c->serial.empty() ? c->name : UpperAscii(c->serial);
      for (const ScsiLun& l : c->luns) {
        // SCSI device type 5 is a CD or DVD drive; every other type is listed as a disk.
        bool cdrom = l.type == 5;
        std::string product = std::string(cdrom ? "CDROM" : "DISK") + "&VEN_" + IdText(l.vendor) + "&PROD_" +
                              IdText(l.model) + "&REV_" + IdText(l.rev);
        DevNodeInfo lun;
        lun.instanceId = "USBSTOR\\" + product + "\\" + serial + "&" + std::to_string(l.lun);
        lun.parentId = node.instanceId;
        lun.classGuid = cdrom ? GUID_DEVCLASS_CDROM : GUID_DEVCLASS_DISKDRIVE;
        lun.status = kStatusStorageLun;
        std::string path = "\\\\?\\usbstor#" + Lower(product) + "#" + Lower(serial) + "&" + std::to_string(l.lun) + "#" +
                           GuidText(cdrom ? GUID_DEVINTERFACE_CDROM : GUID_DEVINTERFACE_DISK, true);
        lun.interfaces.push_back({cdrom ? GUID_DEVINTERFACE_CDROM : GUID_DEVINTERFACE_DISK, path});
        scan.snapshot.nodes.push_back(lun);
        SysfsUsbScan::Lun info;
        info.sgNode = l.sg.empty() ? std::string() : devRoot + "/" + l.sg;
        info.blockNode = l.block.empty() ? std::string() : devRoot + "/" + l.block;
        info.cdrom = cdrom;
        // "sdc" gives disk number 2; a name such as "sr0" leaves it at 0.
        if (l.block.size() > 2 && l.block.rfind("sd", 0) == 0) info.deviceNumber = static_cast<ULONG>(l.block[2] - 'a');
        // The key is the normalised path, which begins "\\\\.\\" where the interface path begins
        // "\\\\?\\". OpenDevice has to normalise its argument the same way to find it.
        scan.luns[DeviceRegistry::Normalize(path)] = info;
      }
      scan.snapshot.hubs[slot].ports[c->port - 1] = port;
    }
  };

  for (auto& [n, d] : devs) {
    if (!d.root) continue;
    std::string bus = d.name.substr(3);
    UsbHostControllerInfo hc;
    hc.instanceId = "PCI\\QV_HOST_CONTROLLER\\" + bus;
    hc.interfacePath = "\\\\?\\pci#qv_host_controller#" + bus + "#" + GuidText(GUID_DEVINTERFACE_USB_HOST_CONTROLLER, true);
    hc.rootHubName = hubName(d);
    scan.snapshot.hostControllers.push_back(hc);
    // The controller node gets no parentId, which puts it at the top of the tree, with the root
    // hub below it.
    DevNodeInfo hcNode;
    hcNode.instanceId = hc.instanceId;
    hcNode.classGuid = GUID_DEVCLASS_USB;
    hcNode.status = kStatusRootHub;
    hcNode.interfaces.push_back({GUID_DEVINTERFACE_USB_HOST_CONTROLLER, hc.interfacePath});
    scan.snapshot.nodes.push_back(hcNode);
    // walk makes nodes only for the children of a hub, so the root hub's own node is added here,
    // before theirs.
    DevNodeInfo rootNode;
    rootNode.instanceId = instanceOf(d);
    rootNode.parentId = hc.instanceId;
    rootNode.classGuid = GUID_DEVCLASS_USB;
    rootNode.status = kStatusRootHub;
    rootNode.driverKey = DriverKey(keys[n]);
    rootNode.interfaces.push_back({GUID_DEVINTERFACE_USB_HUB, "\\\\?\\" + hc.rootHubName});
    scan.snapshot.nodes.push_back(rootNode);
    walk(d);
  }
  return scan;
}

SysfsDevices::SysfsDevices(std::string root, std::string devRoot, std::int64_t refreshMs)
    : root_(std::move(root)), devRoot_(std::move(devRoot)), refreshMs_(refreshMs),
      tree_(std::make_shared<UsbDeviceTree>()) {
  // The hook holds a plain this, while the tree is shared and may outlive this object; the
  // destructor therefore clears the hook.
  tree_->SetRefresh([this] { Refresh(); });
}

SysfsDevices::~SysfsDevices() { tree_->SetRefresh(nullptr); }

// The caller has to keep the returned pointer: when the last one goes, the destructor takes the
// refresh hook off the tree.
std::shared_ptr<SysfsDevices> SysfsDevices::Attach(Machine& machine, std::string root) {
  auto devices = std::make_shared<SysfsDevices>(std::move(root));
  AttachDeviceTree(machine, devices->tree_);
  return devices;
}

// The lock is held for the whole scan, so a second caller waits and then usually finds the data
// fresh. The first call always reads, and with refreshMs 0 so does each later one.
void SysfsDevices::Refresh() {
  std::lock_guard lock(mutex_);
  auto now = std::chrono::steady_clock::now();
  if (read_ && now - last_ < std::chrono::milliseconds(refreshMs_)) return;
  SysfsUsbScan scan = ReadSysfsUsb(root_, devRoot_);
  luns_ = scan.luns;
  tree_->Replace(std::move(scan.snapshot));
  read_ = true;
  last_ = now;
}

// The tree is asked first and its error is dropped; err is set only by the LUN lookup or the open
// of the SCSI node. The share mode and flags are ignored.
std::shared_ptr<KernelObject> SysfsDevices::OpenDevice(const std::string& path, DWORD access, DWORD, DWORD,
                                                       DWORD& err) {
  Refresh();
  DWORD treeErr = ERROR_SUCCESS;
  if (auto object = tree_->OpenDevice(path, access, treeErr)) return object;
  SysfsUsbScan::Lun lun;
  {
    // The entry is copied under the lock, since another thread's Refresh may replace the map; the
    // device itself is opened after the lock is released.
    std::lock_guard lock(mutex_);
    auto it = luns_.find(DeviceRegistry::Normalize(path));
    if (it == luns_.end() || it->second.sgNode.empty()) {
      err = ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
    lun = it->second;
  }
  int e = 0;
  std::shared_ptr<qv::ScsiTransport> transport = SgIoTransport::Open(lun.sgNode, e);
  if (!transport) {
    err = ErrnoToWinError(e);
    return nullptr;
  }
  STORAGE_DEVICE_NUMBER number{lun.cdrom ? FILE_DEVICE_CD_ROM : FILE_DEVICE_DISK, lun.deviceNumber, 0};
  return std::make_shared<ScsiDeviceObject>(transport, access, number);
}

}  // namespace platform
