/*
 * Fills a two-column list with parameter names and the values read from a configuration file.
 * Opening the dialog sets up the columns and names, runs the loader, and then copies values out of
 * the record it filled. The loader's result is not checked, so a file that can't be opened shows
 * the record's defaults.
 */
#include "production/settings/show_param_dlg.h"

#include <cstdio>

namespace {
constexpr int kList = 1257;
constexpr int kColumnWidth = 90;
constexpr int kPositionFormat = 0x800;
}  // namespace

IMPLEMENT_DYNAMIC(QV3185_SHOW_PARAM, CDialog)

BEGIN_MESSAGE_MAP(QV3185_SHOW_PARAM, CDialog)
END_MESSAGE_MAP()

QV3185_SHOW_PARAM::QV3185_SHOW_PARAM(CWnd* parent, const CString& selectedConfigName)
    : CDialog(IDD_SHOW_PARAM, parent), m_selectedConfigName(selectedConfigName) {}

BOOL QV3185_SHOW_PARAM::OnInitDialog() {
  CDialog::OnInitDialog();
  auto* list = static_cast<CListCtrl*>(GetDlgItem(kList));
  list->SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  list->InsertColumn(0, "Position", kPositionFormat, kColumnWidth);
  char title[32];
  std::snprintf(title, sizeof title, "Parameters %d", 1);
  list->InsertColumn(1, title, LVCFMT_LEFT, kColumnWidth);
  // Only reserves room in the list; the rows themselves come from InsertItem, and must exist
  // before SetItemText can fill column 1.
  list->SetItemCount(15);
  static constexpr const char* kRows[] = {"Card Type", "Controller PN", "Flash PN", "Bus Channel",
                                          "No. of Flash", "MID", "OID", "Pro.Name",
                                          "Product Line", "SN", "Disk Lable", "Card Size"};
  for (int row = 0; row < 12; ++row) list->InsertItem(row, kRows[row]);

  LoadConfigFile("");
  const SHOW_PARAM_RECORD& r = m_record;
  char number[3][16];
  // The buffers must outlive the pointers in values. Hexadecimal output drops leading zeros:
  // 0x090C shows as "90c".
  std::snprintf(number[0], sizeof number[0], "%d", r.flashByteWordValue);
  std::snprintf(number[1], sizeof number[1], "%x", static_cast<unsigned>(r.vidValue));
  std::snprintf(number[2], sizeof number[2], "%x", static_cast<unsigned>(r.pidValue));
  // Matched to kRows by position, so both arrays must change together.
  const char* values[12] = {r.CARDTYPE, "QV5807", r.FLASH_PART_NUMBER, number[0], "", number[1],
                            number[2],  r.PRODUCT_NAME, r.LINE, r.SN, r.LABEL, r.TOTAL_FLASH_SIZE};
  for (int row = 0; row < 12; ++row) list->SetItemText(row, 1, values[row]);
  return TRUE;
}
