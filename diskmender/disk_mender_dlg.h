// The main window (dialog 102): START, EXIT, progress, log; and the recovery run's state and steps.
#pragma once

#include <atomic>
#include <string>

#include "diskmender/disk_device.h"
#include "diskmender/res/resource.h"
#include "platform/ui/afx.h"

// The flash pages and blocks a run reads and writes back, byte for byte as the drive keeps them.
using FLASH_PARAM_PAGE = BYTE[512];  // the parameter block's sector 2
using FDM_HEAD = BYTE[3 * 512];       // the first three sectors of FDM block 1
using FDM_INFO = BYTE[146];           // the drive's own part of FDM_HEAD (88 bytes on platform 0x3185)
using USB_PARAM_BLOCK = BYTE[512];

class CDiskMenderDlg : public CDialog {
 public:
  explicit CDiskMenderDlg(CWnd* parent = nullptr);
  ~CDiskMenderDlg() override;

  // The log edit 1004: text `id` of the current resource source inserted at the caret.
  void AppendLog(UINT id);
  void ClearLog();

  // Flash geometry, parameter page and firmware head.
  BOOL ReadLlfParameters();
  BOOL ReadFirmwareInfo();
  BOOL VerifyAfterLlf();
  // USB parameter block.
  BOOL PrepareUsbParameterBlock();
  BOOL WriteUsbParameterBlock(const BYTE* block);
  // The prepared block takes the capacity read again after the low-level format: the drive stores
  // no more than that, whatever it held before.
  void UpdateUsbParameterBlockCapacity();
  // Reads the block at discovery and takes its mode byte when the tag belongs to the chip.
  void TakeModeByte();
  // Code bank.
  BOOL LoadCodeBankList();
  BOOL LoadCodeSwapFile(const char* path, BYTE* buffer);
  static BYTE HexPairToByte(char high, char low);
  // Erase, low-level format and firmware load.
  void SetupEraseRegisters();
  BOOL EraseFlash();
  BOOL RunLowLevelFormat();
  BOOL LoadFdm();
  BOOL DismountCodeBank();
  BOOL MountCodeBank();
  BOOL DownloadCodeImage(BYTE* image, DWORD length);
  // Controller restart and the wait for the drive's return.
  BOOL RebootDevice();
  BOOL RebootDeviceByReset();
  // Discovery: the drive letter D: to Z: with a known chip that is not a CD-ROM. False when none is
  // there, or when a second one is (m_drivesFound 2: the run cannot tell which one to recover).
  // While m_awaitingReturn, only the drive of m_driveInterface is taken.
  BOOL FindDevice();
  BOOL WaitDeviceReady();
  void CloseVolume();
  char m_devicePath[MAX_PATH] = {};
  std::string m_driveInterface;  // the disk interface path of the drive found, which names the drive itself
  bool m_awaitingReturn = false;
  int m_drivesFound = 0;

  // The recovery run (recovery_run.cpp): the worker's sequence, its progress and the formatter's entry.
  void RunRecovery();
  void StepProgress();
  BOOL FormatDrive(CDiskDevice* device);
  // Whether the formatter finds a layout for the capacity read before the erase.
  BOOL CapacityHasLayout();
  bool Running() const { return m_running.load(); }
  // Set by the worker as its last action; read by the UI thread's loop.
  std::atomic<BYTE> m_done{1};
  int m_stepsDone = 0;
  int m_totalSteps = 8;

  // The run's state, kept for the rest of the run.
  CDiskDevice* m_pDevice = nullptr;
  HANDLE m_hVolume = INVALID_HANDLE_VALUE;
  DWORD m_chipId = 0;
  BYTE m_modeByte = 0;
  DWORD m_blockSize = 0;
  DWORD m_probeBlock = 0;
  DWORD m_paramBlock = 0;
  DWORD m_fdmBlock1 = 0;
  DWORD m_fdmBlock2 = 0;
  BOOL m_nopFlag = FALSE;
  DWORD m_capacity = 0;
  FLASH_PARAM_PAGE m_flashParamPage = {};
  char m_codeBankVersion[8] = {};  // up to 7 characters
  char m_flashPartName[33] = {};
  char m_firmwareDate[7] = {};
  FDM_INFO m_fdmInfo = {};
  BOOL m_clusterOverrideOn = FALSE;
  BYTE m_clusterOverride = 0;
  BOOL m_oldFirmware = FALSE;
  USB_PARAM_BLOCK m_usbParamBlock = {};
  static constexpr int kMaxCodeBankNames = 20;
  char m_codeBankNames[kMaxCodeBankNames][100] = {};
  int m_codeBankNameCount = 0;

  CButton m_rwTest;  // check box 1005

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnSysCommand(UINT id, LPARAM lParam);
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnStart();
  void OnExit();
  void OnCancel() override;
  DECLARE_MESSAGE_MAP()

 private:
  void SetUpFormatter(CDiskDevice* device, FLASH_NAME_RECORD& record);
  HICON m_hIcon = nullptr;
  std::atomic<bool> m_running{false};
};

UINT RecoveryThreadProc(LPVOID param);

// The confirmation before a run (dialog 129).
class CWarningDialog : public CDialog {
 public:
  explicit CWarningDialog(CWnd* parent = nullptr) : CDialog(IDD_WARNING, parent) {}

 protected:
  BOOL OnInitDialog() override;
};

// The About box (dialog 100).
class CAboutDlg : public CDialog {
 public:
  explicit CAboutDlg(CWnd* parent = nullptr) : CDialog(IDD_ABOUTBOX, parent) {}

 protected:
  BOOL OnInitDialog() override;
};
