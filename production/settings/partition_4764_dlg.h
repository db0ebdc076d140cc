// QV4764_PARTITION_CRL: dialog 184, the partition layout of the 4764 controllers. LUN 0's share moves
// with a slider and LUN 1 takes the rest; OK stores into the open settings dialog's configuration.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/afx.h"
#include "production/settings/num_edit.h"

inline constexpr UINT IDD_PARTITION_4764 = 184;

const platform::ui::DialogTemplate& Partition4764DialogTemplate();

// Sectors of an ISO image: its size rounded up to 2048 bytes, in 512-byte sectors; 0 when unreadable.
uint32_t IsoImageSectors(const char* path);
// The open settings dialog's file picker on "Auto Play File(*.iso)|*.iso" from path; true when chosen.
bool PickIsoImage(CWnd& owner, std::string& path);

class QV4764_PARTITION_CRL : public CDialog {
  DECLARE_DYNAMIC(QV4764_PARTITION_CRL)

 public:
  explicit QV4764_PARTITION_CRL(CWnd* parent);

  CNumSlider m_lunSlider;
  CString m_partitionCount, m_hidden;
  int m_hardwareWp = 0;
  CString m_aesKeyLength;
  CNumEdit m_lun0;
  CString m_lun0Private, m_formatType, m_label, m_lun0Pwd, m_lun0Hint, m_diskType;
  int m_wp = 0, m_privateWp = 0, m_precopy = 0, m_precopyCmp = 0, m_privatePrecopy = 0;
  CString m_lun0PrecopyPath, m_lun0PrivatePrecopyPath;
  CNumEdit m_lun1;
  CString m_lun1Private, m_formatType2, m_label2, m_lun1Pwd, m_lun1PwdConfirm, m_lun1Hint, m_diskType2;
  int m_wp2 = 0, m_privateWp2 = 0, m_precopy2 = 0, m_cdrom = 0, m_cdromCmp = 0;
  CString m_cdromImg, m_cdromImgSize, m_autorunCount;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;
  void OnLunSliderDraw(NMHDR* hdr, LRESULT* result);
  void OnSelchangePartitionCount() {}
  void OnBrowsePreCopyPath();
  void OnBrowsePrivatePreCopyPath();
  void OnBrowsePreCopyImage();
  void OnBrowsePrivatePreCopyImage();
  void OnBrowseIsoImage();
  DECLARE_MESSAGE_MAP()

 protected:
  // Where the editions' templates differ: the lists there before the data exchange, the pre-copy
  // and comparison switches exchanged, the texts and limits beyond the shared ones, OK's question and
  // the folder the pickers start in.
  virtual void FillTemplateLists();
  virtual void ExchangeCopySwitches(CDataExchange* dx);
  virtual void InitEditionTexts();
  virtual CString SaveQuestion() const;
  virtual const char* WorkingFolder() const;

  // Stores the members into the open settings dialog's configuration.
  void Store();

 private:
  bool PickFolder(CString& member, int editId);
  bool PickImage(CString& path);
};
