// The main dialog's flash list tables, their loaders, the support list, the flash-ID match
// (MatchFlashId), the per-port identification (IdentifyPortFlash) and the flash part selection
// that builds a FLASH_PARAM_BLOCK.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "production/config/flash_list.h"
#include "production/config/production_config.h"
#include "production/device/port_record.h"

inline constexpr int kFlashCandidates = 20;

class CVendorCmd;

// How an edition finds its list folder and matches a flash id. The base class is edition 2.0's
// rule: a strict pass over all five id bytes before the loose one.
class FlashListRule {
 public:
  virtual ~FlashListRule() = default;
  virtual std::string Folder(const std::string& controllerType, const std::string& version) const;
  // One loose pass only (ids 2 and 4 ignored) instead of a strict pass first.
  virtual bool OnePass() const { return false; }
  // Resets the port's match fields before a search.
  virtual void BeginMatch(PORT_RECORD& port) const;
  // Takes the geometry of an entry of the configured name (values v[0..59]).
  virtual void TakeGeometry(PORT_RECORD& port, const int32_t* v) const;
  // Each command-set line a row of its own (the first row taken) instead of one row per set.
  virtual bool CommandSetRows() const { return false; }
  // The section in force at the end of a list file goes on at the start of the next one of the load.
  virtual bool SectionCarriesOver() const { return false; }
  // The parser's state at the start of a load and before each of its files. An index load records
  // the state each file begins with; a reload of the file (the detail) begins it there again.
  prodcfg::FlashListParse StartLoad() const;
  void StartFile(prodcfg::FlashListParse& state, FLASH_LIST_INDEX& file, bool reload) const;
};

class FlashListTables {
 public:
  FlashListTables();
  ~FlashListTables();

  // Loads the [FLASH_LIST] entries of every list file of the configured folder. controllerType is
  // the active configuration's CONTROLLER_TYPE. Reports status 24 when the folder is missing.
  bool LoadFlashListIndex(const char* version, const std::string& controllerType);
  bool LoadFlashListDetail(const char* version, const std::string& controllerType);
  // Loads "Support List.txt" of the version, or clears supportListSwitch when it is missing.
  bool LoadSupportList(const char* version, const std::string& controllerType, bool& supportListSwitch);
  // Marks the files holding the flash ID, gathers the candidates, sets the port's geometry for an
  // entry of the configured name and reloads the detail tables when the ID changed.
  bool MatchFlashId(uint8_t id0, uint8_t id1, uint8_t id2, uint8_t id3, uint8_t id4, PORT_RECORD& port,
                    std::string name, const char* version, const std::string& controllerType);
  // True when the part name begins with a line of the support list.
  bool IsSupportedPart(const std::string& partName) const;

  // The release and reload of a configuration selection or a code-bank version change.
  void ReloadFlashLists(const char* version, const std::string& controllerType, bool& supportListSwitch);
  void DeleteAll(bool supportListSwitch);

  // Part names offered by the settings dialog's "Flash Selection": every name of the index tables
  // without a drive, the candidates of the last match with one.
  std::vector<std::string> FlashPartChoices(bool devicePresent) const;

  int32_t listFileCount = 0;
  std::unique_ptr<FLASH_LIST_INDEX[]> index;
  int32_t matchedFileCount = 0;
  std::unique_ptr<FLASH_LIST_DETAIL[]> detail;
  std::vector<std::string> supportList;
  int32_t supportLineCount = 0;
  uint8_t lastLoadedId[3] = {};
  int32_t firstMatchIndex = 0;
  bool listsLoaded = false;
  std::string candidates[kFlashCandidates];
  // The edition's folder and match rule.
  std::shared_ptr<const FlashListRule> rule = std::make_shared<FlashListRule>();
  // ShowStatusText of the main dialog (status 24: list folder missing).
  std::function<void(uint8_t)> showStatus;
  // The edition's flash id command for IdentifyPortFlash: fills the eight ids and the count of
  // those from id 0's maker. Unset: the shared command, whose failed reply clears the ids.
  std::function<int(CVendorCmd& cmd, uint8_t (&ids)[40], int& count)> readFlashIds;

  // Number of elements the detail array really holds.
  int32_t DetailCount() const { return detailCount_; }

 private:
  int32_t detailCount_ = 0;
};

void DeleteFlashListIndexArray(std::unique_ptr<FLASH_LIST_INDEX[]>& array);
void DeleteFlashListDetailArray(std::unique_ptr<FLASH_LIST_DETAIL[]>& array);
void DeleteSupportListArray(std::vector<std::string>& array);

// Identifies the drive on a port (0 to 16): capacity, flash IDs, word mode, flash count, the match
// against the lists, the interleave code and the active configuration's INTERLEAVE_PARA and
// NUMBER_OF_FLASH. Reports status 2 (port not opened) or 3 (READ CAPACITY failed) through
// tables.showStatus; the port's flash fields then keep their earlier values.
void IdentifyPortFlash(int port, PORT_TABLE& ports, FlashListTables& tables, PRODUCTION_CONFIG& cfg);

// The bytes of a FLASH_PARAM_BLOCK from a detail entry: values 5 onward from byte 0, then the card
// registers, version values and command sets. zero2526 clears bytes 25 and 26.
void FillFlashParamFromDetail(const FLASH_LIST_DETAIL& detail, int entry, uint8_t (&block)[512], bool zero2526);
// CProductionToolDlg::BuildPortFlashParamBlock: the port's FlashParamBlock as 0x30 filler, then
// the bytes of the port's matched detail entry (bytes 508 to 511 stay filler).
void BuildPortFlashParamBlock(const FlashListTables& tables, PORT_RECORD& port, bool platform3185);
// CDialog_AdvanceMode::SelectFlashPart: fills block (a configuration's FLASH_PARA) for the named
// part, from the index tables without a drive, from the detail tables with one (port: the first
// tool port with a drive). Returns true.
bool SelectFlashPart(FlashListTables& tables, const std::string& name, bool devicePresent, PORT_RECORD* port,
                     uint8_t (&block)[512]);
