// The Flash Test page (dialog 129): eight device slots, the flash part lists, the Get Info
// read-out, the saved information texts and the single controller services the tests use.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "flashprobe/flash_list_flat.h"
#include "flashprobe/script_entry.h"
#include "platform/ui/afx.h"
#include "production/device/vendor_cmd.h"

namespace flashprobe {
// The block of the last sector the controller read: status-window bytes 145-147, one 24-bit
// number, high byte first (a sum of the three bytes is right only below block 256).
inline int StatusWindowBlock(const BYTE* window) { return window[145] << 16 | window[146] << 8 | window[147]; }
}  // namespace flashprobe

// The Get Info text: one "name: value//" line per item; Save, Load and Compare read it back.
using DEVICE_INFO_TEXT = std::string;
// The sector of the chosen part's flash parameters, sent with vendor command 0xC2 once the erase
// image is mounted.
using FLASH_PARAMETER_SECTOR = BYTE[512];
// One script command as "Add" writes it: eleven comma-ended fields in parentheses, then CR LF.
using TEST_SCRIPT_LINE = std::string;
// One of the tool's error numbers and the text ShowTestError shows for it.
struct TEST_ERROR_CODE {
  int number;
  const char* text;
};

struct TEST_DEVICE_RECORD {
  HANDLE hDevice = INVALID_HANDLE_VALUE;
  int pageGeometryBit = 0;
  std::string partNumber;
  int detailIndex = -1;
  int totalFlashSizeMb = 0;
  char devicePath[256] = {};
  int dualChannel = 0;
  BYTE flashIds[40] = {};
  BYTE uniqueIds[8][16] = {};
  int numberOfFlash = 0;
  int listEntryIndex = -1;
  int blockCode = 0;
  int listPagesPerBlock = 0;
  int sectorsPerPage = 0;
  int chipSectorsPerPage = 0;
  int pagesPerBlock = 0;
  int blockCount = 0;
  int sBlockCount = 0;
  int sBlock[8] = {};       // S-Block1..7 at 1..7
  BYTE sBlockEcc[8] = {};   // likewise
  BYTE sBlock7Found = 0;
  int parameterBlockPage = 0;
  int lastLba = 0;
  int errorCode = 0;
  char serialNumber[25] = {};
  BYTE vid[2] = {}, pid[2] = {};
  char vendorName[8] = {};
  char productName[16] = {};
  BYTE codeSwap[2] = {};
  std::string codeBankText;
  std::string toolVersionText;
  BYTE parameterBlock[2048] = {};
  BYTE rwTestMode = 0;
  DWORD chipId = 0;
  int sectorModulus = 0;
};

class CPropertyPageFlashTest : public CPropertyPage {
  DECLARE_DYNAMIC(CPropertyPageFlashTest)
 public:
  // The folder whose default.ini, FlashList and CodeBank the page reads (the current directory).
  CPropertyPageFlashTest();
  ~CPropertyPageFlashTest() override;

  BOOL OnInitDialog() override;
  void ResetControls();
  void LoadTestSettings();

  // Device scan and selection.
  void OnReScanDevice();
  void OnSelectDevice();
  bool OpenDevice();
  bool MatchFlashId(const BYTE* id, int slot, const std::string& partName);
  void ShowTestError(int error);
  static const char* TestErrorText(int error);
  bool LoadFlashListIndex();
  bool LoadFlashListDetail();

  // Get Info.
  void OnGetInfo();
  bool FormatDeviceInfo(DEVICE_INFO_TEXT& text);
  bool ReadDeviceInfo();
  bool LocateParameterBlock(int slot, BYTE* buffer, int detail);
  int GetFlashSizeMb() const;
  bool GetFormattedSizeMb(int* sizeMb);

  // Controller services.
  int WriteRegister(BYTE value, WORD reg);
  int IssueUniqueIdCommand(int chip, BYTE kind);
  void WriteSkipPatch(CVendorCmd* cmd, int device);
  // The names Get Info and the read-write tests know these two by.
  int SelectUniqueIdPage(int chip, BYTE command) { return IssueUniqueIdCommand(chip, command); }
  void SetFlashTimingRegisters(CVendorCmd* cmd, int device) { WriteSkipPatch(cmd, device); }
  void MapLogicalToPhysical(int& block, int& page, int& sector) const;
  void OnLogicalToPhysical();
  void OnStop() { m_bStop = 1; }
  long ReadNumberField(int id) const;

  // Code-bank erase.
  bool EraseWithCodeBank(int mode);
  void BuildParameterSector(FLASH_PARAMETER_SECTOR& sector) const;
  bool DownloadCodeImage(BYTE* buffer, int slot);
  bool EraseAllByCodeBank();

  // Single operations with the page's address fields (no control of the page calls them).
  void ReadSingle();
  void WriteSingle();
  void EraseAllBlocks();

  // Information files.
  void OnSaveInfo();
  void OnSaveAs();
  void OnLoadInfo();
  void OnCompareInfo();
  bool SaveInfoTo(const std::string& path);
  bool LoadInfoFrom(const std::string& path);
  std::string BuildComparison() const;
  // Appends the item's current and loaded values (each followed by `tabs` tabs) and the verdict.
  void CompareInfoItem(std::string& table, const char* name, int tabs) const;

