// CProductionToolDlg: the production tool's main window (dialog 102) with its 16 port tiles, lamps
// and progress strips, the active configuration and the per-port state of the tool.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/afx.h"
#include "platform/win/sync.h"
#include "platform/win/sync_classes.h"
#include "platform/win/threads.h"
#include "production/config/code_bank.h"
#include "production/config/flash_tables.h"
#include "production/config/production_config.h"
#include "production/config/tool_settings.h"
#include "production/device/port_record.h"
#include "production/device/flash_engine.h"
#include "production/device/vendor_cmd.h"
#include "production/device/port_open.h"
#include "production/device/topology.h"
#include "production/run/app_globals.h"
#include "production/run/bar_code.h"
#include "production/run/lot_summary.h"
#include "production/run/port_tiles.h"
#include "production/run/production_log.h"
#include "production/run/res/resource.h"
#include "production/run/run_ports.h"
#include "production/settings/settings_host.h"
#include "production/step/llf_step.h"
#include "production/step/step_context.h"

// Error code -> line of its description in the error-code description list.
using ERROR_CODE_MAP = std::map<WORD, WORD>;
// What ErrorCodeLine gives for a code the description list does not have: selects no line.
inline constexpr WORD kNoErrorCodeLine = 0xFFFF;
// The line of a port's error: the code's line plus the secondary code; key 99 when the secondary
// code is 99; the code's own line for codes 86 and 87.
WORD ErrorCodeLine(const ERROR_CODE_MAP& map, int code, int secondaryCode);

// Windows version code of a version record: 1 for NT 5.0, 2 for NT 5.1, else 0.
int WindowsVersionCodeOf(DWORD platformId, DWORD major, DWORD minor);

UINT ScanThreadProc(LPVOID dialog);

struct PORT_RESULT_VIEW;

class CProductionToolDlg : public CDialog {
 public:
  explicit CProductionToolDlg(CWnd* parent = nullptr);
  ~CProductionToolDlg() override;

  // What runs outside the window's own members: the message loop, the run and worker threads, and
  // the serial and private-area helpers edition 1.3's steps share.
  BOOL PreTranslateMessage(MSG* msg) override;
  virtual void RunProduction();
  // The run thread after RunProduction, before it lets the next run in.
  virtual void AfterRunThreadRun();
  // The body of PortWorkerThreadProc1..16 for its port: the steps in their fixed order, each one an
  // edition may replace by its own.
  void RunPortWorker(int port);
  // m_runThreadActive: no run thread, a run on, or a run that is over while its thread still ends.
  static constexpr int kRunThreadNone = 0;
  static constexpr int kRunThreadRunning = 1;
  static constexpr int kRunThreadEnding = 2;
  std::atomic<int> m_runThreadActive{0};
  static int HexDigitValue(char c);
  // Record (at least 163 bytes) from the serial text, password and hint: 1, or 0 with the block
  // untouched.
  static int BuildPrivateAreaRecord(BYTE* block, const CString& serial, const CString& password, const CString& hint,
                                    int keyLength);

 protected:
  // Shows lamp image `index` (0-9) on port 1-16's lamp unless it shows it already.
  void SetPortLamp(int port, int index);
  // Blackens the 6-pixel strip at the bottom of the port's tile, 6 pixels in from either side.
  void ClearPortProgress(int port);
  // Writes "<percent>%" into the port's label and paints its bar over the tile, unless the run has
  // finished or the port already failed.
  void DrawPortProgress(int port, int percent, COLORREF colour);
  // Control states: 0 dialog start, 1 a run starts, 2 a run ends.
  virtual void EnableRunControls(int state);
  // The automatic handler's lock of the console buttons; the lock is bit 0 of the handler flags.
  void LockControls();
  void UnlockControls();

  // Port indicator and registry operations (port_indicator.cpp); no control calls them.
  // Port 0: every openable port's indicator on; port n: also toggles port n.
  void TogglePortIndicator(int port);
  void ReadPortCcValue(int port);

