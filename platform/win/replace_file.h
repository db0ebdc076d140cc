// Putting new contents in the place of a file, over the platform's path mapping: the contents go to
// a temporary beside the target, which is then moved over it in one step, so that a reader or a
// crash sees the old file or the new one and never a part. Every program replaces files this way.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/win/files.h"

namespace platform {

// What the callers of a replacement choose.
struct Replacement {
  std::string temp;                             // the temporary beside the target; empty: target + ".tmp"
  DWORD moveFlags = MOVEFILE_REPLACE_EXISTING;  // for the MoveFileEx that puts it in place
  bool flush = true;                            // ReplaceFileContents flushes the temporary first
  std::size_t piece = 0;                        // ReplaceFileContents writes this many bytes a call; 0: all
  // Called after each piece written and just before and after the move: where a crash test stops.
  std::function<void()> writePoint;
  // The move puts the temporary in place whatever handles are open on the target, as the profile
  // calls do (the caller has checked that writing it is allowed); moveFlags do not apply then.
  bool overOpenHandles = false;
  // A target in a host folder goes by the host's own replace, which also syncs the folder so that
  // the move survives a power cut (temp and moveFlags do not apply there).
  bool hostSync = false;
};

// fill(temp) writes the temporary (a copy, an edit, new bytes); true from it moves the temporary
// over path. On any failure the temporary is removed, path keeps what it held and the thread's last
// error says why.
BOOL ReplaceFileThrough(const std::string& path, const std::function<bool(const std::string& temp)>& fill,
                        const Replacement& how = {});

// Replaces path's whole contents with bytes.
BOOL ReplaceFileContents(const std::string& path, std::string_view bytes, const Replacement& how = {});

}  // namespace platform