  // Radio handlers.
  void OnPatternModeChange();
  void OnInfoTextChange() {}
  void OnLogicalAddress();
  void OnPhysicalAddress();
  void OnPbaRadio() { OnPhysicalAddress(); }
  void OnRangeAll();
  void OnRangeSectors();
  void OnRangePercentage();
  void OnClearScreen();
  void OnEraseFunction();
  void OnReadFunction();
  void OnReadRadio() { OnReadFunction(); }
  void OnWriteFunction();
  void OnScanDefectFunction();
  // The read-write radios set the page up as Write does, Get Defect Info as Scan Defect does.
  void OnRwTestFunction() { OnWriteFunction(); }
  void OnRwTestMode1() { OnWriteFunction(); }
  void OnRwTestMode2() { OnWriteFunction(); }
  void OnRwTestMode3() { OnWriteFunction(); }
  void OnGetDefectInfoFunction() { OnScanDefectFunction(); }
  void OnOpenPatternFile();

  // Test scripts: the script box, its file and the run of its lines.
  void OnAddScript();
  void OnClearScript();
  void OnDeleteScript();
  void OnSaveScript();
  void OnLoadScript();
  void OnExecution();
  bool BuildScriptLine();
  bool CheckScriptParameters();
  bool SaveScriptTo(const std::string& path);
  bool LoadScriptFrom(const std::string& path);

  // The script functions. The worker tests set their ok flag on success and the done flag always.
  void TestErase();
  bool TestRead(int entry);
  void TestWrite();
  void TestReadWrite();
  void TestScanDefect();
  bool TestGetDefectInfo();
  // The block-status table of bypassing tests (64 KB): false after test error 65.
  bool ReadBlockStatusTable(CVendorCmd& cmd, BYTE* table);
  // Marks the blocks whose block-information record carries the system mark: false after error 20.
  bool MarkSystemBlocks(CVendorCmd& cmd, BYTE* table);
  const SCRIPT_ENTRY& Entry() const { return m_entries[m_nScriptIndex.load()]; }
  // The progress box (1084); the values shown during the current entry are kept in order.
  void SetProgress(int percent);
  std::vector<int> ProgressShown() const;
  bool Stopped() const { return m_bStop.load() != 0; }
  // A test's error after the lines it has written so far (which ShowTestError alone would drop).
  void ReportTestError(int error) {
    ShowInfoText();
    ShowTestError(error);
  }
  // The worker's last act: its result flag (when it succeeded), then the done flag.
  void FinishWorker(std::atomic<BYTE>* ok);

  // The info box: its text goes through m_infoText.
  void ShowInfoText();
  TEST_DEVICE_RECORD& Current() { return m_devices[m_nCurrentDevice]; }

  CFont m_infoFont;
  std::string m_infoText;
  std::string m_scriptText;
  int m_nCurrentDevice = 0;
  BYTE m_bNoParameterBlock = 0;
  BYTE m_bFANormal = 1;
  BYTE m_bUniqueId = 0;
  std::atomic<BYTE> m_bStop{0};
  SCRIPT_ENTRY m_entries[flashprobe::kMaxScriptEntries];
  int m_nEntries = 0;
  std::atomic<int> m_nScriptIndex{0};
  std::atomic<BYTE> m_bDone{1};
  std::atomic<BYTE> m_bEraseOk{0}, m_bWriteOk{0}, m_bReadWriteOk{0}, m_bScanDefectOk{0};
  mutable std::mutex m_progressLock;
  std::vector<int> m_progressShown;
  std::atomic<int> m_nProgressShown{0};  // the number the progress box shows
  TEST_DEVICE_RECORD m_devices[9];
  std::vector<std::unique_ptr<flashprobe::FLASH_LIST_INDEX>> m_index;
  std::vector<std::unique_ptr<flashprobe::FLASH_LIST_DETAIL>> m_detail;
  std::string m_loadedInfo;   // at most 2048 bytes
  std::string m_currentInfo;  // at most 2048 bytes
  BYTE m_bGotInfo = 0;
  BYTE m_bLoaded = 0;
  std::string m_candidates[16];
  std::string m_chosenPartNumber;
  // [OTHERS] LLFTimeOut of default.ini: the limit of the capacity poll after a full erase.
  int m_nLlfTimeOutSeconds = 20;

 protected:
  DECLARE_MESSAGE_MAP()
};

// The page of the running program (set by OnInitDialog); the Flash PN dialog reads it.
extern CPropertyPageFlashTest* g_pFlashTestPage;
// The last flash id (bytes 0, 1, 3) whose list details are loaded.
extern BYTE g_lastLoadedFlashId[3];

class CPropertyPageAbout : public CPropertyPage {
  DECLARE_DYNAMIC(CPropertyPageAbout)
 public:
  CPropertyPageAbout();
  ~CPropertyPageAbout() override;

 protected:
  DECLARE_MESSAGE_MAP()
};

class CFLASHPNDialog : public CDialog {
  DECLARE_DYNAMIC(CFLASHPNDialog)
 public:
  explicit CFLASHPNDialog(CWnd* parent = nullptr);
  ~CFLASHPNDialog() override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnSelChange() {}

 protected:
  DECLARE_MESSAGE_MAP()
};
