// CPartitionDialog_OPALIX: dialog 188, the partition layout of the drive series mode, sized against
// the capacity of one present drive in units of 512 KB. OK checks everything, lists every problem in
// one box and stores into the open settings dialog's configuration.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/afx.h"
#include "production/config/production_config.h"

inline constexpr UINT IDD_PARTITION_OPALIX = 188;

const platform::ui::DialogTemplate& PartitionOpalixDialogTemplate();

// part / whole in percent, truncated; 0 for a whole of 0.
int PercentOf(int part, int whole);

class CPartitionDialog_OPALIX : public CDialog {
  DECLARE_DYNAMIC(CPartitionDialog_OPALIX)

 public:
  explicit CPartitionDialog_OPALIX(CWnd* parent);

  void SetDeviceIndex(int port) { m_deviceIndex = port; }
  BOOL ValidateSettings();
  virtual void StoreSettings();
  void UpdateLunSizeTexts();
  void ShowLun0PrivateSize();
  void ShowLun1PrivateSize();
  void CheckPartition(std::string& msg);
  void CheckHiddenArea(std::string& msg);
  virtual void CheckLun0Settings(std::string& msg);
  virtual void CheckLun1Settings(std::string& msg);
  virtual void CheckCdromImage(std::string& msg);
  BOOL FolderFilesExceed(int64_t limitKb);

  CString m_partitionCount;
  int m_deviceIndex = -1;
  int m_capacity = -1;
  int m_lun0Mb = 0;
  int m_lun0Percent = 0;
  int m_lun1Mb = 0;
  int m_lun1Percent = 0;
  int m_hiddenKb = 0;
  uint32_t m_isoSectors = 0;
  int m_sliderPos = 0;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;
  virtual void OnBrowseIsoImage();
  void OnBrowseHiddenFolder();
  void OnBrowsePreCopyFolder();
  void OnChangeHiddenSize();
  void OnChangeLun0PrivateSize();
  void OnChangeLun1PrivateSize();
  void OnChangeAutorunCounter();
  void OnChangeLun0Password();
  void OnChangeCdromArea();
  void OnCustomdrawLunSlider(NMHDR* hdr, LRESULT* result);
  DECLARE_MESSAGE_MAP()

 protected:
  PRODUCTION_CONFIG* Config() const;
  uint32_t Units(int id) const;   // an edit read as an unsigned decimal
  bool ZeroWhenEmpty(int id);     // true when the edit was empty and is now "0"
  uint32_t Lun0PrivateUnits() const;
  void ShowMb(int id, const char* format, double mb);
  void ShowLun0PrivateMb();
  void SelectPrefix(int id, const CString& text);
  bool Checked(int id) const { return IsDlgButtonChecked(id) == BST_CHECKED; }
  const char* Flag(int id) const { return Checked(id) ? "1" : "0"; }
  bool IsPlatform3185() const;
  std::string PickFolder(int editId, const char* fallback, const char* title);
};
