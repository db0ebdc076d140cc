// Edition 1.3's main dialog 102: edition 2.0's dialog with edition 1.3's flash list rule, scan
// display and support list; its message map falls back to the shared one for every handler it
// does not replace.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "production/edition13/config/code_bank13.h"
#include "production/edition13/config/config13.h"
#include "production/step/step_context.h"
#include "production/edition13/config/llf_blocks13.h"
#include "production/edition13/run/llf13.h"
#include "production/edition13/run/port_check13.h"
#include "production/run/production_tool_dlg.h"

namespace e13 {

// The configured part name while DefaultConfigEn is on and no configuration was saved: no flash
// list entry carries it, so the first matched part takes its place.
inline constexpr char kDefaultPartName[] = "default_31853417";

class CProductionToolDlg : public ::CProductionToolDlg {
 public:
  explicit CProductionToolDlg(CWnd* parent = nullptr);
  ~CProductionToolDlg() override;

  // Key messages go to the accelerator table only.
  BOOL PreTranslateMessage(MSG* msg) override;
  // The run thread's calls through the shared window (run_supervisor13.cpp).
  void RunProduction() override;
  void AfterRunThreadRun() override;

 protected:
  int ShowScanResult() override;
  // The shared selection, then the support list of the configuration and the three lines of
  // current_config.txt.
  void OnSelchangeConfig() override;
  // The shared Advance.., then the support list of the configuration it reloaded.
  void OnAdvance() override;
  // Button 1333: selects and loads the configuration whose title equals box 1300's text.
  void OnLoadBarcodeConfig();
  // Edition 1.3's settings dialog, with the load options and the summary of this dialog.
  void RunSettingsDialog(const uint8_t* flashEntry) override;
  void OnNothing13() {}
  // The lot number's box: a change takes effect when the run reads it.
  void OnChangeLotNo() {}
  // The "Info" window's text of a port (device_info13.cpp).
  void BuildDeviceInfoText(int port, CString& text) override;
  // Configurations are edition 1.3 files with its counter keys: LoadConfigFile into the active
  // record, its summary shown after a load that opened the file.
  bool ReadConfigFile(const CString& name) override;
  // The automatic handler's load: the main dialog's own reader, whose current and LED texts read
  // "No data" for sections the file lacks; the texts are shown whether or not the file opened.
  bool ReadHandlerConfigFile(const CString& name);
  void LoadCounters() override;
  // "Pass Num", "Fail Num" and the next serial start, which the next load takes.
  bool WriteRunCounters() override;
  // The next serial start alone, written before a drive gets the serial before it.
  bool KeepSerialStart(const std::string& serial);
  // The active record with what only edition 1.3 reads; m_config is its shared part.
  e13::PRODUCTION_CONFIG m_config13;

  // The rest of the scan thread while a run holds the run lock.
  static constexpr DWORD kRunLockRestMs = 50;

  // The code-bank support list of the active configuration; loaded flag set at every selection.
  void SetSupportList(std::vector<std::string> list);
  std::vector<std::string> SupportList() const;
  std::atomic<bool> m_supportListLoaded{false};
  // Line 3 of current_config.txt ("Enum=0" or "Enum=1").
  int m_enumerationFlag = 0;

