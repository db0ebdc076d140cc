/*
 * Finds the controller images that a code-bank version allows and obtains their checksums. An
 * index file names the permitted images of each version; a folder search by pattern then accepts
 * only a file whose name is in that list. The lookup for the low-level format and the check made
 * when settings are saved both follow this path, from controller type to platform folder, version
 * folder, index entries and image. Failures show up as empty strings, empty lists or false, and
 * missing folders are reported through a message callback without stopping the work.
 */
#include "production/config/code_bank.h"

#include <cstring>
#include <vector>

#include "platform/win/files.h"
#include "platform/win/mfc_files.h"
#include "platform/win/profile.h"
#include "platform/dev/image_files.h"

namespace prodcfg {

using imagefile::GetHexImageSize;
using imagefile::ImageLoad;
using imagefile::Load2KImage;
using imagefile::LoadImageFile;


namespace {

// The seed of every code-bank image checksum.
constexpr uint16_t kCodeBankCrcSeed = 0x4ABA;
// Offset of the two checksum bytes inside the image. They are masked during the calculation, since
// a checksum cannot cover its own stored value.
constexpr std::size_t kCodeSwapCrcAt = 506;

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
bool IsQv4764(const std::string& t) { return StartsWith(t, "QV4764"); }

bool FolderExists(const std::string& path) {
  DWORD a = GetFileAttributes(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// The size passed on includes the terminator, so a size of 20 yields at most 19 characters. A
// missing file, section or key gives "NONE", the same text that ends the key lists.
std::string ReadKey(const std::string& file, const std::string& section, const char* key, DWORD size) {
  std::vector<char> buf(size + 1, '\0');
  GetPrivateProfileString(section.c_str(), key, "NONE", buf.data(), size, file.c_str());
  return std::string(buf.data());
}


}  // namespace

std::vector<std::string> ReadCodeBankVersions(const std::string& indexPath) {
  return ReadCodeBankVersionsFrom(
      [&indexPath](const std::string& section, const char* key, DWORD size) { return ReadKey(indexPath, section, key, size); });
}

std::vector<CodeBankEntry> ReadCodeBankEntries(const std::string& indexPath, const std::string& version) {
  return ReadCodeBankEntriesFrom(version, [&indexPath](const std::string& section, const char* key, DWORD size) {
    return ReadKey(indexPath, section, key, size);
  });
}

CodeBankVersionList ListCodeBankVersions(const std::string& controllerType, const std::string& activeVersion) {
  CodeBankVersionList list;
  char cwd[MAX_PATH] = {};
  GetCurrentDirectory(sizeof cwd, cwd);
  std::string folder = cwd;
  if (StartsWith(controllerType, "QV4764") || StartsWith(controllerType, "QV4769"))
    folder += "\\CodeBank\\3185\\";
  else if (StartsWith(controllerType, "QV4752") || StartsWith(controllerType, "QV4739"))
    folder += "\\CodeBank\\3417\\";
  else
    folder += "\\";
  CFileFind find;
  std::string indexPath;
  if (find.FindFile((folder + "CBVer*.ini").c_str())) {
    // CFileFind exposes a file's details only after FindNextFile, even for the first match.
    find.FindNextFile();
    indexPath = find.GetFilePath().str();
  }
  find.Close();
  if (indexPath.empty()) return list;
  list.versions = ReadCodeBankVersions(indexPath);
  // There is no early exit, so the last of several equal versions is selected.
  for (std::size_t i = 0; i < list.versions.size(); ++i)
    if (list.versions[i] == activeVersion) list.selected = static_cast<int>(i);
  return list;
}

// The folder comes without a trailing separator because the patterns begin with one. The name
// comparison is case-sensitive, unlike the Windows file search, so an entry must match the
// spelling on disk. With several allowed files the first in search order wins.
std::string FindAllowedImage(const std::string& folder, const std::string& pattern,
                             const std::vector<CodeBankEntry>& entries) {
  if (pattern.empty()) return {};
  CFileFind find;
  BOOL more = find.FindFile((folder + pattern).c_str());
  std::string found;
  while (more) {
    // FindNextFile returns FALSE when it delivers the last match, so that file must still be
    // examined before the loop ends.
    more = find.FindNextFile();
    if (find.IsDirectory()) continue;
    std::string name = find.GetFileName().str();
    for (const auto& e : entries) {
      if (e.valid && e.fileName == name) {
        found = folder + "\\" + name;
        break;
      }
    }
    if (!found.empty()) break;
  }
  find.Close();
  return found;
}

CodeBankLookup LoadCodeBankLookup(const std::string& workingDirectory, const std::string& controllerType,
                                  const std::string& version, const std::string& cbIniVer,
                                  const std::function<void(const char*)>& message) {
  CodeBankLookup l;
  const std::string base = workingDirectory + "\\";
  const std::string platform = CodeBankPlatformFolder(controllerType);
  auto missing = [&message] {
    if (message) message("NO CodeBank Directory!");
  };
  // A missing folder does not end the lookup: the paths are still filled in, and the caller
  // receives a result whose entries may be empty. An unknown controller type reports twice, once
  // for each folder check.
  if (platform.empty() || !FolderExists(base + platform)) missing();
  l.platformPath = base + platform;
  l.versionFolder = l.platformPath + CodeBankVersionFolderName(version);
  if (platform.empty() || !FolderExists(l.versionFolder)) missing();
  CFileFind find;
  // The search serves as the existence test. Without a match indexPath and entries stay empty, and
  // SelectCodeBankImage then finds nothing.
  if (!platform.empty() && find.FindFile((l.platformPath + "CBVer-" + cbIniVer + ".ini").c_str())) {
    find.FindNextFile();
    l.indexPath = l.platformPath + find.GetFileName().str();
  }
  find.Close();
  if (!l.indexPath.empty()) l.entries = ReadCodeBankEntries(l.indexPath, version);
  return l;
}

std::string SelectCodeBankImage(const CodeBankLookup& lookup, DWORD chipId, CodeBankKind kind) {
  const std::string pattern = CodeBankImagePattern(chipId, kind);
  // A chip id without a pattern ends here, before any folder is searched.
  if (pattern.empty()) return {};
  return FindAllowedImage(lookup.versionFolder, pattern, lookup.entries);
}

// The buffer must hold n readable bytes. Because bytes 506 and 507 count as 0xFF, the result is
// the same before and after the checksum is written into the image.
uint16_t CodeSwapCrc(const uint8_t* image, std::size_t n) {
  uint16_t crc = kCodeBankCrcSeed;
  for (std::size_t i = 0; i < n; ++i)
    crc = Crc16CcittUpdate(i == kCodeSwapCrcAt || i == kCodeSwapCrcAt + 1 ? 0xFF : image[i], crc);
  return crc;
}

uint16_t CodeSwapBlockChecksum(const uint8_t* block, std::size_t length) {
  std::vector<uint8_t> copy(block, block + length);
  // Works on a copy so the caller's block keeps its stamp. Masking these 130 bytes makes blocks
  // that differ only in the stamp give the same checksum.
  for (std::size_t i = 368; i < 498 && i < length; ++i) copy[i] = 0xFF;
  return CodeSwapCrc(copy.data(), copy.size());
}

bool CodeSwapChecksum(const std::string& imagePath, uint16_t& checksum) {
  std::vector<uint8_t> buf(2048, 0);
  if (!Load2KImage(imagePath, buf.data(), nullptr)) return false;
  // Takes the stored value rather than calculating one: bytes 0x12 and 0x34 give 0x1234, which is
  // 4660.
  checksum = static_cast<uint16_t>(buf[506] * 256 + buf[507]);
  return true;
}

bool FdmChecksum(const std::string& imagePath, uint16_t& checksum) {
  uint32_t dataSize = GetHexImageSize(imagePath);
  // A data size of exactly 20480 still uses the smaller buffer; 20481 moves to 26624. The choice
  // affects the result, because the CRC runs over the whole buffer including the zeros behind the
  // image.
  std::vector<uint8_t> buf(dataSize > 20480 ? 26624 : 20480, 0);
  ImageLoad load = LoadImageFile(imagePath, buf.data(), buf.size());
  if (!load.opened || load.overflow) return false;
  checksum = Crc16Ccitt(buf.data(), buf.size(), kCodeBankCrcSeed);
  return true;
}

}  // namespace prodcfg

// Changes only the two checksum fields of the configuration. Each is cleared before its search, so
// a value from an earlier version cannot survive a failed one.
void CheckCodeBankFiles(PRODUCTION_CONFIG& cfg, const ConfigEnvironment& env) {
  using namespace prodcfg;
  const std::string type = cfg.CONTROLLER_TYPE.str();
  const std::string version = cfg.CODEBANK_VER;
  const std::string platformFolder = CodeBankPlatformFolder(type);
  const std::string base = env.startDirectory + "\\";
  auto message = [&env](const char* text) { env.Message(text, nullptr, 0 /* MB_OK */); };

  if (platformFolder.empty() || !FolderExists(base + platformFolder)) message("NO CodeBank Directory!");
  const std::string versionFolder = base + platformFolder + CodeBankVersionFolderName(version);
  const std::string indexPath = base + platformFolder + "CBVer-" + env.cbIniVer + ".ini";
  // The empty test is needed because without a platform name the path would point directly below
  // the start directory, where a folder of that name could exist.
  if (platformFolder.empty() || !FolderExists(versionFolder)) message("NO CodeBank Directory!");
  // No separate check for the index is needed: an absent file reads as "NONE", the list is empty,
  // and both images below are reported as not found.
  std::vector<CodeBankEntry> entries = ReadCodeBankEntries(indexPath, version);

  std::memset(cfg.codeSwapChecksum, 0, sizeof cfg.codeSwapChecksum);
  std::string codeSwap = FindAllowedImage(versionFolder, CodeSwapPattern(type), entries);
  uint16_t sum = 0;
  if (codeSwap.empty()) {
    message("NO Code Swap File!");
  } else if (CodeSwapChecksum(codeSwap, sum)) {
    // Stored as decimal text, so a checksum of 0x1234 becomes "4660".
    SetFieldText(cfg.codeSwapChecksum, std::to_string(sum).c_str());
  }

  std::memset(cfg.fdmChecksum, 0, sizeof cfg.fdmChecksum);
  // Unlike the code-swap pattern, this one also depends on a flash parameter, so the same
  // controller type can lead to different images.
  std::string fdm = FindAllowedImage(versionFolder, FdmPattern(type, cfg.FLASH_PARA[4]), entries);
  if (fdm.empty()) {
    message("NO FDM File!");
  } else if (IsQv4764(type) && FdmChecksum(fdm, sum)) {
    // Only the QV4764 controllers have a data-management buffer to checksum.
    SetFieldText(cfg.fdmChecksum, std::to_string(sum).c_str());
  }
}