  // Loads the named (or the current) configuration into m_config and shows it; an edition with
  // its own file format and counter keys replaces both.
  virtual bool ReadConfigFile(const CString& name);
  virtual void LoadCounters();
  // Writes the active record's counts and next serial to the counter file.
  virtual bool WriteRunCounters();
  // The interleave the next run uses; the settings dialog's Save sets it.
  CString m_runInterleave{"0"};

  // Dialog data used by the run, the workers and the scan.
  PRODUCTION_CONFIG m_config;
  PORT_TABLE m_ports;
  CBitmap m_lampBitmaps[kLampCount];
  CSemaphore m_runLock{1, 1};
  CSemaphore m_rwTestLock{1, 1};
  CString m_computerName{"666"};
  ERROR_CODE_MAP m_errorCodeMap;
  CString m_errorCodeFile;
  std::atomic<BYTE> m_portBusy[kPortRecordCount] = {};
  BYTE m_ledState[kPortRecordCount] = {};
  PORT_TILE_IDS m_tileIds[kToolPortCount + 1] = {};
  int m_windowsVersion = 0;
  // Set when a configuration was selected; the next scan pass redraws every idle drive.
  std::atomic<bool> m_configChosen{false};

  // The lamp image port 1-16 shows; the count of the last scan pass.
  int LampIndex(int port) const { return m_lampIndex[port].load(); }
  int DrivesFound() const { return m_drivesFound.load(); }

  // Combo box 1002 and the manual buttons after a pass: any nonzero count (-1 too) enables them.
  void ShowScanControls(int scanned);
  void OnScan();
  void OnLedOff();
  // Single-device status area (status_text.cpp): writes only while the area is active, which no
  // step of this edition makes it.
  void ShowStatusText(int8_t code);
  bool m_statusAreaActive = false;
  // Set when the settings dialog saved the configuration: the next pass redraws every idle drive.
  std::atomic<int> m_rescanAllRequest{0};

  // Scan thread (scan_thread.cpp).
  void OnAutoScan();
  void ScanThreadLoop();
  // Pause handshake: false when no scan thread runs (nothing to keep apart then), or when giveUp
  // answers true before the thread has paused.
  bool PauseScanThread(const std::function<bool()>& giveUp = {});
  // The pause asked for without waiting: the thread suspends itself before its next pass.
  void RequestScanPause();
  // Clears a pause still asked for and resumes the thread when it has paused.
  void ResumeScanThread();
  // Ends the thread and waits for it, pumping messages on the UI thread.
  void EndScanThread();
  // True from the start of the scan thread until it has left its loop.
  bool ScanThreadActive() const { return m_scanActive.load() != 0; }
  // Takes the run lock as the dialog's own commands do: the scan thread stands back while one
  // waits, and the UI thread keeps pumping.
  void LockRunLock(CSingleLock& lock);
  // True while the scan thread sits in its pause handshake.
  bool ScanThreadPaused() const { return m_scanSuspended.load() != 0; }
  // How long one try of the scan thread for the run lock waits while a run holds it, so that a
  // waiting scan does not spin on a core.
  DWORD m_runLockRetryMs = 200;

  void OnLanguageSwitch();

  // CD-ROM image and hidden-area file store steps.
  bool WriteCdromImage(int port);
  bool VerifyCdromImage(int port, CVendorCmd& cmd);
  virtual int WriteHiddenAreaFiles(int port);
  // Read/write test and file-copy test steps (rw_test_step.cpp, file_copy_step.cpp).
  virtual int RunRwTest(int port);
  virtual int RunFileCopyTest(int port);
  // Low-level format step (production/step/llf_step.cpp over MakeLlfContext, llf_dialog.cpp).
  virtual int RunLlf(int port);
  int FindMarkedBlock(int port, CFlashEngine& engine, int group, int mode);
  HANDLE m_rebootTimers[kPortRecordCount] = {};
  prodcfg::CodeBankLookup m_codeBank[kPortRecordCount];
  // Pre-copy step (production/step/precopy_step.cpp; the folder walks in precopy_step.cpp).
  virtual int RunPreCopy(int port, class DEVICE_TOOL tool);
  // Format step (production/step/format_step.cpp): lays out the LUNs and formats each volume; the
  // third argument is not read.
  virtual int FormatPortDisk(int port, DEVICE_TOOL& tool, int unused = 0);

