// Edition 1.3's partition dialogs: 184 with its own controls (one pre-copy switch, no comparisons),
// and 188, edition 2.0's drive series dialog with edition 1.3's checks, store and ISO choice.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/afx.h"
#include "production/settings/num_edit.h"
#include "production/settings/partition_4764_dlg.h"
#include "production/settings/partition_opalix_dlg.h"

namespace e13 {

const platform::ui::DialogTemplate& Partition4764DialogTemplate13();

// Sectors of an ISO image: its size rounded up to 2048 bytes, in 512-byte sectors; 0 when unreadable.
uint32_t IsoImageSectors(const char* path);

// Edition 2.0's dialog 184 with edition 1.3's template, lists, pickers and question.
class QV4764_PARTITION_CRL : public ::QV4764_PARTITION_CRL {
  DECLARE_DYNAMIC(QV4764_PARTITION_CRL)

 public:
  explicit QV4764_PARTITION_CRL(CWnd* parent) : ::QV4764_PARTITION_CRL(parent) {}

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
