// The files of a host folder stored in a drive's hidden area, the store created afresh: the body
// of both editions' hidden-area step.
#pragma once

#include <functional>
#include <string>

#include "production/device/port_record.h"

// Port 1 to 16 without a code. 1 when the drive has no hidden area or every file was stored; 0 with
// code 100 and secondary 1 (store not created), 2 (a file), 3 (folder listing), 4 (capacity).
// Subfolders are not entered. `message` (may be empty) shows "Error Occurs while finding file!!"
// when the listing ends in an error. Leaves the port's handle closed once the listing was tried.
int StoreHiddenFolder(PORT_TABLE& ports, int port, const std::string& folder,
                      const std::function<void(const char*)>& message);