  // USB parameter block step, serial numbers and the private-area record (usb_param_step.cpp,
  // serial_numbers.cpp, private_area_record.cpp).
  virtual int WriteUsbParameterBlock(int port);
  void NextSerialNumber();
  static CString IncrementSerial(CString serial);
  CString DecrementSerial(CString serial, int count);
  void ResetSerialNumber();
  void DecrementRunSerial(int count);
  void IncrementRunSerial();
  static int HexTextToInt(const char* text, int count);
  static WORD ByteToHexText(const BYTE* value);
  void ParseLedSetting(const char* text);
  // Serial text of the most recent drive outside station mode.
  CString m_lastSerialText;
  // The two run-serial functions' work text and their call counter.
  char m_serialWorkText[30] = {};
  int m_serialWorkCount = 0;
  // Mode "1" draws from one generator seeded once, so drives of the same second differ.
  std::mt19937 m_serialRandom{std::random_device{}()};
  void ShowStartTime();
  virtual int OpenAndCheckPort(int port);
  bool OpenPort(int port);
  void ClosePort(int port);
  void CloseAllPorts();
  // Results of a run.
  virtual void ShowPortResult(int port);
  // Per-code failure counters (the handler's "@LOT" clears them from its reader thread).
  DWORD CodeCount(int code) const { return m_codeCounts[code & 0xFF].load(); }
  void ClearCodeCounts();
  // Production log (production_log.cpp): the dialog's log object, which reads the port's record.
  void MakeLogFileName() { m_log.MakeLogFileName(); }
  std::string LogFileName() const { return m_log.LogFileName(); }
  std::string LogFilePath() const { return m_log.LogFilePath(); }
  bool OpenPortLog(const CString& text) { return m_log.OpenPortLog(text); }
  // "PORT %i ... STRAT" at a step's start when OUTPUTLOG is on.
  void LogStepStart(const char* format, int port) { m_log.LogStepStart(format, port); }
  void WriteFormatResultLine(int port) { m_log.WriteFormatResultLine(port, m_ports[port]); }
  void WriteStartLines(int port) { m_log.WriteStartLines(port, m_ports[port], g_CurrentConfigName, m_config.LINE); }
  void WriteCodeSwapResultLine(int port) { m_log.WriteCodeSwapResultLine(port, m_ports[port], m_codeSwapImages); }
  void WriteUBlockResultLine(int port) { m_log.WriteUBlockResultLine(port, m_ports[port]); }
  void WriteLlfResultLine(int port) { m_log.WriteLlfResultLine(port, m_ports[port]); }
  void WriteEraseGoodResultLine(int port) { m_log.WriteEraseGoodResultLine(port, m_ports[port]); }
  void WriteFlashCheckResultLine(int port) { m_log.WriteFlashCheckResultLine(port, m_ports[port]); }
  void WriteCopyResultLine(int port) { m_log.WriteCopyResultLine(port, m_ports[port]); }
  void WriteFrameLine(int kind) { m_log.WriteFrameLine(kind); }
  // Lot summary of the automatic handler's lots (lot_summary.cpp): the dialog's lot object, written
  // with the configuration, the counters and the card size as they stand.
  void MakeSummaryFileName() { m_lotSummary.MakeSummaryFileName(); }
  void StampLotStartTime() { m_lotSummary.StampLotStartTime(); }
  void StampLotEndTime() { m_lotSummary.StampLotEndTime(); }
  bool WriteLotSummary() { return m_lotSummary.WriteLotSummary(LotSummaryInputs()); }
  std::string SummaryFileName() const { return m_lotSummary.SummaryFileName(); }
  void SetLotSerialRange(const std::string& start, const std::string& end) {
    m_lotSummary.SetLotSerialRange(start, end);
  }
  LOT_CARD_SIZE m_lotCardSize;
  // Waits, pumping, until the run thread has left RunProduction.
  void WaitForRunThread();
  bool RunThreadActive() const { return m_runThreadActive.load() != kRunThreadNone; }
  // A lot summary or production log that could not be written: the operator is told, and the next
  // run does not start until the summary is written again and the log file takes a line.
  bool SaveUnsavedLotSummary() { return m_lotSummary.SaveUnsavedLotSummary(LotSummaryInputs()); }
  bool LogWritesAgain() { return m_log.LogWritesAgain(); }
  CWinThread* m_portWorkers[kPortRecordCount] = {};

