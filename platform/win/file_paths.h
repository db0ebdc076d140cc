// Helpers of the path mapping shared by the file, find and profile calls.
#pragma once

#include <string>
#include <string_view>

#include "platform/win/files.h"

namespace platform {

// ResolvePath, optionally accepting '*' and '?' in the last component (find patterns).
// On Kind::Invalid the thread's last error holds the reason.
ResolvedPath ResolvePathEx(const std::string& path, bool allowWildcards);

// The file system of a drive letter; C: falls back to the host's root when the machine has none.
std::shared_ptr<FileSystem> DriveFileSystem(char letter);

// "X:\a\b" form of a resolved file path ("X:\" for a root).
std::string WindowsPathOf(const ResolvedPath& p);

// Puts the file `from` in the place of `to` in one step where the volume allows it, whatever
// handles are open on `to` (the caller has checked that writing it is allowed).
bool ReplaceByRename(const std::string& from, const std::string& to, DWORD& err);

// Case-insensitive comparison under ASCII folding, as the platform compares names.
bool EqualNoCaseAscii(std::string_view a, std::string_view b);
std::string LowerAscii(std::string_view s);

// Windows' wildcard rules for find patterns ('*', '?', "*.*" also matching names without a dot,
// "*." matching names without an extension), without regard to case.
bool MatchFilePattern(std::string_view pattern, std::string_view name);

}  // namespace platform
