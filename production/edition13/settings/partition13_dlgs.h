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

// Edition 2.0's dialog 184 with edition 1.3's template, lists, switches, question and working folder;
// the slider stores LUN 0 as it moves.
class QV4764_PARTITION_CRL : public ::QV4764_PARTITION_CRL {
  DECLARE_DYNAMIC(QV4764_PARTITION_CRL)

 public:
  explicit QV4764_PARTITION_CRL(CWnd* parent) : ::QV4764_PARTITION_CRL(parent) {}

 protected:
  void FillTemplateLists() override;
  void ExchangeCopySwitches(CDataExchange* dx) override;
  void InitEditionTexts() override;
  CString SaveQuestion() const override;
  const char* WorkingFolder() const override;
  void OnLunSliderDraw(NMHDR* hdr, LRESULT* result);
  void OnNothing() {}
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
