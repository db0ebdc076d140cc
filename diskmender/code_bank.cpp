/*
 * Picks and loads the code bank image that suits a chip. ImagePattern and ImageBufferSize turn a
 * chip id and a kind into a wildcard and a byte count, which are the input of FindCodeBankImage.
 * That function accepts a matching file only if the dialog's name list holds it, so
 * LoadCodeBankList has to fill the list and the version first. Both look for their folder under
 * the current directory. The bytes reach the caller's buffer through LoadCodeSwapFile or
 * LoadImageFile.
 */
#include "diskmender/code_bank.h"

#include <cstring>

#include "base/chip_ids.h"
#include "diskmender/app_settings.h"
#include "diskmender/code_bank_index.h"
#include "diskmender/disk_mender_dlg.h"
#include "platform/win/files.h"
#include "platform/win/profile.h"
#include "platform/dev/image_files.h"

namespace {

// Hex text needs at least two characters for each image byte, so its limit is separate from the
// buffer size: 16 << 20 is 16777216 bytes.
constexpr std::size_t kMaxHexText = 16u << 20;

const char* Prefix(DWORD chipId) {
  switch (chipId) {
    case kChip3185_0801: return "3185B";
    case kChip3185_1109: return "3185C";
    case kChip3417_0100: return "3417A";
    case kChip3417_0200: return "3417E";
    default: return nullptr;
  }
}

// A file over the limit still returns true, with tooLarge set and out incomplete, so callers must
// test both. The size is checked after each append, so out can pass the limit by up to one chunk;
// a file of exactly limit bytes is accepted.
bool ReadFileBytes(const std::string& path, std::size_t limit, std::string& out, bool& tooLarge) {
  HANDLE f = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  out.clear();
  tooLarge = false;
  char chunk[8192];
  DWORD got = 0;
  bool ok = true;
  while (true) {
    if (!ReadFile(f, chunk, sizeof chunk, &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    out.append(chunk, got);
    if (out.size() > limit) {
      tooLarge = true;
      break;
    }
  }
  CloseHandle(f);
  return ok;
}

bool HasExtension(const std::string& path, const char* ext) {
  std::string lower = path;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(ext) != std::string::npos;
}

}  // namespace

std::string ImagePattern(DWORD chipId, ImageKind kind) {
  const char* prefix = Prefix(chipId);
  if (!prefix) return {};
  const char* tail = "";
  switch (kind) {
    case ImageKind::Erase: tail = "*ERASE*.*"; break;
    case ImageKind::Llf: tail = "*LLF*.*"; break;
    case ImageKind::CodeSwap: tail = "*CODESWAP*.*"; break;
    case ImageKind::FdmNop: tail = "*FDM*NOP*.*"; break;
    case ImageKind::FdmSlc: tail = "*FDM*SLC*.*"; break;
  }
  return std::string("\\") + prefix + tail;
}

std::size_t ImageBufferSize(DWORD chipId, ImageKind kind) {
  const DWORD platform = PlatformOfChip(chipId);
  if (platform != kPlatform3185 && platform != kPlatform3417) return 0;
  const bool p3417 = platform == kPlatform3417;
  switch (kind) {
    case ImageKind::Erase: return 8192;
    case ImageKind::Llf: return p3417 ? 21504 : 16384;
    case ImageKind::CodeSwap: return p3417 ? 2048 : 1536;
    case ImageKind::FdmNop:
    case ImageKind::FdmSlc: return p3417 ? 26624 : 20480;
  }
  return 0;
}

std::string FindCodeBankFolder(const char* name) {
  char current[256] = {};
  if (!GetCurrentDirectory(sizeof current, current)) return {};
  const std::string probe = std::string(current) + "\\" + name;
  WIN32_FIND_DATA data{};
  HANDLE find = FindFirstFile(probe.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return {};
  FindClose(find);
  if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return probe;
}

BOOL CDiskMenderDlg::LoadCodeBankList() {
  const std::string folder = FindCodeBankFolder("Codebank");
  if (folder.empty()) return FALSE;
  CodeBankList list;
  // The current version goes in first because ReadCodeBankList keeps it when the index lists no
  // other, and reads the names from that version's section.
  std::memcpy(list.version, m_codeBankVersion, sizeof list.version);
  ReadCodeBankList(folder + "\\CBVer.ini", g_AppSettings.UpdateEdition(), list);
  std::memcpy(m_codeBankVersion, list.version, sizeof m_codeBankVersion);
  std::memcpy(m_codeBankNames, list.names, sizeof m_codeBankNames);
  m_codeBankNameCount = list.count;
  return TRUE;
}

BOOL CDiskMenderDlg::LoadCodeSwapFile(const char* path, BYTE* buffer) {
  HANDLE f = CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return FALSE;
  DWORD got = 0;
  // A shorter file still counts as loaded and leaves the rest of the buffer as it was; bytes past
  // 1536 are not read.
  const BOOL ok = ReadFile(f, buffer, 1536, &got, nullptr);
  CloseHandle(f);
  return ok && got > 0;
}

BYTE CDiskMenderDlg::HexPairToByte(char high, char low) { return imagefile::HexPairToByte(high, low); }

BOOL FindCodeBankImage(CDiskMenderDlg& dlg, const std::string& pattern, ImageLoader loader, std::size_t size,
                       std::vector<BYTE>& buffer) {
  // Sized and cleared before the checks, so the caller gets a zeroed buffer even when nothing is
  // found.
  buffer.assign(size, 0);
  if (pattern.empty() || size == 0) return FALSE;
  const std::string folder = FindCodeBankFolder("CodeBank");
  if (folder.empty()) return FALSE;
  const std::string versionFolder = folder + "\\" + dlg.m_codeBankVersion;
  WIN32_FIND_DATA data{};
  // The pattern brings its own leading backslash: version V1 and the erase pattern of 3185B give
  // CodeBank\V1\3185B*ERASE*.* under the current directory.
  HANDLE find = FindFirstFile((versionFolder + pattern).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return FALSE;
  std::string chosen;
  do {
    // Directory order decides, not list order: the first file that equals a listed name ends both
    // loops. The comparison is case-sensitive, and it skips the empty names that ReadNames stores
    // for malformed values.
    for (int i = 0; i < dlg.m_codeBankNameCount && chosen.empty(); ++i)
      if (dlg.m_codeBankNames[i][0] != '\0' && std::strcmp(data.cFileName, dlg.m_codeBankNames[i]) == 0)
        chosen = data.cFileName;
  } while (chosen.empty() && FindNextFile(find, &data));
  FindClose(find);
  if (chosen.empty()) return FALSE;

  const std::string path = versionFolder + "\\" + chosen;
  if (loader == ImageLoader::CodeSwap) {
    // LoadCodeSwapFile can write 1536 bytes and is not told the buffer's size, so a smaller buffer
    // must be refused here.
    if (size < 1536) return FALSE;
    return dlg.LoadCodeSwapFile(path.c_str(), buffer.data());
  }
  return LoadImageFile(path.c_str(), buffer);
}

BOOL LoadImageFile(const char* path, std::vector<BYTE>& buffer) {
  const std::string file = path ? path : "";
  std::string bytes;
  bool tooLarge = false;
  const bool hex = !HasExtension(file, ".bin") && HasExtension(file, ".hex");
  if (!hex && !HasExtension(file, ".bin")) return FALSE;
  if (!ReadFileBytes(file, hex ? kMaxHexText : buffer.size(), bytes, tooLarge) || tooLarge) return FALSE;
  return LoadCodeBankImageBytes(bytes, hex, buffer) ? TRUE : FALSE;
}
