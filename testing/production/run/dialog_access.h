// The main dialog as the tests reach it: the members that only tests call from outside the window,
// public again. Tests construct these classes (or their own subclasses of them) instead of the
// production ones; an edition's access class takes the same list over its own dialog.
#pragma once

#include "production/run/production_tool_dlg.h"

template <class Dialog>
class ProductionToolDlgAccess : public Dialog {
 public:
  using Dialog::Dialog;

  // Tiles, lamps and console controls.
  using Dialog::ClearPortProgress;
  using Dialog::DrawPortProgress;
  using Dialog::EnableRunControls;
  using Dialog::LampIndex;
  using Dialog::LockControls;
  using Dialog::SetPortLamp;
  using Dialog::ShowFlashInfoTexts;
  using Dialog::ShowScanControls;
  using Dialog::ShowStatusText;
  using Dialog::UnlockControls;
  using Dialog::m_lampBitmaps;
  using Dialog::m_statusAreaActive;
  // Handlers and port indicators.
  using Dialog::OnAutoScan;
  using Dialog::OnLanguageSwitch;
  using Dialog::OnLedOff;
  using Dialog::OnScan;
  using Dialog::ReadPortCcValue;
  using Dialog::TogglePortIndicator;
  using Dialog::m_barCode;
  using Dialog::m_infoThreads;
  using Dialog::m_ledState;
  // Configuration, ports and the run lock.
  using Dialog::ClearConfigFields;
  using Dialog::LoadCounters;
  using Dialog::ReadConfigFile;
  using Dialog::WriteRunCounters;
  using Dialog::m_computerName;
  using Dialog::m_config;
  using Dialog::m_configChosen;
  using Dialog::m_errorCodeFile;
  using Dialog::m_errorCodeMap;
  using Dialog::m_ports;
  using Dialog::m_runInterleave;
  using Dialog::m_runLock;
  using Dialog::m_windowsVersion;
  // The scan thread and its handshake.
  using Dialog::DrivesFound;
  using Dialog::EndScanThread;
  using Dialog::LockRunLock;
  using Dialog::PauseScanThread;
  using Dialog::RequestScanPause;
  using Dialog::ResumeScanThread;
  using Dialog::ScanThreadActive;
  using Dialog::ScanThreadPaused;
  using Dialog::m_rescanAllRequest;
  using Dialog::m_runLockRetryMs;
  // A port's steps.
  using Dialog::BuildDeviceInfoText;
  using Dialog::ClosePort;
  using Dialog::FormatPortDisk;
  using Dialog::OpenAndCheckPort;
  using Dialog::RunFileCopyTest;
  using Dialog::RunLlf;
  using Dialog::RunPreCopy;
  using Dialog::RunRwTest;
  using Dialog::VerifyCdromImage;
  using Dialog::WriteCdromImage;
  using Dialog::WriteHiddenAreaFiles;
  using Dialog::WriteUsbParameterBlock;
  // Serial numbers.
  using Dialog::ByteToHexText;
  using Dialog::DecrementRunSerial;
  using Dialog::DecrementSerial;
  using Dialog::HexTextToInt;
  using Dialog::IncrementRunSerial;
  using Dialog::IncrementSerial;
  using Dialog::NextSerialNumber;
  using Dialog::ParseLedSetting;
  using Dialog::ResetSerialNumber;
  using Dialog::m_lastSerialText;
  using Dialog::m_serialWorkCount;
  using Dialog::m_serialWorkText;
  // The run, its results and counters.
  using Dialog::ClearCodeCounts;
  using Dialog::CodeCount;
  using Dialog::RunThreadActive;
  using Dialog::ShowPortResult;
  using Dialog::WaitForRunThread;
  using Dialog::m_portWorkers;
  // Production log and lot summary.
  using Dialog::LogFileName;
  using Dialog::MakeLogFileName;
  using Dialog::MakeSummaryFileName;
  using Dialog::OpenPortLog;
  using Dialog::SetLotSerialRange;
  using Dialog::StampLotEndTime;
  using Dialog::StampLotStartTime;
  using Dialog::SummaryFileName;
  using Dialog::WriteCodeSwapResultLine;
  using Dialog::WriteCopyResultLine;
  using Dialog::WriteEraseGoodResultLine;
  using Dialog::WriteFlashCheckResultLine;
  using Dialog::WriteFormatResultLine;
  using Dialog::WriteFrameLine;
  using Dialog::WriteLlfResultLine;
  using Dialog::WriteLotSummary;
  using Dialog::WriteStartLines;
  using Dialog::WriteUBlockResultLine;
  using Dialog::m_lotCardSize;
  // Drive letters, file helpers and code-swap images.
  using Dialog::BytesEqual;
  using Dialog::CodeSwapStateText;
  using Dialog::DiskHasDriveLetter;
  using Dialog::FormatProgressResult;
  using Dialog::JoinPath;
  using Dialog::LoadCodeSwapImages;
  using Dialog::OnFormatProgress;
  using Dialog::m_codeSwapImages;
};

using TestProductionToolDlg = ProductionToolDlgAccess<CProductionToolDlg>;