  // True when a drive letter D: to Z: lies on the disk at the device path.
  bool DiskHasDriveLetter(LPCSTR devicePath);
  // Empties the configuration fields before a configuration read.
  void ClearConfigFields();
  // Texts of the hidden static controls 1001, 1027, 1003 and 1004, in that order.
  void ShowFlashInfoTexts(LPCSTR first, LPCSTR second, LPCSTR third, LPCSTR fourth);
  // "folder\name" into the buffer.
  static void JoinPath(char* buffer, std::size_t size, LPCSTR folder, LPCSTR name);
  static bool BytesEqual(const void* a, const void* b, std::size_t count);
  static BOOL OnFormatProgress(int command, DWORD subAction, void* information);
  static bool FormatProgressResult();
  // Tile clicks, port information and bar-code input
  // Builds the port's information text and shows it in an "Info" window on the calling thread.
  void ShowPortInfo(int port);
  // Puts the port's information lines into the text; it stays as it was when the run lock is not
  // had within 3 seconds.
  virtual void BuildDeviceInfoText(int port, CString& text);
  // The lamp's click and double-click of port 1-16.
  void ClickPortTile(int port);
  void StartPortInfoThread(int port);
  std::atomic<int> m_infoThreads{0};
  BAR_CODE_INPUT m_barCode;
  // Code-swap images
  // Folders A to D of "CodeSwap" below the working folder: the first image of each; true.
  bool LoadCodeSwapImages();
  // What control 1095 shows for the records as they stand.
  std::string CodeSwapStateText() const;
  CODESWAP_IMAGE m_codeSwapImages[4]{};

  // Shows the tile picture (image 6) on every port's tile, erasing progress bars drawn over them.
  void ResetPortLamps();
  FlashListTables m_flashTables;
  CSemaphore m_rebootLock{1, 1};
  CRITICAL_SECTION m_driveLetterSection{};
  void ReleasePort(int port);
  // Error-code description list and language switch (error_codes_dlg.cpp).
  bool OpenErrorCodeFile();
  bool LoadErrorCodeTable(ERROR_CODE_MAP& map, const CString& path);
  int RunRwTestPass(DWORD firstLba, DWORD lastLba, int passKind, int patternMode, CVendorCmd* cmd, int port,
                    CFile* file);
  int MapRwTestResult(int passResult, int& errorCode, int& secondaryCode);
  // The physical defect scan of one block group; no step calls it.
  int ScanZoneDefects(int port, CFlashEngine& engine, int group, const BYTE* badBlockBitmap);
  // The step's context: the port context with this dialog's erase radios, message boxes, reboot
  // lock, timers, code-bank lists and flash lists, and the step's default.ini settings.
  LLF_CONTEXT MakeLlfContext();
  // Creates or opens the manual-reset timer "RebootTimer<port>" into the port's slot and arms it
  // once for LLFTimeOut seconds; the arming result.
  BOOL StartRebootTimer(int port);
  int GetPortFatType(int port);
  void LoadCodeBankEntries(int port);
  std::string SelectCodeBankImage(int port, prodcfg::CodeBankKind kind);
  int PreCopyFolder(char* path, struct FAT_GEOMETRY& geometry, DWORD parentCluster, DWORD& nextFree,
                    class CVendorCmd& cmd, DWORD bytesPerCluster, BYTE* clusterBuffer, struct DIR_ENTRY_SET& set);
  // Production run (run_supervisor.cpp, port_worker.cpp, port_result.cpp, production_log.cpp,
  // lot_summary.cpp, serial_links.cpp).
  virtual void OnAutoLlf();
  void OnStop();
  virtual bool VerifyIspBlock(int port);
  int GetPortCapacityMb(int port);
  void SetPortLed(int port, int value);
  bool AppendRouteEntry(const char* text);
  void OnEraseAll();
  // Helpers that no operation calls (flash_info.cpp). The bitmap of the block numbers listed in
  // four sectors of the block's first page (the configuration's flash parameters give the geometry).
  int ReadBadBlockBitmap(int port, CFlashEngine& engine, BYTE* bitmap, DWORD block);

