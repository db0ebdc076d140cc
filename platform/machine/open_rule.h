// How CreateFile's disposition treats the file an open finds, or does not find: the one rule that
// the FAT volumes and the host folders share, so that both answer the same opens the same way.
#pragma once

#include <optional>

#include "platform/machine/file_system.h"

namespace platform {

struct OpenPlan {
  DWORD error = 0;                 // nonzero: the open fails with this error
  bool create = false;             // there is no file: make one with the given attributes
  bool truncate = false;           // the file exists: cut it to zero length
  bool replaceAttributes = false;  // CREATE_ALWAYS over a file: it takes the given attributes
};

// CREATE_NEW 1 .. TRUNCATE_EXISTING 5.
inline bool ValidDisposition(DWORD disposition) { return disposition >= 1 && disposition <= 5; }

// existing: the attributes (kAttr...) of the file at the path, nullopt when there is none.
OpenPlan PlanOpen(DWORD disposition, bool write, DWORD attributes, std::optional<DWORD> existing);

}  // namespace platform
