// Edition 1.3's partition dialogs: 184 with its own controls (one pre-copy switch, no comparisons),
// and 188, edition 2.0's drive series dialog with edition 1.3's checks, store and ISO choice.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/afx.h"
#include "production/settings/num_edit.h"
#include "production/settings/partition_opalix_dlg.h"

namespace e13 {

const platform::ui::DialogTemplate& Partition4764DialogTemplate13();

// Sectors of an ISO image: its size rounded up to 2048 bytes, in 512-byte sectors; 0 when unreadable.
uint32_t IsoImageSectors(const char* path);

class QV4764_PARTITION_CRL : public CDialog {
  DECLARE_DYNAMIC(QV4764_PARTITION_CRL)

 public:
  explicit QV4764_PARTITION_CRL(CWnd* parent);

  CNumSlider m_lunSlider;
  CNumEdit m_lun0;
  CNumEdit m_lun1;
  CString m_partitionCount, m_hidden, m_aesKeyLength;
  CString m_label, m_formatType, m_diskType, m_lun0Private, m_lun0Pwd, m_lun0Hint, m_lun0PrecopyPath;
  CString m_label2, m_formatType2, m_diskType2, m_lun1Private, m_lun1Pwd, m_lun1PwdConfirm, m_lun1Hint;
  CString m_cdromImg, m_cdromImgSize, m_autorunCount;
  int m_hardwareWp = 0, m_wp = 0, m_privateWp = 0, m_precopy = 0;
  int m_wp2 = 0, m_privateWp2 = 0, m_precopy2 = 0, m_cdrom = 0;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;
  void OnLunSliderDraw(NMHDR* hdr, LRESULT* result);
  void OnNothing() {}
  void OnBrowsePreCopyPath();
  void OnBrowseIsoImage();
  DECLARE_MESSAGE_MAP()
};

class CPartitionDialog_OPALIX : public ::CPartitionDialog_OPALIX {
  DECLARE_DYNAMIC(CPartitionDialog_OPALIX)

 public:
  explicit CPartitionDialog_OPALIX(CWnd* parent) : ::CPartitionDialog_OPALIX(parent) {}

  void StoreSettings() override;
  void CheckLun0Settings(std::string& msg) override;
  void CheckLun1Settings(std::string& msg) override;
  void CheckCdromImage(std::string& msg) override;

 protected:
  BOOL OnInitDialog() override;
  void OnBrowseIsoImage() override;
  void OnChangeHiddenSize();
  void OnChangeLun0PrivateSize();
  void OnCustomdrawLunSlider(NMHDR* hdr, LRESULT* result);
  void OnNothing() {}
  DECLARE_MESSAGE_MAP()

 private:
  uint32_t Number(int id) const;
  void CheckLunLists(int formatId, int diskId, int lun, std::string& msg);
};

}  // namespace e13