  // What only the window itself, its handlers and its editions call.
  // The same bar 6 pixels higher, without the label.
  void DrawPortSecondBar(int port, int percent, COLORREF colour);
  static bool ConsoleLocked();
  void DetectWindowsVersion();
  // The maker's driver (driver_control.cpp): installed at start when default.ini asks for it,
  // removed at exit when allowed.
  void InstallDriverOnStart();
  void RemoveDriverOnExit();
  bool ReleasePortsForExit();
  BOOL DeleteRegistryTree(HKEY key, LPCSTR subKey);
  // Preparation step of start-up, runs and scans; it has no effect.
  void NoOp() {}
  // Configuration list and loading.
  void ListConfigFiles();
  void ConvertIniConfig();
  void ReadComputerName(CString& text);
  ConfigEnvironment MakeConfigEnvironment() const;
  // Advance..: runs the environment setting dialog, then reloads the configuration.
  virtual void OnAdvance();
  SETTINGS_HOST MakeSettingsHost();
  // Runs the edition's settings dialog modally over the paused scan.
  virtual void RunSettingsDialog(const uint8_t* flashEntry);
  SYSTEMTIME m_runStartTime{};
  SYSTEMTIME m_runEndTime{};
  CSemaphore m_patternLock{1, 1};
  CString m_zeroText{"0"};
  CFont m_portFont;
  HICON m_hIcon = nullptr;
  HACCEL m_hAccel = nullptr;
  bool m_portRowsShown = false;
  // Scan pass and display (scan_display.cpp): the scanned count goes to m_drivesFound.
  virtual int ShowScanResult();
  void RefreshScanDisplay();
  BOOL Rescan();
  void OnRescanCommand();
  // The port's mixed-flash parameter block from its flash-list entry.
  void FillMixedFlashBlock(int port);
  // The run lock within ms, counted as a waiter so that the scan lets it go between its passes.
  BOOL LockRunLockWithin(CSingleLock& lock, DWORD ms) {
    ++m_runLockWaiters;
    const BOOL locked = lock.Lock(ms);
    --m_runLockWaiters;
    return locked;
  }
  // The pause after each topology scan; on the scan thread it ends early when the thread is asked
  // to end.
  void PauseAfterTopologyScan(DWORD ms);
  // True on the scan thread once it is asked to end: its pass then leaves the window as it is.
  bool ScanEndRequested() const;
  // The ports from `fromPort` on whose change the ending pass did not draw: the next pass draws them.
  void KeepUndrawnChanges(int fromPort);
  void RestoreUndrawnChanges();
  std::atomic<std::uint32_t> m_undrawnPorts{0};
  DWORD m_patternSectorCounter = 0;  // pattern 0's sector counter, under m_patternLock
  void OnEraseGoodManually();
  void OnEraseGood();
  int PreCopyRootFolder(const char* source, struct FAT_GEOMETRY& geometry, class CVendorCmd& cmd);
  // The port context the steps of a run take (port_steps.cpp): this dialog's ports, record, locks
  // and settings, with its status area; an edition builds its own from its settings.
  STEP_CONTEXT MakeStepContext();
  // Steps 7 to 22 of a run that was not refused, under the run lock.
  void RunPortsUnderLock();
  // OnStop's wait for the ports, which ends early when giveUp answers true.
  void StopRun(const std::function<bool()>& giveUp);
  void StampRunStart();
  void StampRunEnd();
  void ShowEndAndTotalTime();
  // Serial links of the handler and the power board: settings, hooks, open at start, close at exit.
  // default.ini's link keys into the link settings (before the handler state is reset).
  static void CopySerialSettings();
  void InstallSerialHost();
  void OpenSerialLinks();
  // The links' hooks uninstalled and the links closed when they are still open.
  void CloseSerialLinks();
  // What follows a configuration read at start or on the handler's DOWNLOADINI.
  void TakeLoadedConfiguration();
  // The run thread's run is over: an Auto-LLF from now on waits for the thread instead of being lost.
  void MarkRunThreadEnding();
  // Auto-LLF's look at the last run thread: waits, serving the window, while it is only ending; true
  // once no run thread is left, false while a run is on.
  bool WaitForEndingRunThread();
  // Exit and Cancel serve the window while they release the ports: an Auto-LLF served meanwhile
  // must not start a run on ports being closed under a dialog about to end. True when refused,
  // the handler answered.
  bool RefuseRunForExit();
  // The run thread started, unless an Exit has begun (refused, the handler answered) or the thread
  // could not be made; true when it runs.
  bool StartRunThread();
  std::atomic<bool> m_exitInProgress{false};
  // Counters a run could not write to information.ini: kept in memory, written again before the
  // next run, which does not start while they cannot be. False when they are still unsaved.
  bool SaveUnsavedCounters();
  void ShowCounterWriteFailure();
  std::atomic<bool> m_countersUnsaved{false};
  // Whether the last configuration read found a file that held any value at all.
  std::atomic<bool> m_configUsable{false};
  // A run under the automatic handler that does not start still answers it: each port of its mask
  // with the code, the others with 00.
  void AcknowledgeRefusedRun(int code);
  std::atomic<DWORD> m_codeCounts[256] = {};
  // Configuration selection and console controls (console_controls.cpp).
  virtual void OnSelchangeConfig();
  // Selects the first entry of the configuration list that begins with the name, letter case
  // ignored; false when none does.
  bool SelectConfigEntry(const std::string& name);
  void OnBrowseConfigFolder();
  void OnResetHub();
  void OnEraseNone();
  void OnEnableEraseModes();
  void OnConnection();
  // Progress callback of the system's disk format: the format-result flag is false after command
  // 11 (done) with a zero information byte, else true; always TRUE. Nothing reads the flag.
  static constexpr int kFormatDone = 11;
  // Selects the description of the port's result and the port's entry in the scan list; 0 when the
  // port has no drive.
  int OnPortTileClick(const ERROR_CODE_MAP& map, int code, int secondaryCode, int port);
  // Ends the open "Info" windows and waits, pumping, until their threads have left.
  void CloseInfoWindows();
  // The "Info" windows open now; none opens once the dialog is going away.
  void RunInfoDialog(class CInfoDlg& dlg);
  std::mutex m_infoMutex;
  std::vector<class CInfoDlg*> m_infoDialogs;
  bool m_infoClosing = false;

