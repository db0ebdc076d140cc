// CMpToolV1Dlg: the single-chip tool's main dialog (102): the 17 port records, the busy and LED
// flags, the tiles, the run lock and the buttons.
#pragma once

#include <atomic>
#include <string>

#include "platform/ui/afx.h"
#include "platform/win/time_info.h"
#include "singlechip/config/flash_table.h"
#include "singlechip/config/production_config.h"
#include "singlechip/port_record.h"
#include "singlechip/port_steps.h"

class CMpToolV1Dlg : public CDialog {
 public:
  // Status tile states (0: none shown yet).
  enum TileState { kTileNone = 0, kTileBusy = 1, kTilePass = 2, kTileFail = 3, kTileEmpty = 4, kTileSample = 5 };

  explicit CMpToolV1Dlg(CWnd* parent = nullptr);
  ~CMpToolV1Dlg() override;

  void SetEnableState(int mode);
  bool EnsurePortOpen(int port);
  // The drive picture into all 16 picture tiles.
  void ResetPictureTiles();
  void SetTileState(int port, TileState state);
  TileState TileStateOf(int port) const { return tileState_[port]; }

  // The configuration (file "<current name>.cfg"): read into `config`, the summary shown; false
  // when the file cannot be opened.
  bool ReadConfigFile();
  bool WriteConfigFile();
  void ListConfigFiles();
  // Both revisions' flash lists ('A' into flashTables[0], 'B' into [1]) from the folder of the
  // configuration's Bin 2 mode.
  void LoadFlashList();
  void ParseLedSetting(const char* text) { ParseLedSettingText(text, config.ledBytes); }

  // Run log and run times.
  void MakeLogFileName();
  void MarkRunStart();
  void MarkRunEnd();
  void ShowStartTime();
  void ShowEndTime();
  // "ErrorCodes.txt" into list 1093; false (and the one item "Load error code table fail") when
  // the file cannot be opened.
  bool LoadErrorCodeList();

  char logFileName[32] = {};
  std::string startLine, endLine;
  SYSTEMTIME startTime = {}, endTime = {};
  bool startTimeValid = false, endTimeValid = false;
  std::string codeSwapVersions[2];  // version texts of the loaded code-swap images, by revision

  PRODUCTION_CONFIG_V1 config;
  FLASH_TABLE_V1 flashTables[2];
  PORT_RECORD_V1 ports[kPortRecordCount] = {};
  BYTE busy[kPortRecordCount] = {};
  BYTE ledOn[kPortRecordCount] = {};
  int foundCount = 0;
  HANDLE runLock = nullptr;  // semaphore, count 1 of 1
  std::atomic<bool> autoScanStop{true};
  std::atomic<bool> autoScanActive{false};
  bool chineseSystem = false;
  bool closeRemovalPopups = false;

 protected:
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnOK() override;
  void OnCancel() override;
  void OnExit();
  void OnStop();
  void OnAdvance();
  void OnIgnored() {}
  void OnTest();
  void OnSelchangeConfig();
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  LRESULT OnShutdown(WPARAM, LPARAM);
  DECLARE_MESSAGE_MAP()

 private:
  void ReadCurrentConfigName();
  void WriteCurrentConfigName();
  void ShowConfigSummary();
  void ApplyConfiguration(bool read);

  HICON icon_ = nullptr;
  HACCEL accelerators_ = nullptr;
  int pictureTiles_[kPortRecordCount] = {};
  int statusTiles_[kPortRecordCount] = {};
  TileState tileState_[kPortRecordCount] = {};
  CBitmap drivePicture_;
  CBitmap statusPictures_[6];  // by TileState

 public:
  // The port's drive: capacity, flash IDs, chip count and interleave, the flash-list entry.
  void IdentifyDrive(int port);
  bool FindFlashPart(int port, BYTE id0, BYTE id1, BYTE id3, BYTE id4);
  // The code-swap images by letter A-D, loaded at start and only read afterwards.
  struct CODE_SWAP_IMAGE {
    char name[9] = {};
    BYTE bytes[1024] = {};
    bool loaded = false;
  };
  CODE_SWAP_IMAGE codeSwapImages[4];

  // Port scan, production run, tiles, LEDs and serials (port_scan.cpp, run_production.cpp, tiles.cpp).
  int ScanDevices();
  void RefreshDeviceList();
  void ScanPorts();
  void OnScan();
  void OnAutoScan();
  void AutoScanLoop();
  bool StartAutoScan();
  void ReleasePortAfterRun(int port);
  void SetPortLed(int port, int level);
  void RestoreLeds();
  void OnLedOff();
  void MarkSelectedTile(int port);
  void OnTileClick(int port);
  void AssignSerials();
  void ShowPortResult(int port);
  void OnAutoLlf();
  void RunProduction();
  void RunPortWorker(int port);
  void DrawPortProgress(int port, int percent, COLORREF colour);
  // Hides the picture tile and shows the text overlay with text, or the reverse.
  void ShowPortOverlay(int port, const std::string& text);
  void ShowPortPicture(int port);
  bool AutoScanChecked();
  void OnStatusTileClicked(UINT id);
  // A double click on a status tile: the port's drive information, built and shown on a thread of
  // its own (drive_info.cpp).
  void OnStatusTileDblClicked(UINT id);
  void OnTileDblClk(int port);
  void ShowPortInfo(int port);
  // Ends the auto scan and waits for it and for a run thread, serving their calls meanwhile.
  void StopBackgroundThreads();

  PORT_STEPS steps = DefaultPortSteps();
  std::atomic<int> runThreadsBusy{0};   // Auto-LLF presses whose run thread is still going
  std::atomic<int> runThreadsEnded{0};  // Auto-LLF presses whose run thread has ended
  std::atomic<int> infoThreadsBusy{0};  // drive-information threads still going
  HANDLE autoScanThread = nullptr;
  int lastProgress[kPortRecordCount] = {};  // the percent each port's bar last showed
};

// The configuration chosen in the list (empty: none).
extern std::string g_currentConfigName;
