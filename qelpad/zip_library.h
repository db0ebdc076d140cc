// What the utility knows of the zip library XceedZip.dll: its two exports, the numbers of the table
// entries it calls and the event blocks the library hands to the callback.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zipdll {

using Instance = void*;
using EventCallback = void (*)(int event, void* block);
using Entry = void (*)();
using InitDll = int (*)();

inline constexpr char kLibraryName[] = "XceedZip.dll";
inline constexpr char kInitExport[] = "XceedZipInitDLL";
inline constexpr char kTableExport[] = "g_xzFunctions";

enum EntryNumber : int {
  kCreate = 3,
  kFree = 4,
  kSetEventCallback = 8,
  kSetPassword = 26,
  kSetFilesToProcess = 38,
  kSetSpanning = 48,
  kClearFiles = 69,
  kSetUnzipToFolder = 124,
  kSetZipFilename = 130,
  kGetZipFileInformation = 147,
  kUnzip = 166,
  kZip = 167,
  kSetDeleteZippedFiles = 186,
};

using CreateFn = Instance (*)();
using FreeFn = void (*)(Instance);
using SetCallbackFn = void (*)(Instance, EventCallback);
using SetTextFn = void (*)(Instance, const char*);
using SetIntFn = void (*)(Instance, int);
using ActionFn = void (*)(Instance);
using WorkFn = int (*)(Instance);
using InformationFn = int (*)(Instance, std::int32_t* files, std::int64_t* compressed, std::int64_t* uncompressed,
                              std::int16_t* ratio, std::int32_t* spanned);

inline constexpr int kEventComment = 13;
inline constexpr int kEventInvalidPassword = 18;
inline constexpr std::size_t kTextOffset = 8;
inline constexpr std::size_t kCommentBytes = 1024;
inline constexpr std::size_t kEntryNameBytes = 260;
inline constexpr std::size_t kNewPasswordOffset = 268;
inline constexpr std::size_t kNewPasswordBytes = 260;
inline constexpr std::size_t kRetryOffset = 528;

}  // namespace zipdll