  // The run thread's wait for its workers, pumping its messages: until no port is busy, or after a
  // stop until the running-port count is 0, which gives every occupied port the user-stop code.
  void WaitForPorts();
  // The supervisor's port work's context (run_ports.h) over this dialog's ports, record, counters and
  // the edition's hooks.
  RUN_PORTS_CONTEXT MakeRunPortsContext();
  // Each port's result once the workers have ended: an occupied port's display (released unless Auto
  // Scan keeps it), an empty port's entry in the handler's code text.
  void ShowPortResults(bool autoScan);
  // The drive series mode (OPALIX_SERIES) of the edition's settings: the worker's hidden-area step.
  virtual bool DriveSeriesMode() const;

  // The run thread's pass under the run lock (RunPortsUnderLock) in edition 2.0's order; an edition
  // replaces only these points of it, each one edition 2.0's own behaviour by default.
  // Runs the work on the window's thread; edition 2.0 lets each control call go there on its own.
  virtual void RunOnWindowThread(const std::function<void()>& work);
  virtual bool AutoHandlerMode() const;
  virtual bool StationMode() const;
  // Automatic-handler presets: a new lot's zero counts, then each port's code from the hub table and
  // the handler's port mask; an edition may take the two in its own order.
  virtual void PresetHandlerCodes();
  void ZeroNewLotCounts();
  // A port of the mask without a drive gets code 50 and is counted by CountMissingDrive.
  void PresetPortCodes();
  virtual void CountMissingDrive();
  // On the window's thread with the start stamp; and with the Auto Scan check after the workers.
  virtual void OnWorkersStarting();
  virtual void OnWorkersEnded();
  // Before the first worker starts; edition 2.0 checks each port as it starts it.
  virtual void CheckPortsBeforeStart();
  // Each occupied port in turn: its check and lamp (PreparePortStart), then its worker.
  void StartPortWorkers();
  // The controller check against the configuration, then the running lamp.
  virtual void PreparePortStart(int port);
  // A worker the class library did not start: its port is neither busy nor counted.
  virtual void OnWorkerNotStarted(int port);
  // The power board's voltage and current checks after the workers.
  virtual void CheckBoardReadings();
  // After the results and the end time: the power board's stop and lamps, and the controls of an
  // ended run.
  virtual void AfterPortResults();
  // The counters to information.ini and the configuration read again; unsaved counters are kept.
  void SaveRunCounters();
  virtual void BeforeRunCountersWritten();
  virtual void AfterRunCountersWritten();
  // The end of every run thread's run, refused ones after the lock included (flags, handler, erase).
  void EndRunProduction();
  virtual void ResetEraseMode();
  void ShowPortTiles();

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;
  void OnCancel() override;
  void OnTestCode();

  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnDestroy();
  HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
  void OnTestButton();
  void OnTogglePortRows();
  void OnNoAction() {}

