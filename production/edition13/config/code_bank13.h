// Edition 1.3's code-bank version module: the platform folder of a chip id, the version index
// "CBVer-<CBVer>.ini", and the run's table of ten image paths (CB00 to CB09).
#pragma once

#include <array>
#include <string>

#include "platform/win/win_types.h"
#include "production/config/code_bank.h"

namespace e13 {

inline constexpr int kCodeBankEntries = 10;
inline constexpr std::size_t kCodeBankEntrySize = 300;  // 299 characters and a zero byte
using CODEBANK_ENTRY = std::array<char, kCodeBankEntrySize>;
using CodeBankTable = std::array<CODEBANK_ENTRY, kCodeBankEntries>;

// "<directory>\CodeBank\3185" or "\3417" after the chip id's high word; false (folder emptied) else.
bool GetCodeBankFolder(DWORD chipId, const std::string& directory, std::string& folder);
// "<folder>\CBVer-<cbVer>.ini" as the disk spells it; false when the folder, the file or cbVer is missing.
bool FindCodeBankIni(const std::string& folder, const std::string& cbVer, std::string& indexPath);
// Whether section MAIN lists the version (keys VER00, VER01, ... up to the first "NONE" or gap).
bool FindCodeBankVersion(const std::string& version, const prodcfg::IndexLookup& lookup);
// One entry from an index value: folder\<version chars 2-8>\<second token>, or the marker
// "Invalid_FileNameFormat" when the value has fewer than two tokens; cut to 299 characters.
void ParseCodeBankEntry(const std::string& value, CODEBANK_ENTRY& entry, const std::string& folder,
                        const std::string& version);
// Entries CB00 to CB09 of the version's section up to the first "NONE".
void ReadCodeBankEntries(CodeBankTable& table, const std::string& version, const std::string& folder,
                         const prodcfg::IndexLookup& lookup);
// The whole resolution of a run; the table is zeroed and filled only when the version is listed.
bool ResolveCodeBank(DWORD chipId, const std::string& version, const std::string& directory, const std::string& cbVer,
                     std::string& folder, std::string& indexPath, CodeBankTable& table);

}  // namespace e13
