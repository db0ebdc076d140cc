/*
 * Finds the part list files on disk and loads each into a record of its own. FindListFiles
 * supplies the paths, and the two loaders read a file whole before handing its text to
 * ParseFlatListText, which fills either an index or a detail record.
 */
#include "flashprobe/flash_list_flat.h"

#include "platform/win/files.h"

namespace flashprobe {

std::vector<std::string> FindListFiles(const std::string& folder) {
  std::vector<std::string> files;
  std::string dir = folder + "\\FlashList";
  DWORD attributes = GetFileAttributes(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return files;
  WIN32_FIND_DATA data{};
  // The first match arrives with this call, hence the do-while below. No match gives an empty
  // list, as does a missing folder.
  HANDLE find = FindFirstFile((dir + "\\*.txt").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return files;
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) files.push_back(dir + "\\" + data.cFileName);
  } while (FindNextFile(find, &data));
  FindClose(find);
  return files;
}

namespace {

bool ReadWhole(const std::string& path, std::string& text) {
  HANDLE h = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                        nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buffer[4096];
  // At the end of the file ReadFile succeeds with zero bytes, so the count ends the loop.
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(h);
  return true;
}

}  // namespace

std::unique_ptr<FLASH_LIST_INDEX> LoadIndexFile(const std::string& path) {
  auto r = std::make_unique<FLASH_LIST_INDEX>();
  r->fileName = path;
  std::string text;
  // The caller gets a record even on failure, never null, and must check opened.
  if (!ReadWhole(path, text)) return r;
  r->opened = true;
  ParseFlatListText(text, r.get(), nullptr);
  return r;
}

std::unique_ptr<FLASH_LIST_DETAIL> LoadDetailFile(const std::string& path) {
  auto r = std::make_unique<FLASH_LIST_DETAIL>();
  r->fileName = path;
  std::string text;
  if (!ReadWhole(path, text)) return r;
  r->opened = true;
  ParseFlatListText(text, nullptr, r.get());
  return r;
}

}  // namespace flashprobe
