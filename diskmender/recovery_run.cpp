// START and the recovery run: the warning, the worker with its steps in order, their log lines and
// the progress, and the formatter's entry.
#include "base/chip_ids.h"
#include "diskmender/app_settings.h"
#include "diskmender/disk_mender_dlg.h"
#include "platform/ui/message_loop.h"
#include "platform/win/threads.h"

namespace {

// The comparison is strict: 4194303 sectors still give family 1, 4194304 give family 2.
constexpr DWORD kFat32From = 0x400000;  // sectors: 2 GB and more are formatted FAT32

}  // namespace

UINT RecoveryThreadProc(LPVOID param) {
  static_cast<CDiskMenderDlg*>(param)->RunRecovery();
  return 0;
}

// The worker does the run while this thread keeps handling messages, so the window stays alive.
// EXIT is disabled and OnCancel refuses to close until the worker has reported through m_done.
void CDiskMenderDlg::OnStart() {
  // A second press while a run is active would start a second worker on the same state.
  if (m_running.exchange(true)) return;
  CWarningDialog warning(this);
  if (warning.DoModal() == IDOK) {
    GetDlgItem(IDC_EXIT)->EnableWindow(FALSE);
    // Must be cleared before the thread starts; clearing it afterwards could wipe out the 1 of a
    // worker that failed quickly, and the wait would never end.
    m_done = 0;
    if (AfxBeginThread(RecoveryThreadProc, this, THREAD_PRIORITY_NORMAL)) {
      while (m_done.load() == 0) platform::ui::WaitForMessages(50);
    } else {
      m_done = 1;
    }
  }
  GetDlgItem(IDC_EXIT)->EnableWindow(TRUE);
  m_running = false;
}

void CDiskMenderDlg::OnCancel() {
  if (m_running.load()) return;
  CDialog::OnCancel();
}

// Integer division rounds down: the third of 8 steps shows 37. The guard keeps the bar from
// passing 100.
void CDiskMenderDlg::StepProgress() {
  if (m_stepsDone >= m_totalSteps) return;
  ++m_stepsDone;
  if (CWnd* bar = GetDlgItem(IDC_PROGRESS)) bar->SendMessage(PBM_SETPOS, m_stepsDone * 100 / m_totalSteps, 0);
}

