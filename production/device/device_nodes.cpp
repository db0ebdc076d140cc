/*
 * Answers questions about Windows device nodes through the Configuration Manager: what status a
 * node has, whether the LUN nodes beside a first one are usable, and which node carries a driver
 * key. The sibling check chains the other helpers: status, then instance id, then interface class,
 * then a present interface path. Nothing is kept between calls.
 */
#include "production/device/device_nodes.h"

#include <cstdio>
#include <cstring>

#include "production/device/interface_paths.h"

bool DevNodeStatusIs(DEVINST node, ULONG a, ULONG b) {
  ULONG status = 0, problem = 0;
  if (CM_Get_DevNode_Status(&status, &problem, node, 0) != CR_SUCCESS) return false;
  return status == a || status == b;
}

bool FurtherLunsStable(DEVINST first, int& luns) {
  DEVINST node = first;
  for (;;) {
    DEVINST sibling = 0;
    const CONFIGRET r = CM_Get_Sibling(&sibling, node, 0);
    // Running out of siblings is the one good end; another error makes stable false below, and
    // luns keeps what was counted so far.
    if (r == CR_NO_SUCH_DEVNODE) return true;
    char siblingId[101] = {};
    const GUID* siblingClass = nullptr;
    const bool stable = r == CR_SUCCESS && DevNodeStatusIs(sibling, kLunStatusA, kLunStatusB) &&
                        CM_Get_Device_ID(sibling, siblingId, 100, 0) == CR_SUCCESS &&
                        (siblingClass = LunInterfaceClass(siblingId)) != nullptr &&
                        LastInterfacePath(*siblingClass, siblingId, nullptr) > 0;
    if (!stable) return false;
    ++luns;
    node = sibling;
  }
}

const GUID* LunInterfaceClass(const char* id) {
  // The class name follows the eight characters of "USBSTOR\"; a shorter id would put id + 8 past
  // its terminator.
  if (std::strlen(id) < 8) return nullptr;
  if (std::strncmp(id + 8, "DISK", 4) == 0) return &GUID_DEVINTERFACE_DISK;
  if (std::strncmp(id + 8, "CDROM", 5) == 0) return &GUID_DEVINTERFACE_CDROM;
  return nullptr;
}

int LastInterfacePath(const GUID& cls, const char* instanceId, char* path) {
  return ForEachInterfacePath(cls, instanceId, [path](const char* devicePath) {
    if (path) std::snprintf(path, 200, "%s", devicePath);
  });
}

bool FindNodeByDriverKey(const char* key, DEVINST& found) {
  DEVINST root = 0;
  if (CM_Locate_DevNode(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) return false;
  DEVINST node = root;
  for (;;) {
    char value[101] = {};
    // Set anew for each node, because the call overwrites it with the size of the value.
    ULONG length = 100;
    if (CM_Get_DevNode_Registry_Property(node, CM_DRP_DRIVER, nullptr, value, &length, 0) == CR_SUCCESS &&
        std::strcmp(value, key) == 0) {
      found = node;
      return true;
    }
    DEVINST next = 0;
    if (CM_Get_Child(&next, node, 0) == CR_SUCCESS) {
      node = next;
      continue;
    }
    for (;;) {
      // Tested before the sideways step, so the climb ends at the root instead of leaving its
      // tree.
      if (node == root) return false;
      if (CM_Get_Sibling(&next, node, 0) == CR_SUCCESS) {
        node = next;
        break;
      }
      if (CM_Get_Parent(&next, node, 0) != CR_SUCCESS) return false;
      node = next;
    }
  }
}