  void ShowConfigSummary(const ConfigSummary& summary);
  // A scanned port's handle opens (and is closed again); false, with the port failed, when not.
  bool ScannedPortOpens(int port);
  // The scan's summary ("DUT n " for each present port after `found`, or `none` when no drive was
  // scanned), kept in port 0's path.
  void StoreScanSummary(std::string found, const std::string& none, int scanned);
  // A port's result on its controls: lamp, result box and status line.
  void PaintPortResult(int port, const PORT_RESULT_VIEW& view);

  // Its failures show over this window.
  CLotSummary m_lotSummary{[this](LPCSTR text, LPCSTR caption, UINT type) { return MessageBox(text, caption, type); }};

  DECLARE_MESSAGE_MAP()

 private:
  // Thread procs and the editions' shared step context, which read the dialog's own state.
  friend UINT ScanThreadProc(LPVOID dialog);
  friend STEP_CONTEXT LineStepContext(CProductionToolDlg& dialog);
  static UINT PortInfoThreadProc(LPVOID param);
  LOT_SUMMARY_INPUTS LotSummaryInputs() const;
  void SetLabelTexts();
  void ShowPortField(int port, const std::string& text);
  void RescanUnderLock(int controlId);
  void PaintBar(int port, int percent, COLORREF colour, int topFromBottom, int bottomFromBottom);
  void StartScanThread();
  void RequestScanEnd();

  // Written by the scan pass, read by the UI thread.
  std::atomic<BYTE> m_lampIndex[kToolPortCount + 1] = {};
  std::atomic<int> m_drivesFound{0};

  CWinThread* m_scanThread = nullptr;
  std::atomic<int> m_scanExitRequest{0};
  // Set with the exit request (manual reset): the scan display's pause waits on it.
  HANDLE m_scanEndEvent = nullptr;
  std::atomic<BYTE> m_scanSuspendRequest{0};
  std::atomic<BYTE> m_scanSuspended{0};
  std::atomic<int> m_scanActive{0};
  // UI thread only: Auto Scan is being switched off and waits for the last pass.
  bool m_scanEnding = false;
  // UI-thread operations waiting for the run lock (the scan thread then makes no pass).
  std::atomic<int> m_runLockWaiters{0};

  // Its file lies in the folder the configuration reader records; its failures show over this window.
  CProductionLog m_log{m_config.workingDirectory, g_ToolSettings.OUTPUTLOG, LogLineLock(),
                       [this](LPCSTR text, LPCSTR caption, UINT type) { return MessageBox(text, caption, type); }};
};
