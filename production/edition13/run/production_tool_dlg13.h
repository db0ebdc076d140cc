// Edition 1.3's main dialog 102: edition 2.0's dialog with edition 1.3's flash list rule; its
// message map falls back to the shared one for every handler it does not replace.
#pragma once

#include "production/run/production_tool_dlg.h"

namespace e13 {

class CProductionToolDlg : public ::CProductionToolDlg {
 public:
  explicit CProductionToolDlg(CWnd* parent = nullptr);
  ~CProductionToolDlg() override;

 protected:
  DECLARE_MESSAGE_MAP()
};

}  // namespace e13