  // Production run (run_supervisor13.cpp): the run thread, its pass under the run lock and the
  // workers are edition 2.0's; Auto-LLF, the supervisor's gate and refusals, the points of the pass
  // that the edition varies and the worker's steps are edition 1.3's.
  void OnAutoLlf() override;
  // A port's result after the run, edition 1.3's (post_llf_steps13.cpp): counts, block stamp, LED,
  // route entry, handler text and the daily result log, then the tile, lamp and counters shown.
  void ShowPortResult(int port) override;
  // The steps of edition 2.0's worker, edition 1.3's own; each returns at once when the port already
  // has a code.
  int OpenAndCheckPort(int port) override;
  int RunLlf(int port) override;
  bool VerifyIspBlock(int port) override;
  int RunRwTest(int port) override;
  int FormatPortDisk(int port, DEVICE_TOOL& tool, int unused = 0) override;
  int RunPreCopy(int port, DEVICE_TOOL tool) override;
  int RunFileCopyTest(int port) override;
  int WriteUsbParameterBlock(int port) override;
  int WriteHiddenAreaFiles(int port) override;
  bool DriveSeriesMode() const override;
  // Command 1331 (hidden button, Ctrl+F9): the debug customization dialog over the block.
  void OnCustomize();
  // The block as the low-level format takes it: one copy at the start of each port's step.
  CUSTOMIZATION_BLOCK Customization() const;
  // The interleave marker (m_runInterleave, which the settings dialog's Save sets outside runs):
  // each low-level format reads it and sets it back to "0", one worker at a time.
  std::string TakeInterleaveMarker();
  // The code bank of the current run, resolved once by its first port without a code.
  CodeBankTable m_codeBankTable{};
  std::string m_codeBankFolder, m_codeBankIndex;

  BOOL OnInitDialog() override;
  void LoadErrorCodes13();
  // Exit and Cancel: while a run is in progress they only stop its ports and wait for them; the
  // scan, the ports, the serial links and the configuration files stay until Exit after the run.
  void OnOK() override;
  void OnCancel() override;

  DECLARE_MESSAGE_MAP()

 private:
  // Runs work on the window's thread in one round trip. The run thread changes dozens of controls
  // between its steps; each call from another thread would wait for the window's thread on its own.
  void OnWindowThread13(const std::function<void()>& work);
  LRESULT OnRunOnWindow13(WPARAM, LPARAM work);
  // Edition 1.3's handler commands on the handler link, with this dialog behind them (handler13_host.cpp).
  void InstallHandler13();
  void RemoveHandler13();
  // Line 3 of current_config.txt: 1 when it reads exactly "Enum=1".
  static int ReadEnumerationFlag();
  // True when a run was in progress: its workers were asked to stop and have ended.
  bool StopRunningPorts();
  // The tile text of a matched port (steps after the list comparison found its part name).
  std::string DriveText(int port, int listIndex);
  void ShowTileText(int port, const std::string& text);
  void ClearTile(int port);

  // The load options with the counter file of the working directory and this dialog's message box.
  CONFIG_LOAD_OPTIONS LoadOptions() const;

  // The low-level format's context over this dialog (llf13.cpp), without the erase radios, which
  // each forwarder reads itself.
  LLF_CONTEXT13 MakeLlfContext();
  // The port check's context over this dialog, with the auto-detect switches as the step starts
  // (port_check13.cpp).
  PORT_CHECK13_CONTEXT MakePortCheckContext();
  EraseRadio13 ReadEraseRadios();
  // The controller sequence with the port's page: the step's result.
  int RunLlfController(int port, const BYTE* page);
  // The port context of the finishing steps after the low-level format, from edition 1.3's settings.
  STEP_CONTEXT MakeStepContext();
  // Edition 1.3's points of the run's pass (run_supervisor13.cpp).
  void RunOnWindowThread(const std::function<void()>& work) override;
  bool AutoHandlerMode() const override;
  bool StationMode() const override;
  void PresetHandlerCodes() override;
  void CountMissingDrive() override;
  void OnWorkersStarting() override;
  void OnWorkersEnded() override;
  // The controller check with every QV4752 variant, then the code bank, resolved once by the first
  // port without a code; then every port's lamp.
  void CheckPortsBeforeStart() override;
  void PreparePortStart(int port) override;
  void OnWorkerNotStarted(int port) override;
  void CheckBoardReadings() override;
  void AfterPortResults() override;
  void BeforeRunCountersWritten() override;
  void AfterRunCountersWritten() override;
  void ResetEraseMode() override;

  mutable std::mutex m_customMutex;
  CUSTOMIZATION_BLOCK m_customization{};  // cleared at every start

  mutable std::mutex m_supportMutex;
  std::vector<std::string> m_supportList;
};

}  // namespace e13
