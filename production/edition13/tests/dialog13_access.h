// Edition 1.3's main dialog as its tests reach it: the shared dialog's list and edition 1.3's own
// members that only tests call from outside the window.
#pragma once

#include "production/edition13/run/production_tool_dlg13.h"
#include "testing/production/run/dialog_access.h"

namespace e13 {

class TestProductionToolDlg : public ProductionToolDlgAccess<CProductionToolDlg> {
 public:
  using ProductionToolDlgAccess::ProductionToolDlgAccess;

  using CProductionToolDlg::Customization;
  using CProductionToolDlg::SetSupportList;
  using CProductionToolDlg::SupportList;
  using CProductionToolDlg::m_codeBankFolder;
  using CProductionToolDlg::m_codeBankIndex;
  using CProductionToolDlg::m_codeBankTable;
  using CProductionToolDlg::m_config13;
  using CProductionToolDlg::m_supportListLoaded;
};

}  // namespace e13
