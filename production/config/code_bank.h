// The code bank: controller images per platform and version, the version index (CBVER_INI), the
// image checksums stored in a configuration, and the CRC step they use.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "production/config/production_config.h"
#include "production/device/crc16_step.h"

// CRC-16/CCITT over a buffer, byte by byte with Crc16CcittUpdate.
uint16_t Crc16Ccitt(const uint8_t* data, std::size_t size, uint16_t initial);

namespace prodcfg {

// "CodeBank/3185/" (QV4764*, QV4769*) or "CodeBank/3417/" (QV4752*, QV4739*); "" for others.
std::string CodeBankPlatformFolder(const std::string& controllerType);
// The version text up to its first "_", with every upper-case "C" removed.
std::string CodeBankVersionFolderName(const std::string& version);
// The version text from its 11th character on ("" when it is shorter).
std::string FlashListVersion(const std::string& version);

struct CodeBankEntry {
  std::string shortName;  // text before the first comma
  std::string fileName;   // text after the comma and its blanks
  bool valid = false;     // false when the entry has no comma
};

// Looks a key of the index up: (section, key, buffer size) -> value, "NONE" when missing.
using IndexLookup = std::function<std::string(const std::string& section, const char* key, DWORD size)>;
std::vector<std::string> ReadCodeBankVersionsFrom(const IndexLookup& lookup);
std::vector<CodeBankEntry> ReadCodeBankEntriesFrom(const std::string& version, const IndexLookup& lookup);

// Keys "VER%02X" of section "MAIN" up to the first "NONE" (at most 30; 19 characters each).
std::vector<std::string> ReadCodeBankVersions(const std::string& indexPath);
// Keys "CB%02X" of the version's section up to the first "NONE" (at most 30; 99 characters each).
std::vector<CodeBankEntry> ReadCodeBankEntries(const std::string& indexPath, const std::string& version);
// Splits an index entry "short,  file" (the comma searched in the first 100 characters).
CodeBankEntry SplitCodeBankEntry(const std::string& value);

// What the settings dialog lists in "Code Bank Ver": the versions of the first CBVer*.ini of the
// platform folder below the current directory, and the index of the last one equal to
// activeVersion (-1 when none is).
struct CodeBankVersionList {
  std::vector<std::string> versions;
  int selected = -1;
};
CodeBankVersionList ListCodeBankVersions(const std::string& controllerType, const std::string& activeVersion);

// Patterns of the saving check ("\3185B*CODESWAP*.*" ...); "" when the controller type has none.
std::string CodeSwapPattern(const std::string& controllerType);
std::string FdmPattern(const std::string& controllerType, uint8_t pagesPerBlockExponent);

// The first file of folder matching pattern whose name equals the file name of an entry; "".
std::string FindAllowedImage(const std::string& folder, const std::string& pattern,
                             const std::vector<CodeBankEntry>& entries);

// Image kinds of the low-level format's code-bank lookup.
enum class CodeBankKind { Erase, Llf, CodeSwap, FdmNop, FdmSlc };
// Name pattern of an image kind for a chip id ("\\3185C*LLF*.*" ...); "" for an unknown chip id.
std::string CodeBankImagePattern(DWORD chipId, CodeBankKind kind);

// The per-port lookup of the low-level format: the platform, version and index paths under the
// working directory and the image list of the configured version.
struct CodeBankLookup {
  std::string platformPath;
  std::string versionFolder;
  std::string indexPath;
  std::vector<CodeBankEntry> entries;
};
// message receives "NO CodeBank Directory!" for a missing platform or version folder.
CodeBankLookup LoadCodeBankLookup(const std::string& workingDirectory, const std::string& controllerType,
                                  const std::string& version, const std::string& cbIniVer,
                                  const std::function<void(const char*)>& message);
// The first file of the version folder matching the kind's pattern that the list allows; "".
std::string SelectCodeBankImage(const CodeBankLookup& lookup, DWORD chipId, CodeBankKind kind);

// The checksum a code-swap image carries in bytes 506 and 507 (high first): CRC-16/CCITT from
// 0x4ABA over its first n bytes, those two taken as 0xFF. Both editions' images and blocks use it.
uint16_t CodeSwapCrc(const uint8_t* image, std::size_t n);
// Checksum of a code-swap block as read back from the flash (length 1536 or 2048): CodeSwapCrc with
// the production stamp (bytes 368-497) taken as 0xFF as well.
uint16_t CodeSwapBlockChecksum(const uint8_t* block, std::size_t length);

// CODESWAP_CHECKSUM of a code-swap image: bytes 506 and 507 of its first 2048 bytes, high first.
bool CodeSwapChecksum(const std::string& imagePath, uint16_t& checksum);
// FDM_CHECKSUM of a data-management image on a QV4764 controller: CRC-16/CCITT from 0x4ABA over
// a zeroed 20480-byte buffer (26624 when the .hex image holds more than 20480 data bytes) that
// the image is loaded into. False when the image does not open or does not fit the buffer.
bool FdmChecksum(const std::string& imagePath, uint16_t& checksum);

}  // namespace prodcfg

// The settings writer's check (CDialog_AdvanceMode::CheckCodeBankFiles): finds the code-swap and
// data-management images of the configuration's version and flash part and stores their checksums
// as decimal texts. A missing folder or image is reported and leaves its checksum empty.
void CheckCodeBankFiles(PRODUCTION_CONFIG& cfg, const ConfigEnvironment& env);
