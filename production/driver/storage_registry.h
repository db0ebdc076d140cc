// The registry entries of USB storage devices: the storage interface purges of the main dialog's
// "Test Code" button, builders that pre-create the entries of 16 USB mass-storage instances for a
// vendor and product, and deleters of those entries. Paths are below HKEY_LOCAL_MACHINE
// "SYSTEM\CurrentControlSet" unless a caller hands a path (then below HKEY_LOCAL_MACHINE).
#pragma once

#include "platform/win/cstring.h"
#include "platform/win/registry.h"

inline constexpr int kStorageInstanceCount = 16;

// Delete the disk interface keys "##?#USBSTOR#Disk..." and the volume interface keys
// "##?#STORAGE#RemovableMedia#...". 1 done, 0 the key could not be opened or a deletion failed.
int PurgeDiskInterfaceKeys();
int PurgeVolumeInterfaceKeys();

bool CreateUsbInstanceKeys(LPCSTR vendorId, LPCSTR productId, LPCSTR location);
bool CreateUsbStorageDiskKeys(LPCSTR vendor, LPCSTR product, LPCSTR revision);
bool CreateUsbStorageClassKeys();
bool CreateDiskClassKeys();
bool CreateUsbInterfaceKeys(LPCSTR vendorId, LPCSTR productId);
bool WriteUsbStorageInstanceValues(HKEY key, int instance, LPCSTR location);
bool WriteDiskInstanceValues(HKEY key, int instance);
bool WriteUsbDeviceParameters(LPCSTR instanceKeyPath, LPCSTR vendorId, LPCSTR productId, LPCSTR instanceName);

bool DeleteMatchingClassKeys(LPCSTR classGuid, LPCSTR driverDesc, LPCSTR infSection, LPCSTR matchingDeviceId,
                             bool checkDescription);
bool DeleteUsbStorageClassKeys();
bool DeleteDiskClassKeys();
bool DeleteStorageClassKeys();

int DeleteRemovableMediaKeys(const CString& keyPath);
int DeleteAllSubkeys(const CString& keyPath);
int DeleteAllSubkeys(LPCSTR keyPath);
int DeleteNonInstanceSubkeys(const CString& keyPath);
int DeleteNonInstanceSubkeys(LPCSTR keyPath);
int DeleteForeignDeviceKeys(const CString& keyPath);
