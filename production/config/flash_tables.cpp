/*
 * Finds the list entries that fit a drive's flash ids and builds the 512-byte parameter block from
 * them. LoadFlashListIndex reads the part entries of each list file; MatchFlashId then marks the
 * files with a fitting entry, and LoadFlashListDetail reads just those files in full. The port
 * record carries the chosen entry and detail file to the block builders. The rule object decides
 * the folder, the number of match passes and whether a section runs on into the next file.
 * IdentifyPortFlash drives the matching for a connected port, so the index must be loaded before
 * it.
 */
#include "production/config/flash_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/win/files.h"
#include "platform/win/mfc_files.h"
#include "production/config/code_bank.h"
#include "production/device/vendor_cmd.h"

namespace {

bool FolderExists(const std::string& path) {
  DWORD a = GetFileAttributes(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so it must be ruled out
  // first.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Names of the "*.txt" files of a folder that are not folders, in the file system's order.
std::vector<std::string> ListFlashListFiles(const std::string& folder) {
  std::vector<std::string> names;
  CFileFind find;
  BOOL more = find.FindFile((folder + "\\*.txt").c_str());
  while (more) {
    // CFileFind gives file details only after FindNextFile, which returns zero when it has fetched
    // the last file. That file must still be handled, so the result is tested at the top of the
    // next round.
    more = find.FindNextFile();
    if (!find.IsDirectory()) names.push_back(find.GetFileName().str());
  }
  find.Close();
  return names;
}

// Reads the file line by line into the parser; false when it does not open.
bool ReadListFile(const std::string& path, prodcfg::FlashListParse& state, FLASH_LIST_INDEX* index,
                  FLASH_LIST_DETAIL* detail) {
  CStdioFile file;
  if (!file.Open(path.c_str(), CFile::modeRead | CFile::typeText | CFile::shareDenyNone)) return false;
  try {
    CString line;
    while (file.ReadString(line)) prodcfg::ParseFlashListLine(line.str(), state, index, detail);
  } catch (...) {
    // A read error ends the list where it broke off.
  }
  file.Abort();
  return true;
}

int32_t PowerOfTwo(int32_t exponent, double factor) {
  // Exponent 3 with factor 512 gives 4096, and exponent -1 with factor 1 gives 0.5, which is cut
  // to 0. The clamp keeps the result finite, and the limit below is needed because converting a
  // double outside the int32_t range is undefined.
  double v = std::ldexp(factor, std::clamp(exponent, -64, 64));
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// The first five values of an entry are the id bytes it is matched by; the parameters follow. A
// width of 60 gives 55, and the clamp keeps the result between 0 and 55, so index 5 + i stays
// inside the row.
int UsableValues(int32_t widest) { return std::clamp(widest, 5, kFlashEntryValues) - 5; }

}  // namespace

prodcfg::FlashListParse FlashListRule::StartLoad() const {
  prodcfg::FlashListParse state;
  state.commandSetRows = CommandSetRows();
  return state;
}

// Places the parser at the start of a file and records that position in the index element. On the
// first load a carried-over section simply stays in state; on a reload it comes from the element,
// because the files read before it may have been skipped this time.
void FlashListRule::StartFile(prodcfg::FlashListParse& state, FLASH_LIST_INDEX& file, bool reload) const {
  if (!SectionCarriesOver()) {
    state.section = -1;
    state.row = 0;
  } else if (reload) {
    state.section = file.startSection;
    state.row = file.startRow;
  }
  file.startSection = state.section;
  file.startRow = state.row;
}

void DeleteFlashListIndexArray(std::unique_ptr<FLASH_LIST_INDEX[]>& array) { array.reset(); }
void DeleteFlashListDetailArray(std::unique_ptr<FLASH_LIST_DETAIL[]>& array) { array.reset(); }
void DeleteSupportListArray(std::vector<std::string>& array) {
  array.clear();
  array.shrink_to_fit();
}

std::string FlashListRule::Folder(const std::string& controllerType, const std::string& version) const {
  return prodcfg::FlashListFolder(controllerType, version);
}

void FlashListRule::BeginMatch(PORT_RECORD& port) const { port.nMatchedEntryIndex = -1; }

void FlashListRule::TakeGeometry(PORT_RECORD& port, const int32_t* v) const {
  // A value of 3 gives 3 * 256 + 256 = 1024 blocks. The product is formed in 64 bits so that a
  // large list value cannot overflow a signed int.
  port.nBlocksPerChip = static_cast<int32_t>(static_cast<int64_t>(v[6]) * 256 + 256);
  port.nPagesPerBlock = PowerOfTwo(v[9], 1.0);
  port.nBytesPerPage = PowerOfTwo(v[7], 512.0);
  // The entry can only switch word mode on; a mode already set on the port stays.
  if (port.nWordMode == 0 && (v[14] & 0x40)) port.nWordMode = 1;
}

FlashListTables::FlashListTables() = default;
FlashListTables::~FlashListTables() = default;

bool FlashListTables::LoadFlashListIndex(const char* version, const std::string& controllerType) {
  listFileCount = 0;
  index.reset();
  const std::string folder = rule->Folder(controllerType, version ? version : "");
  std::vector<std::string> files;
  if (FolderExists(folder)) {
    files = ListFlashListFiles(folder);
  } else if (showStatus) {
    showStatus(24);
  }
  listFileCount = static_cast<int32_t>(files.size());
  index = std::make_unique<FLASH_LIST_INDEX[]>(files.size());
  // One parser state serves all files, so their order matters when the rule lets a section carry
  // over.
  prodcfg::FlashListParse state = rule->StartLoad();
  for (std::size_t n = 0; n < files.size(); ++n) {
    FLASH_LIST_INDEX& e = index[n];
    SetFixedText(e.fileName, files[n].c_str());
    rule->StartFile(state, e, false);
    e.opened = ReadListFile(folder + "\\" + files[n], state, &e, nullptr);
  }
  return true;
}

// Reads in full the files whose matched mark is 1, so it must run while MatchFlashId's marks are
// still set. Detail elements follow index order but are numbered without gaps: with files 0 and 3
// marked, file 3 becomes detail element 1.
bool FlashListTables::LoadFlashListDetail(const char* version, const std::string& controllerType) {
  const std::string folder = rule->Folder(controllerType, version ? version : "");
  int32_t count = 0;
  for (int32_t i = 0; i < listFileCount; ++i)
    if (index[i].matched == 1) ++count;
  matchedFileCount = count;
  detail = std::make_unique<FLASH_LIST_DETAIL[]>(static_cast<std::size_t>(count));
  detailCount_ = count;
  int32_t d = 0;
  prodcfg::FlashListParse state = rule->StartLoad();
  for (int32_t i = 0; i < listFileCount && d < count; ++i) {
    if (index[i].matched != 1) continue;
    FLASH_LIST_DETAIL& e = detail[d++];
    SetFixedText(e.fileName, index[i].fileName);
    rule->StartFile(state, index[i], true);
    e.opened = ReadListFile(folder + "\\" + index[i].fileName, state, nullptr, &e);
  }
  return true;
}

bool FlashListTables::LoadSupportList(const char* version, const std::string& controllerType,
                                      bool& supportListSwitch) {
  const std::string platform = prodcfg::CodeBankPlatformFolder(controllerType);
  const std::string path =
      platform + prodcfg::CodeBankVersionFolderName(version ? version : "") + "\\Support List.txt";
  if (platform.empty() || !FolderExists(platform) || GetFileAttributes(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    // Without a list for this version the caller's switch is turned off, and the lines loaded
    // earlier stay untouched.
    supportListSwitch = false;
    return true;
  }
  supportLineCount = 0;
  supportList.clear();
  CStdioFile f;
  if (!f.Open(path.c_str(), CFile::modeRead | CFile::typeText | CFile::shareDenyNone)) return true;
  try {
    CString line;
    while (f.ReadString(line)) supportList.push_back(line.str());
  } catch (...) {
    // A read error drops the lines read so far, so a partial list is not used.
    supportList.clear();
  }
  f.Abort();
  supportLineCount = static_cast<int32_t>(supportList.size());
  return true;
}

bool FlashListTables::IsSupportedPart(const std::string& partName) const {
  // Each line acts as a prefix: "ABC" covers the part "ABC123".
  for (const auto& line : supportList)
    if (partName.rfind(line, 0) == 0) return true;
  return false;
}

// Matches the ids against the loaded index, collects candidate names and loads the detail tables
// when needed. The result says whether an entry fitted the ids, not whether the configured name
// was among them; for that, the port's matched entry index must have been set.
bool FlashListTables::MatchFlashId(uint8_t id0, uint8_t id1, uint8_t id2, uint8_t id3, uint8_t id4,
                                   PORT_RECORD& port, std::string name, const char* version,
                                   const std::string& controllerType) {
  rule->BeginMatch(port);
  for (auto& c : candidates) c.clear();
  int found = 0;
  bool any = false;

  // Runs over each opened file. In the list, 0xFF for the second or fourth id byte accepts any
  // value, while the third and fifth bytes count only in the strict pass.
  auto pass = [&](bool strict) {
    for (int32_t f = 0; f < listFileCount; ++f) {
      FLASH_LIST_INDEX& e = index[f];
      if (!e.opened) continue;
      for (int32_t k = 0; k < e.entryCount && k < kFlashListEntries; ++k) {
        const int32_t* v = e.values[k];
        bool match = v[0] == id0 && (v[1] == id1 || v[1] == 0xFF) && (v[3] == id3 || v[3] == 0xFF);
        if (strict) match = match && v[2] == id2 && v[4] == id4;
        if (!match) continue;
        // Only an entry with the configured name sets the port's geometry and entry index. Other
        // fitting entries still become candidates and mark their file.
        if (name == e.partNames[k]) {
          rule->TakeGeometry(port, v);
          port.nMatchedEntryIndex = k;
          port.strMatchedPartName = name.c_str();
        }
        if (!any) firstMatchIndex = k;
        e.matched = 1;
        if (found < kFlashCandidates) candidates[found++] = e.partNames[k];
        any = true;
      }
    }
  };
  // An empty configured name skips matching altogether. The loose pass runs only if the strict one
  // found nothing or the rule asks for a single pass.
  if (!name.empty()) {
    if (!rule->OnePass()) pass(true);
    if (!any) pass(false);
  }
  // This counts files, not entries: three fitting entries in one file count once.
  int32_t marked = 0;
  for (int32_t f = 0; f < listFileCount; ++f)
    if (index[f].matched == 1) ++marked;
  matchedFileCount = marked;

  // The third and fifth id bytes do not take part here, so a change in those alone keeps the
  // loaded tables.
  if (any && (id0 != lastLoadedId[0] || id1 != lastLoadedId[1] || id3 != lastLoadedId[2])) {
    if (lastLoadedId[0] || lastLoadedId[1] || lastLoadedId[2]) DeleteFlashListDetailArray(detail);
    LoadFlashListDetail(version, controllerType);
    lastLoadedId[0] = id0;
    lastLoadedId[1] = id1;
    lastLoadedId[2] = id3;
  }
  // The detail tables hold only the files they were loaded for.
  if (matchedFileCount > detailCount_) matchedFileCount = detailCount_;
  // The marks are cleared only now because LoadFlashListDetail reads them; left set, they would be
  // counted in the next match.
  for (int32_t f = 0; f < listFileCount; ++f) index[f].matched = 0;
  return any;
}

void FlashListTables::DeleteAll(bool supportListSwitch) {
  DeleteFlashListIndexArray(index);
  listFileCount = 0;
  if (supportListSwitch) {
    DeleteSupportListArray(supportList);
    supportLineCount = 0;
  }
  if (matchedFileCount != 0) {
    DeleteFlashListDetailArray(detail);
    matchedFileCount = 0;
    detailCount_ = 0;
  }
}

void FlashListTables::ReloadFlashLists(const char* version, const std::string& controllerType,
                                       bool& supportListSwitch) {
  if (listsLoaded) {
    // Zeroed ids make the next successful match with a nonzero id byte load the detail tables
    // again, from the new version's folder.
    std::memset(lastLoadedId, 0, sizeof lastLoadedId);
    DeleteAll(supportListSwitch);
  }
  listsLoaded = true;
  LoadFlashListIndex(version, controllerType);
  if (supportListSwitch) LoadSupportList(version, controllerType, supportListSwitch);
}

std::vector<std::string> FlashListTables::FlashPartChoices(bool devicePresent) const {
  std::vector<std::string> names;
  if (devicePresent) {
    // With a device the choices are the candidates of the last match; without one, they are the
    // names from all list files, repeats included.
    for (const auto& c : candidates)
      if (!c.empty()) names.push_back(c);
    return names;
  }
  for (int32_t f = 0; f < listFileCount; ++f)
    for (int k = 0; k < kFlashListEntries; ++k)
      if (index[f].partNames[k][0]) names.push_back(index[f].partNames[k]);
  return names;
}

void FillFlashParamFromDetail(const FLASH_LIST_DETAIL& d, int entry, uint8_t (&b)[512], bool zero2526) {
  if (entry < 0 || entry >= kFlashListEntries) return;
  const int n = UsableValues(d.widest);
  // Value 5 of the entry goes to byte 0, and the cast keeps the low byte, so 0x1F2 becomes 0xF2.
  // Up to 55 bytes are written, reaching into the areas from byte 32 on, so the sections below
  // must be copied afterwards to take their places. Bytes that nothing writes keep the caller's
  // contents.
  for (int i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(d.values[entry][5 + i]);
  if (zero2526) b[25] = b[26] = 0;
  auto put = [&b](int at, const int32_t* values, int count) {
    for (int i = 0; i < count; ++i) b[at + i] = static_cast<uint8_t>(values[i]);
  };
  put(32, d.mmcCid, 16);
  put(48, d.sdCid, 16);
  put(64, d.mmcCsd, 16);
  put(80, d.sdCsd, 16);
  // Only 32 of the 40 stored values are copied: they end at byte 127, just before the version at
  // 128.
  put(96, d.mmcCompParams, 32);
  put(128, d.version, 2);
  put(144, d.mmcExtCsd, 32);
  put(176, d.sdCompParams, 32);
  put(208, d.commandSets[0], 10);
  put(224, d.commandSets[1], 10);
  put(240, d.commandSets[2], 10);
  put(256, d.commandSets[3], 10);
  put(272, d.sdScr, 8);
  put(288, d.sdProtectedAreaSize, 4);
  put(304, d.sdExtCsd, 32);
}

void BuildPortFlashParamBlock(const FlashListTables& tables, PORT_RECORD& port, bool platform3185) {
  // The fill comes first because the copy leaves gaps; with no valid detail file the block
  // consists of the fill alone.
  std::memset(port.FlashParamBlock, 0x30, sizeof port.FlashParamBlock);
  if (port.nDetailFileIndex < 0 || port.nDetailFileIndex >= tables.DetailCount()) return;
  FillFlashParamFromDetail(tables.detail[port.nDetailFileIndex], port.nMatchedEntryIndex, port.FlashParamBlock,
                           platform3185);
}

bool SelectFlashPart(FlashListTables& tables, const std::string& name, bool devicePresent, PORT_RECORD* port,
                     uint8_t (&block)[512]) {
  if (!devicePresent) {
    for (int32_t f = 0; f < tables.listFileCount; ++f) {
      const FLASH_LIST_INDEX& e = tables.index[f];
      for (int k = 0; k < e.entryCount && k < kFlashListEntries; ++k) {
        if (name != e.partNames[k]) continue;
        const int n = UsableValues(e.widest);
        for (int i = 0; i < n; ++i) block[i] = static_cast<uint8_t>(e.values[k][5 + i]);
        // This leaves only the entry loop, so if several files hold the name, the last one decides
        // the overlapping bytes. An index has no other sections, so just the entry's values are
        // written.
        break;
      }
    }
    return true;
  }
  if (!port) return true;
  bool found = false;
  // The search runs through all detail files, and a later file with the same name replaces the
  // earlier choice.
  for (int32_t i = 0; i < tables.DetailCount(); ++i) {
    const FLASH_LIST_DETAIL& d = tables.detail[i];
    for (int k = 0; k < d.entryCount && k < kFlashListEntries; ++k) {
      if (name != d.partNames[k]) continue;
      port->nMatchedEntryIndex = k;
      port->nDetailFileIndex = i;
      found = true;
      break;
    }
  }
  tables.firstMatchIndex = port->nMatchedEntryIndex;
  // A name that no detail element holds leaves the block as it was.
  if (!found) return true;
  FillFlashParamFromDetail(tables.detail[port->nDetailFileIndex], port->nMatchedEntryIndex, block, true);
  // The copied sections end at byte 335, so these four closing bytes do not overlap them.
  block[508] = 0xA5;
  block[509] = static_cast<uint8_t>(port->nWordMode);
  block[510] = 0x5A;
  block[511] = static_cast<uint8_t>(port->nFlashCount);
  return true;
}

void IdentifyPortFlash(int port, PORT_TABLE& ports, FlashListTables& tables, PRODUCTION_CONFIG& cfg) {
  if (port < 0 || port >= kPortRecordCount) return;
  if (!ports.OpenPort(port)) {
    if (tables.showStatus) tables.showStatus(2);
    return;
  }
  PORT_RECORD& rec = ports[port];
  CVendorCmd cmd(&rec.hDevice);
  cmd.SetTransportMode(rec.nTransportMode);
  DWORD lastLba = 0;
  // A drive that is not ready (its medium still coming up, or a controller left without its
  // firmware by an interrupted run) still names its flash: it is read once more and, still not
  // ready, identified without a capacity. A refused or failed read ends the identification.
  bool read = cmd.ReadCapacity(&lastLba) == CVendorCmd::kStatusOk;
  if (!read && cmd.UnitNotReady()) read = cmd.ReadCapacity(&lastLba) == CVendorCmd::kStatusOk || cmd.UnitNotReady();
  if (!read) {
    if (tables.showStatus) tables.showStatus(3);
    return;
  }
  rec.dwLastLba = lastLba;
  BYTE buffer[512] = {};
  int count = 0;
  if (tables.readFlashIds) {
    // A failed command leaves the ids as they were.
    uint8_t ids[40];
    std::memcpy(ids, rec.FlashIds, sizeof ids);
    count = rec.nFlashCount;
    tables.readFlashIds(cmd, ids, count);
    std::memcpy(buffer, ids, sizeof ids);
  } else {
    int reported = 0;
    cmd.ReadFlashIds(buffer, &reported);
    // The buffer holds eight ids of five bytes. An id counts when its first byte is nonzero and
    // equals that of id 0: first bytes 0x98, 0x98, 0, 0x98 and then zeros give 3.
    for (int i = 0; i < 8; ++i)
      if (buffer[5 * i] != 0 && buffer[5 * i] == buffer[0]) ++count;
  }
  // Ids 1, 3 and 5 begin at bytes 5, 15 and 25. This must come before the match, which may still
  // raise the mode from 0 to 1, and the interleave choice below uses the final mode.
  rec.nWordMode = (buffer[5] || buffer[15] || buffer[25]) ? 1 : 0;
  std::memcpy(rec.FlashIds, buffer, sizeof rec.FlashIds);
  rec.nFlashCount = count;

  bool matched = tables.MatchFlashId(rec.FlashIds[0], rec.FlashIds[1], rec.FlashIds[2], rec.FlashIds[3],
                                     rec.FlashIds[4], rec, cfg.FLASH_PART_NUMBER.str(), cfg.CODEBANK_VER,
                                     cfg.CONTROLLER_TYPE.str());
  rec.nFlashMatched = matched ? 1 : 0;

  auto present = [&buffer](int id) {
    int sum = 0;
    for (int i = 0; i < 5; ++i) sum += buffer[5 * id + i];
    return sum != 0;
  };
  // In mode 0 only the even ids are looked at: ids 0 and 2 give 1, and ids 0, 2, 4 and 6 give 2.
  // In the other mode ids 0 to 3 must all be present to give 1.
  if (rec.nWordMode == 0) {
    if (present(0) && present(2) && present(4) && present(6))
      rec.nInterleave = 2;
    else if (present(0) && present(2))
      rec.nInterleave = 1;
    else
      rec.nInterleave = 0;
  } else {
    rec.nInterleave = (present(0) && present(1) && present(2) && present(3)) ? 1 : 0;
  }
  cfg.INTERLEAVE_PARA = std::to_string(rec.nInterleave).c_str();
  // The remainder keeps the text to one digit for a nonnegative count: 8 gives "8".
  cfg.NUMBER_OF_FLASH = std::to_string(rec.nFlashCount % 10).c_str();
}
