/*
 * Holds one device tree per machine and answers node, interface and USB hub queries from it.
 * Replace takes in a whole snapshot under mutex_: nodes go into nodes_ under lasting numbers,
 * while hubs and host controllers are read straight from the stored snapshot_. Queries that call
 * RefreshNow first give the device layer a chance to push a newer snapshot. OpenDevice turns a hub
 * or host-controller path into an object that keeps a weak tree pointer and a name, and looks its
 * subject up again on each Ioctl. The global map holds weak pointers too, so someone else must
 * keep a tree alive.
 */
#include "platform/dev/usb_device_tree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace platform {

// The text has 32 digits, 4 dashes and 2 braces, so its 38 characters and the terminator fit in 40
// bytes. The first two bytes of Data4 form the fourth group, the other six the last.
std::string GuidText(const GUID& g, bool lowerCase) {
  char text[40];
  std::snprintf(text, sizeof text, lowerCase ? "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}"
                                             : "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                g.Data4[6], g.Data4[7]);
  return text;
}

std::u16string Utf16OfAscii(const std::string& text) {
  std::u16string out;
  // The unsigned loop variable keeps bytes from 0x80 up from being sign-extended: 0xE9 becomes
  // 0x00E9, not 0xFFE9. Each byte gives one unit; UTF-8 is not decoded.
  for (unsigned char c : text) out.push_back(static_cast<char16_t>(c));
  return out;
}

// Changes only a to z, whatever the locale. The result is the key of numbers_, so another folding
// here would change which instance ids count as the same node.
std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

namespace {

// Takes off one leading "\\.\" or "\\?\": "\\?\HUB0" gives "HUB0", the bare prefix gives an empty
// string, and other paths come back unchanged.
std::string StripDevicePrefix(const std::string& path) {
  if (path.size() >= 4 && path[0] == '\\' && path[1] == '\\' && (path[2] == '.' || path[2] == '?') && path[3] == '\\')
    return path.substr(4);
  return path;
}

bool SameText(const std::string& a, const std::string& b) { return UpperAscii(a) == UpperAscii(b); }

// Set while this thread runs a refresh callback, so that a query made by the callback does not
// start another refresh without end. One flag serves every tree used on the thread.
thread_local bool tInRefresh = false;

// Copies a UTF-16 name into a variable-length answer whose name starts at nameOffset: the whole
// name when it fits, else only the needed length (the caller asks again with that size).
BOOL AnswerName(const std::u16string& name, DWORD nameOffset, DWORD lengthOffset, void* out, DWORD outSize,
                DWORD* returned) {
  // Room for one name unit, rounded up to a multiple of 4: offset 4 gives 6, then 8; offset 8
  // gives 10, then 12. These are the sizes of the name structures that callers pass in the probing
  // call.
  DWORD fixed = nameOffset + 2;
  fixed = (fixed + 3) & ~3u;
  if (!out || outSize < fixed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* bytes = static_cast<BYTE*>(out);
  // Counts the header, the name and its two-byte terminator: a 10-character name at offset 4 gives
  // 4 + 22 = 26.
  ULONG actual = nameOffset + static_cast<ULONG>((name.size() + 1) * 2);
  std::memcpy(bytes + lengthOffset, &actual, 4);
  if (outSize >= actual) {
    std::memcpy(bytes + nameOffset, name.data(), name.size() * 2);
    std::memset(bytes + nameOffset + name.size() * 2, 0, 2);
    if (returned) *returned = actual;
  } else {
    // A short buffer still succeeds, with an empty name: for that 26-byte answer and an 8-byte
    // buffer, the length field says 26 and *returned says 8.
    std::memset(bytes + nameOffset, 0, 2);
    if (returned) *returned = fixed;
  }
  return TRUE;
}

// Each Ioctl fetches the hub by name again, so an open handle sees port changes, fails with
// ERROR_DEVICE_NOT_CONNECTED while the hub is gone, and works again if a hub of that name returns.
class UsbHubObject : public KernelObject {
 public:
  UsbHubObject(std::weak_ptr<UsbDeviceTree> tree, std::string name) : tree_(std::move(tree)), name_(std::move(name)) {}
  const char* TypeName() const override { return "usb-hub"; }

  BOOL Ioctl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned, OVERLAPPED*) override {
    if (returned) *returned = 0;
    auto tree = tree_.lock();
    // This is a copy, so the port pointers taken from it stay valid to the end of the call,
    // whatever Replace does meanwhile.
    std::optional<UsbHubInfo> hub = tree ? tree->Hub(name_) : std::nullopt;
    if (!hub) {
      SetLastError(ERROR_DEVICE_NOT_CONNECTED);
      return FALSE;
    }
    switch (code) {
      case IOCTL_USB_GET_NODE_INFORMATION: {
        if (!out || outSize < sizeof(USB_NODE_INFORMATION)) {
          SetLastError(ERROR_INSUFFICIENT_BUFFER);
          return FALSE;
        }
        USB_NODE_INFORMATION info{};
        info.NodeType = UsbHub;
        auto& d = info.u.HubInformation.HubDescriptor;
        d.bDescriptorLength = 9;
        d.bDescriptorType = USB_HUB_DESCRIPTOR_TYPE;
        d.bNumberOfPorts = static_cast<UCHAR>(hub->ports.size());
        d.bPowerOnToPowerGood = 50;
        std::memcpy(out, &info, sizeof info);
        if (returned) *returned = sizeof info;
        return TRUE;
      }
      case IOCTL_USB_GET_NODE_CONNECTION_INFORMATION: {
        constexpr DWORD kFixed = offsetof(USB_NODE_CONNECTION_INFORMATION, PipeList);
        // PortOf has set the last error when it returns null, and a port in hand proves that in
        // holds the 4 bytes copied below.
        const UsbPortInfo* port = PortOf(*hub, in, inSize);
        if (!port) return FALSE;
        if (!out || outSize < kFixed) {
          SetLastError(ERROR_INSUFFICIENT_BUFFER);
          return FALSE;
        }
        USB_NODE_CONNECTION_INFORMATION info{};
        std::memcpy(&info.ConnectionIndex, in, 4);
        // An empty port is an answer, not a failure: the descriptor and address stay zero and only
        // the status tells the caller that nothing is there.
        if (port->connected) {
          info.DeviceDescriptor = port->descriptor;
          info.CurrentConfigurationValue = 1;
          info.DeviceIsHub = port->isHub ? 1 : 0;
          info.DeviceAddress = port->address;
          info.ConnectionStatus = DeviceConnected;
        } else {
          info.ConnectionStatus = NoDeviceConnected;
        }
        // Only the 35 bytes before PipeList go out. NumberOfOpenPipes stays 0, so the caller is
        // promised no pipe entries.
        std::memcpy(out, &info, kFixed);
        if (returned) *returned = kFixed;
        return TRUE;
      }
      case IOCTL_USB_GET_NODE_CONNECTION_NAME: {
        const UsbPortInfo* port = PortOf(*hub, in, inSize);
        if (!port) return FALSE;
        // A port without a hub behind it succeeds with an empty name, whose reported length is 8 +
        // 2 = 10.
        std::u16string name = port->connected && port->isHub ? Utf16OfAscii(port->childHubName) : u"";
        ULONG index;
        std::memcpy(&index, in, 4);
        if (!AnswerName(name, 8, 4, out, outSize, returned)) return FALSE;
        // AnswerName writes from byte 4 on, so the port number at byte 0 is filled in here, once
        // the buffer is known to be large enough.
        std::memcpy(out, &index, 4);
        return TRUE;
      }
      case IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME: {
        const UsbPortInfo* port = PortOf(*hub, in, inSize);
        if (!port) return FALSE;
        // Unlike the hub name above, a missing driver key is an error and not an empty answer.
        if (!port->connected || port->driverKey.empty()) {
          SetLastError(ERROR_DEVICE_NOT_CONNECTED);
          return FALSE;
        }
        ULONG index;
        std::memcpy(&index, in, 4);
        if (!AnswerName(Utf16OfAscii(port->driverKey), 8, 4, out, outSize, returned)) return FALSE;
        std::memcpy(out, &index, 4);
        return TRUE;
      }
      case IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION:
        return Descriptor(*hub, in, inSize, out, outSize, returned);
      default:
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
  }

 private:
  // The returned pointer leads into hub.ports, so it must not outlive the caller's hub.
  static const UsbPortInfo* PortOf(const UsbHubInfo& hub, const void* in, DWORD inSize) {
    if (!in || inSize < 4) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    ULONG index;
    std::memcpy(&index, in, 4);
    // Port numbers start at 1: with 4 ports, 1 gives ports[0], 4 gives ports[3], and 0 and 5 are
    // refused.
    if (index < 1 || index > hub.ports.size()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    return &hub.ports[index - 1];
  }

  static BOOL Descriptor(const UsbHubInfo& hub, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
    constexpr DWORD kHeader = offsetof(USB_DESCRIPTOR_REQUEST, Data);
    const UsbPortInfo* port = PortOf(hub, in, inSize);
    if (!port) return FALSE;
    // Both buffers must hold the 12 bytes before Data, because the answer repeats the request
    // header ahead of the descriptor.
    if (inSize < kHeader || !out || outSize < kHeader) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    if (!port->connected) {
      SetLastError(ERROR_DEVICE_NOT_CONNECTED);
      return FALSE;
    }
    USB_DESCRIPTOR_REQUEST request;
    // Taking a local copy first lets in and out be the same buffer. Only the header is filled, so
    // nothing past kHeader may be copied out of it.
    std::memcpy(&request, in, kHeader);
    // The high byte of wValue is the descriptor type and the low byte its index: 0x0302 asks for
    // string 2.
    BYTE type = static_cast<BYTE>(request.SetupPacket.wValue >> 8);
    BYTE index = static_cast<BYTE>(request.SetupPacket.wValue & 0xFF);
    std::vector<BYTE> desc;
    if (type == USB_DEVICE_DESCRIPTOR_TYPE) {
      desc.resize(sizeof(USB_DEVICE_DESCRIPTOR));
      std::memcpy(desc.data(), &port->descriptor, desc.size());
    } else if (type == USB_STRING_DESCRIPTOR_TYPE && index == 0) {
      // String index 0 lists languages instead of text; the one entry is 0x0409, low byte first.
      desc = {4, USB_STRING_DESCRIPTOR_TYPE, 0x09, 0x04};
    } else if (type == USB_STRING_DESCRIPTOR_TYPE && port->strings.count(index)) {
      const std::u16string& s = port->strings.at(index);
      // The length counts itself, the type byte and two bytes per UTF-16 unit: 5 units give 12.
      desc.push_back(static_cast<BYTE>(2 + s.size() * 2));
      desc.push_back(USB_STRING_DESCRIPTOR_TYPE);
      for (char16_t c : s) {
        desc.push_back(static_cast<BYTE>(c & 0xFF));
        desc.push_back(static_cast<BYTE>(c >> 8));
      }
    } else {
      SetLastError(ERROR_GEN_FAILURE);  // the device stalls the request
      return FALSE;
    }
    // The smallest of descriptor size, requested length and room wins. The 18-byte device
    // descriptor with wLength 8 and a 331-byte buffer gives min(18, 8, 319) = 8, reported as 20
    // with the header. The size check above keeps the subtraction from wrapping.
    DWORD n = std::min<DWORD>({static_cast<DWORD>(desc.size()), request.SetupPacket.wLength, outSize - kHeader});
    std::memcpy(out, &request, kHeader);
    std::memcpy(static_cast<BYTE*>(out) + kHeader, desc.data(), n);
    if (returned) *returned = kHeader + n;
    return TRUE;
  }

  std::weak_ptr<UsbDeviceTree> tree_;
  std::string name_;
};

class UsbHostControllerObject : public KernelObject {
 public:
  UsbHostControllerObject(std::weak_ptr<UsbDeviceTree> tree, std::string path)
      : tree_(std::move(tree)), path_(std::move(path)) {}
  const char* TypeName() const override { return "usb-host-controller"; }

  BOOL Ioctl(DWORD code, void*, DWORD, void* out, DWORD outSize, DWORD* returned, OVERLAPPED*) override {
    if (returned) *returned = 0;
    auto tree = tree_.lock();
    auto hc = tree ? tree->HostController(path_) : std::nullopt;
    if (!hc) {
      SetLastError(ERROR_DEVICE_NOT_CONNECTED);
      return FALSE;
    }
    if (code != IOCTL_USB_GET_ROOT_HUB_NAME) {
      SetLastError(ERROR_INVALID_FUNCTION);
      return FALSE;
    }
    // This structure has no port number, so the length sits at 0 and the name at 4.
    return AnswerName(Utf16OfAscii(hc->rootHubName), 4, 0, out, outSize, returned);
  }

 private:
  std::weak_ptr<UsbDeviceTree> tree_;
  std::string path_;
};

}  // namespace

// The root is made here and Replace clears only its children. Its entry in numbers_ lets Locate
// find it and lets a snapshot name it as a parent.
UsbDeviceTree::UsbDeviceTree() {
  NodeState root;
  root.info.instanceId = kRootInstanceId;
  root.info.status = kDnDriverLoaded | kDnStarted | 0x1;
  root.present = true;
  nodes_[kRootDevInst] = root;
  numbers_[UpperAscii(kRootInstanceId)] = kRootDevInst;
}

// A RefreshNow that has already copied the old callback may still run it after this returns.
void UsbDeviceTree::SetRefresh(std::function<void()> refresh) {
  std::lock_guard lock(refreshMutex_);
  refresh_ = std::move(refresh);
}

// An empty function removes the installer; CallClassInstaller then answers ERROR_NOT_SUPPORTED.
void UsbDeviceTree::SetClassInstaller(std::function<bool(const ClassInstallRequest&, DWORD&)> installer) {
  std::lock_guard lock(mutex_);
  installer_ = std::move(installer);
}

void UsbDeviceTree::SetSetupFaults(DWORD openError, DWORD enumError) {
  std::lock_guard lock(mutex_);
  setupOpenError_ = openError;
  setupEnumError_ = enumError;
}

DWORD UsbDeviceTree::setupOpenError() {
  std::lock_guard lock(mutex_);
  return setupOpenError_;
}

DWORD UsbDeviceTree::setupEnumError() {
  std::lock_guard lock(mutex_);
  return setupEnumError_;
}

// The callback is copied under refreshMutex_ and run after its release, so it may itself call
// SetRefresh or Replace. Nothing here stops two threads from running it at the same time.
void UsbDeviceTree::RefreshNow() {
  if (tInRefresh) return;
  std::function<void()> refresh;
  {
    std::lock_guard lock(refreshMutex_);
    refresh = refresh_;
  }
  if (!refresh) return;
  tInRefresh = true;
  refresh();
  tInRefresh = false;
}

// The caller must hold mutex_. Numbers are not reused: the first new id gets 2, and a device that
// comes back under the same id, in any letter case, gets its old number.
DEVINST UsbDeviceTree::NumberFor(const std::string& instanceId) {
  std::string key = UpperAscii(instanceId);
  auto it = numbers_.find(key);
  if (it != numbers_.end()) return it->second;
  DEVINST n = next_++;
  numbers_[key] = n;
  return n;
}

// Marks every node but the root absent, then revives those listed, so an unlisted node keeps its
// last info as a phantom. It does not refresh, which lets the refresh callback call it.
void UsbDeviceTree::Replace(DeviceTreeSnapshot snapshot) {
  std::lock_guard lock(mutex_);
  for (auto& [n, node] : nodes_) {
    if (n == kRootDevInst) continue;
    node.present = false;
    node.children.clear();
  }
  nodes_[kRootDevInst].children.clear();
  for (const auto& desc : snapshot.nodes) {
    DEVINST n = NumberFor(desc.instanceId);
    if (nodes_.count(n) && nodes_[n].present) continue;  // the same id twice: the first one stands
    DEVINST parent = kRootDevInst;
    if (!desc.parentId.empty()) {
      auto it = numbers_.find(UpperAscii(desc.parentId));
      // The parent must have been placed by an earlier entry; a phantom left from an older
      // snapshot does not count. Otherwise the node is left out, and entries that name it as
      // parent fail the same test.
      if (it == numbers_.end() || !nodes_.count(it->second) || !nodes_[it->second].present) continue;
      parent = it->second;
    }
    NodeState& node = nodes_[n];
    node.info = desc;
    node.present = true;
    node.parent = parent;
    node.children.clear();
    nodes_[parent].children.push_back(n);
  }
  // Moved only now, because desc in the loop refers into snapshot.
  snapshot_ = std::move(snapshot);
}

DeviceTreeSnapshot UsbDeviceTree::Snapshot() {
  RefreshNow();
  std::lock_guard lock(mutex_);
  return snapshot_;
}

DEVINST UsbDeviceTree::Root() {
  RefreshNow();
  return kRootDevInst;
}

std::optional<DEVINST> UsbDeviceTree::Locate(const std::string& instanceId) {
  RefreshNow();
  std::lock_guard lock(mutex_);
  auto it = numbers_.find(UpperAscii(instanceId));
  // A number outlives its node's presence, so finding the id is not enough.
  if (it == numbers_.end() || !nodes_[it->second].present) return std::nullopt;
  return it->second;
}

std::optional<DEVINST> UsbDeviceTree::Child(DEVINST n) {
  RefreshNow();
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(n);
  if (it == nodes_.end() || !it->second.present || it->second.children.empty()) return std::nullopt;
  // Children keep snapshot order, so Child followed by repeated Sibling calls visits them in that
  // order as long as no refresh changes the tree in between.
  return it->second.children.front();
}

std::optional<DEVINST> UsbDeviceTree::Sibling(DEVINST n) {
  RefreshNow();
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(n);
  // The root's parent is 0, which is no node; without this test the lookup below would add an
  // empty entry under 0.
  if (it == nodes_.end() || !it->second.present || n == kRootDevInst) return std::nullopt;
  const auto& siblings = nodes_[it->second.parent].children;
  auto pos = std::find(siblings.begin(), siblings.end(), n);
  if (pos == siblings.end() || pos + 1 == siblings.end()) return std::nullopt;
  return *(pos + 1);
}

std::optional<DEVINST> UsbDeviceTree::Parent(DEVINST n) {
  RefreshNow();
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(n);
  if (it == nodes_.end() || !it->second.present || n == kRootDevInst) return std::nullopt;
  return it->second.parent;
}

// Does not refresh: it answers from the state the last Replace left.
bool UsbDeviceTree::IsPresent(DEVINST n) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(n);
  return it != nodes_.end() && it->second.present;
}

// Also without a refresh. For a phantom it gives the info from the last snapshot that listed it.
std::optional<DevNodeInfo> UsbDeviceTree::Node(DEVINST n) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(n);
  if (it == nodes_.end()) return std::nullopt;
  return it->second.info;
}

std::vector<InterfaceRecord> UsbDeviceTree::Interfaces(const GUID& cls, const std::string& instanceFilter,
                                                       bool presentOnly) {
  RefreshNow();
  std::lock_guard lock(mutex_);
  std::vector<InterfaceRecord> out;
  // Present nodes in tree order first, then the phantoms in number order.
  std::vector<DEVINST> order;
  // The recursion ends because Replace hangs each node under a parent that was already present, so
  // no loop can form.
  std::function<void(DEVINST)> walk = [&](DEVINST n) {
    order.push_back(n);
    for (DEVINST c : nodes_[n].children) walk(c);
  };
  walk(kRootDevInst);
  if (!presentOnly)
    for (auto& [n, node] : nodes_)
      if (!node.present) order.push_back(n);
  for (DEVINST n : order) {
    const NodeState& node = nodes_[n];
    if (!instanceFilter.empty() && !SameText(node.info.instanceId, instanceFilter)) continue;
    for (const auto& itf : node.info.interfaces)
      if (itf.classGuid == cls) out.push_back({n, node.info.instanceId, itf.classGuid, itf.path, node.present});
  }
  return out;
}

std::vector<InterfaceRecord> UsbDeviceTree::Devices(const GUID* setupClass, const std::string& enumerator,
                                                    bool presentOnly) {
  RefreshNow();
  std::lock_guard lock(mutex_);
  std::vector<InterfaceRecord> out;
  // The backslash makes "USB" match "USB\..." but not "USBSTOR\...".
  std::string prefix = UpperAscii(enumerator) + "\\";
  // The records come in number order, not in the tree order that Interfaces uses.
  for (auto& [n, node] : nodes_) {
    if (n == kRootDevInst || (presentOnly && !node.present)) continue;
    if (setupClass && !(node.info.classGuid == *setupClass)) continue;
    if (!enumerator.empty() && UpperAscii(node.info.instanceId).rfind(prefix, 0) != 0) continue;
    out.push_back({n, node.info.instanceId, node.info.classGuid, std::string(), node.present});
  }
  return out;
}

bool UsbDeviceTree::CallClassInstaller(const ClassInstallRequest& request, DWORD& err) {
  // Copied out so that the installer runs without mutex_ and other threads can go on querying
  // meanwhile.
  std::function<bool(const ClassInstallRequest&, DWORD&)> installer;
  {
    std::lock_guard lock(mutex_);
    installer = installer_;
  }
  if (!installer) {
    err = ERROR_NOT_SUPPORTED;
    return false;
  }
  return installer(request, err);
}

std::optional<UsbHubInfo> UsbDeviceTree::Hub(const std::string& name) {
  RefreshNow();
  std::string wanted = StripDevicePrefix(name);
  std::lock_guard lock(mutex_);
  for (const auto& hub : snapshot_.hubs)
    if (SameText(hub.name, wanted)) return hub;
  return std::nullopt;
}

std::optional<UsbHostControllerInfo> UsbDeviceTree::HostController(const std::string& path) {
  RefreshNow();
  std::string wanted = StripDevicePrefix(path);
  std::lock_guard lock(mutex_);
  // Interface paths are stored with their prefix, so both sides are stripped; "\\.\" and "\\?\"
  // forms of one path therefore match.
  for (const auto& hc : snapshot_.hostControllers)
    if (SameText(StripDevicePrefix(hc.interfacePath), wanted)) return hc;
  return std::nullopt;
}

std::shared_ptr<KernelObject> UsbDeviceTree::OpenDevice(const std::string& path, DWORD, DWORD& err) {
  // Hub and host-controller objects hold the tree weakly: the tree may be dropped with its machine.
  std::shared_ptr<UsbDeviceTree> self = self_.lock();
  if (Hub(path)) return std::make_shared<UsbHubObject>(self, StripDevicePrefix(path));
  if (HostController(path)) return std::make_shared<UsbHostControllerObject>(self, path);
  err = ERROR_FILE_NOT_FOUND;
  return nullptr;
}

// ---- per-machine trees ----

namespace {
std::mutex gTreesMutex;
// Built on first use, so it is ready even for a call made during static initialisation.
std::map<const Machine*, std::weak_ptr<UsbDeviceTree>>& Trees() {
  static std::map<const Machine*, std::weak_ptr<UsbDeviceTree>> trees;
  return trees;
}
}  // namespace

// Stores only a weak pointer, so the caller must keep the tree. A null tree detaches the present
// one, and DeviceTreeOf then makes an empty one.
void AttachDeviceTree(Machine& machine, std::shared_ptr<UsbDeviceTree> tree) {
  std::lock_guard lock(gTreesMutex);
  if (tree) tree->self_ = tree;
  Trees()[&machine] = tree;
}

std::shared_ptr<UsbDeviceTree> DeviceTreeOf(Machine& machine) {
  std::lock_guard lock(gTreesMutex);
  auto it = Trees().find(&machine);
  std::shared_ptr<UsbDeviceTree> tree = it == Trees().end() ? nullptr : it->second.lock();
  // Reached when nothing was attached or the tree has died. The new tree lives only as long as
  // callers hold it, and its numbers start afresh. Creating it under the lock gives concurrent
  // callers the same one.
  if (!tree) {
    tree = std::make_shared<UsbDeviceTree>();
    tree->self_ = tree;
    Trees()[&machine] = tree;
  }
  return tree;
}

std::shared_ptr<UsbDeviceTree> CurrentDeviceTree() { return DeviceTreeOf(Machine::Current()); }

}  // namespace platform
