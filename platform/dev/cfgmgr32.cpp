/*
 * Answers configuration manager calls from the machine's current device tree, which each call
 * fetches afresh. The three walking calls share Step, while the others look a node up and copy out
 * one of its facts. Results go through the caller's pointers and the return value is a CR_ code.
 */
#include "platform/dev/cfgmgr32.h"

#include <cstring>

using namespace platform;

namespace {

// The member pointer picks the direction of the walk. On failure *out keeps its old value.
CONFIGRET Step(PDEVINST out, DEVINST from, std::optional<DEVINST> (UsbDeviceTree::*step)(DEVINST)) {
  if (!out) return CR_INVALID_POINTER;
  auto tree = CurrentDeviceTree();
  // The root is let through without being present, so a walk can start from it.
  if (!tree->IsPresent(from) && from != kRootDevInst) return CR_INVALID_DEVNODE;
  auto next = ((*tree).*step)(from);
  // This is also how a walk over children or siblings learns that it has reached the end.
  if (!next) return CR_NO_SUCH_DEVNODE;
  *out = *next;
  return CR_SUCCESS;
}

}  // namespace

CONFIGRET CM_Locate_DevNode(PDEVINST devInst, DEVINSTID_A deviceId, ULONG flags) {
  if (!devInst) return CR_INVALID_POINTER;
  if (flags & ~CM_LOCATE_DEVNODE_PHANTOM) return CR_INVALID_FLAG;
  auto tree = CurrentDeviceTree();
  if (!deviceId || !*deviceId) {
    *devInst = tree->Root();
    return CR_SUCCESS;
  }
  auto n = tree->Locate(deviceId);
  if (!n) return CR_NO_SUCH_DEVNODE;
  *devInst = *n;
  return CR_SUCCESS;
}

CONFIGRET CM_Get_Child(PDEVINST child, DEVINST devInst, ULONG) { return Step(child, devInst, &UsbDeviceTree::Child); }

CONFIGRET CM_Get_Sibling(PDEVINST sibling, DEVINST devInst, ULONG) {
  return Step(sibling, devInst, &UsbDeviceTree::Sibling);
}

CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST devInst, ULONG) {
  return Step(parent, devInst, &UsbDeviceTree::Parent);
}

CONFIGRET CM_Get_DevNode_Status(PULONG status, PULONG problem, DEVINST devInst, ULONG) {
  if (!status || !problem) return CR_INVALID_POINTER;
  auto tree = CurrentDeviceTree();
  auto node = tree->Node(devInst);
  // A node the tree knows but that is not present gets the same answer as an unknown one.
  if (!node || !tree->IsPresent(devInst)) return CR_NO_SUCH_DEVINST;
  if (!node->statusReadable) return CR_FAILURE;
  *status = node->status;
  *problem = node->problem;
  return CR_SUCCESS;
}

CONFIGRET CM_Get_Device_ID(DEVINST devInst, LPSTR buffer, ULONG length, ULONG) {
  if (!buffer || length == 0) return CR_INVALID_POINTER;
  auto tree = CurrentDeviceTree();
  auto node = tree->Node(devInst);
  // Presence is not asked for here, so a known node that is absent still gives its id.
  if (!node) return CR_INVALID_DEVNODE;
  if (!node->idReadable) return CR_FAILURE;
  const std::string& id = node->instanceId;
  // The terminator counts: an id of 20 characters needs a length of 21.
  if (id.size() + 1 > length) {
    std::memcpy(buffer, id.data(), length);
    return CR_BUFFER_SMALL;
  }
  std::memcpy(buffer, id.c_str(), id.size() + 1);
  return CR_SUCCESS;
}

CONFIGRET CM_Get_DevNode_Registry_Property(DEVINST devInst, ULONG property, PULONG regType, PVOID buffer,
                                           PULONG length, ULONG) {
  if (!length) return CR_INVALID_POINTER;
  auto tree = CurrentDeviceTree();
  auto node = tree->Node(devInst);
  if (!node || !tree->IsPresent(devInst)) return CR_NO_SUCH_DEVINST;
  std::string value;
  switch (property) {
    case CM_DRP_DRIVER:
      value = node->driverKey;
      break;
    case CM_DRP_CLASSGUID:
      // An all-zero class GUID means the node has none, and the empty text turns into
      // CR_NO_SUCH_VALUE below.
      value = node->classGuid == GUID{} ? std::string() : GuidText(node->classGuid, true);
      break;
    default:
      return CR_NO_SUCH_VALUE;
  }
  if (value.empty()) return CR_NO_SUCH_VALUE;
  ULONG need = static_cast<ULONG>(value.size() + 1);
  // Set before the size check, so a call that only asks for the size learns the type too.
  if (regType) *regType = REG_SZ;
  // A null buffer is a size query: a value of 10 characters sets *length to 11 and returns
  // CR_BUFFER_SMALL.
  if (!buffer || *length < need) {
    *length = need;
    return CR_BUFFER_SMALL;
  }
  std::memcpy(buffer, value.c_str(), need);
  *length = need;
  return CR_SUCCESS;
}
