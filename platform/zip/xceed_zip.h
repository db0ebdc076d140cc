// The entries of XceedZip.dll as the library exports them: `XceedZipInitDLL` and the table
// `g_xzFunctions`, indexed by entry number. Every entry but 3 takes the instance first.
#pragma once

#include <cstdint>

namespace xceedzip {

using Instance = void*;
// Called synchronously from within the work entries (Zip 167, Unzip 166).
using EventCallback = void (*)(int event, void* block);

inline constexpr int kEventComment = 13;         // block: +8 the archive comment, kCommentBytes
inline constexpr int kEventInvalidPassword = 18;  // block: +8 entry name, +268 new password, +528 retry flag
inline constexpr std::size_t kCommentBytes = 1024;
inline constexpr std::size_t kNameBytes = 260;
inline constexpr std::size_t kPasswordOffset = 268;
inline constexpr std::size_t kRetryOffset = 528;
inline constexpr std::size_t kPasswordEventBytes = 532;

inline constexpr int kTableEntries = 192;

// Results of the work entries besides 0.
enum Result : int {
  kNothingToDo = 526,
  kFileNotFound = 501,
  kWriteError = 509,
  kBadArchive = 505,
  kBadEntryName = 530,
  kSkippedPassword = 528,
};

}  // namespace xceedzip