// Everything that can be checked by reading comes before EraseFlash, so a failure there ends the
// run ahead of the erase step. Each way out sets m_done, which releases the wait in OnStart.
void CDiskMenderDlg::RunRecovery() {
  m_hVolume = INVALID_HANDLE_VALUE;
  // The eight StepProgress calls below fill the bar when the total is 8; against 12 they alone
  // would reach 66.
  m_totalSteps = IsDlgButtonChecked(IDC_RW_TEST) == BST_CHECKED ? 12 : 8;
  m_stepsDone = 0;
  if (CWnd* bar = GetDlgItem(IDC_PROGRESS)) {
    bar->SendMessage(PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    bar->SendMessage(PBM_SETPOS, 0, 0);
  }
  ClearLog();
  m_pDevice = new CDiskDevice();
  m_pDevice->SetHandlePtr(&m_hVolume);
  m_modeByte = 0;

  // The device is deleted and its pointer cleared before m_done is set, because OnStart may accept
  // a new run right after that. Callers pass false for closeVolume before a volume is in use and
  // again once CloseVolume has run.
  auto fail = [this](UINT text, bool closeVolume) {
    if (closeVolume) CloseVolume();
    delete m_pDevice;
    m_pDevice = nullptr;
    AppendLog(text);
    m_done = 1;
  };

  if (!FindDevice()) return fail(m_drivesFound > 1 ? IDS_SECOND_DRIVE : IDS_DEVICE_NOT_FOUND, false);
  if (!WaitDeviceReady()) return fail(IDS_NOT_READY, true);
  if (!ReadLlfParameters()) return fail(IDS_LLF_PARAM_ERROR, true);
  if (!ReadFirmwareInfo()) return fail(IDS_CS_VER_ERROR, true);
  // A capacity the formatter has no layout for would leave the drive erased and without a volume.
  if (!CapacityHasLayout()) return fail(IDS_LLF_PARAM_ERROR, true);
  if (!PrepareUsbParameterBlock()) return fail(IDS_U_INFO_ERROR, true);
  if (!LoadCodeBankList()) return fail(IDS_CB_FILES_ERROR, true);
  SetupEraseRegisters();
  StepProgress();
  AppendLog(IDS_ERASE);
  if (!EraseFlash()) return fail(IDS_ERASE_ERROR, true);
  AppendLog(IDS_ERASE_OK);
  StepProgress();
  AppendLog(IDS_LLF);
  if (!RunLowLevelFormat()) return fail(IDS_LLF_ERROR, true);
  StepProgress();
  if (!LoadFdm()) return fail(IDS_LOAD_FDM_ERROR, true);
  StepProgress();
  BYTE memory[512];
  m_pDevice->ReadMemory(0x1000, memory);
  // Mode byte 1 skips the reboot, so the OK below then completes the LLF line in the log. A value
  // of 0 also passes here but is refused by VerifyAfterLlf.
  if (m_modeByte > 1) {
    AppendLog(IDS_REBOOTING);
    const BOOL back = m_chipId == kChip3417_0200 ? RebootDeviceByReset() : RebootDevice();
    if (!back) return fail(IDS_REBOOT_ERROR, true);
  }
  AppendLog(IDS_REBOOT_OK);
  StepProgress();
  if (!VerifyAfterLlf()) return fail(IDS_VERIFY_ERROR, true);
  StepProgress();
  AppendLog(IDS_WRITE_U);
  UpdateUsbParameterBlockCapacity();
  if (!WriteUsbParameterBlock(m_usbParamBlock)) return fail(IDS_WRITE_U_ERROR, true);
  StepProgress();
  AppendLog(IDS_WRITE_U_OK);
  CloseVolume();
  AppendLog(IDS_FORMATTING);
  if (!FormatDrive(m_pDevice)) return fail(IDS_FORMAT_ERROR, false);
  AppendLog(IDS_FORMAT_OK);
  StepProgress();
  AppendLog(g_AppSettings.UpdateEdition() ? IDS_UPDATE_OK : IDS_ALL_DONE);
  AppendLog(IDS_REPLUG);
  delete m_pDevice;
  m_pDevice = nullptr;
  m_done = 1;
}

// Shared by the real format and the trial in CapacityHasLayout, so both work from the same
// settings.
void CDiskMenderDlg::SetUpFormatter(CDiskDevice* device, FLASH_NAME_RECORD& record) {
  if (g_AppSettings.cMode == 1 && (m_flashParamPage[1] & 0x80) != 0) {
    record.text = m_flashPartName;
    record.enabled = TRUE;
  }
  device->m_cMode = g_AppSettings.cMode;
  device->m_ruleAInMode4 = !g_AppSettings.UpdateEdition() && m_oldFirmware;
  device->m_clusterOverride = m_clusterOverrideOn ? m_clusterOverride : 0;
}

BOOL CDiskMenderDlg::FormatDrive(CDiskDevice* device) {
  if (!device) return FALSE;
  const BYTE family = m_capacity < kFat32From ? 1 : 2;
  FLASH_NAME_RECORD record;
  SetUpFormatter(device, record);
  return device->FormatVolume(m_devicePath, "LUN0", family, 0, m_capacity, record);
}

// A dry run on a local device object: the boot records are built into stack buffers and dropped.
// Its family choice and label must stay in step with FormatDrive, or the trial would vouch for a
// different layout.
BOOL CDiskMenderDlg::CapacityHasLayout() {
  if (m_capacity == 0) return FALSE;
  CDiskDevice probe;
  FLASH_NAME_RECORD record;
  SetUpFormatter(&probe, record);
  probe.SetClusterSizes(m_capacity);
  BYTE mbr[512], image[512], boot[512];
  return probe.BuildBootRecords(m_capacity, mbr, image, boot, m_capacity < kFat32From ? 1 : 2, "LUN0", record);
}
