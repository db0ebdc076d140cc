#include "production/edition13/run/production_tool_dlg13.h"

#include <memory>

#include "production/edition13/config/flash_rule13.h"

namespace e13 {

BEGIN_MESSAGE_MAP(CProductionToolDlg, ::CProductionToolDlg)
END_MESSAGE_MAP()

CProductionToolDlg::CProductionToolDlg(CWnd* parent) : ::CProductionToolDlg(parent) {
  m_flashTables.rule = std::make_shared<FlashListRule13>();
}

CProductionToolDlg::~CProductionToolDlg() = default;

}  // namespace e13
