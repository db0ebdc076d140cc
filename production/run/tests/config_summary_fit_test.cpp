// The configuration summary of the main dialog shows its values whole: the LED setting, seven hex
// pairs, fits its box in the dialog's own font. A port's tile shows each line of a scanned drive's
// text on one line of its field.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "platform/ui/gdi.h"
#include "testing/production/run/scan_fixture.h"

namespace {

using namespace scantest;

class ConfigSummaryFitTest : public ScanTest {};

TEST_F(ConfigSummaryFitTest, TheLedSettingFitsItsBox) {
  Load(nlohmann::json::array());
  Run([&](TestProductionToolDlg& dlg, TestDriver&) {
    for (const char* text : {"32-04-32-32-07-07-00", "FF-FF-FF-FF-FF-FF-FF"}) {
      SCOPED_TRACE(text);
      CWnd* box = dlg.GetDlgItem(IDC_LED);
      ASSERT_NE(box, nullptr);
      box->SetWindowText(text);
      CRect rect;
      box->GetClientRect(&rect);
      // The box's own font, selected into a device context of the box.
      HDC dc = ::GetDC(box->m_hWnd);
      const auto font = reinterpret_cast<HGDIOBJ>(box->SendMessage(WM_GETFONT));
      ASSERT_NE(font, nullptr);
      HGDIOBJ previous = ::SelectObject(dc, font);
      const int width = CDC::FromHandle(dc)->GetTextExtent(text, 20).cx;
      ::SelectObject(dc, previous);
      ::ReleaseDC(box->m_hWnd, dc);
      EXPECT_LE(width, rect.Width());
      // "(Hex)" does not lie over the value.
      CRect hex, led;
      dlg.GetDlgItem(IDC_HEX_TEXT)->GetWindowRect(&hex);
      box->GetWindowRect(&led);
      EXPECT_TRUE(hex.right <= led.left || hex.left >= led.right || hex.bottom <= led.top || hex.top >= led.bottom);
    }
  });
}

// After a pass the S/N box shows the last drive's serial, 24 characters of the line's serial mode,
// whole, and lies over neither the VID nor the PID label.
TEST_F(ConfigSummaryFitTest, ASerialOfTwentyFourCharactersFitsTheSerialBox) {
  Load(nlohmann::json::array());
  Run([&](TestProductionToolDlg& dlg, TestDriver&) {
    CWnd* box = dlg.GetDlgItem(IDC_SN);
    ASSERT_NE(box, nullptr);
    CRect rect;
    box->GetClientRect(&rect);
    for (const char* serial : {"899000000899026120100000", "89900000089902612010000D"}) {
      SCOPED_TRACE(serial);
      HDC dc = ::GetDC(box->m_hWnd);
      HGDIOBJ previous = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(box->SendMessage(WM_GETFONT)));
      EXPECT_LE(CDC::FromHandle(dc)->GetTextExtent(serial, 24).cx, rect.Width());
      ::SelectObject(dc, previous);
      ::ReleaseDC(box->m_hWnd, dc);
    }
    CRect serialBox;
    box->GetWindowRect(&serialBox);
    for (int label : {IDC_VID_TEXT, IDC_PID_TEXT}) {
      CRect other, overlap;
      dlg.GetDlgItem(label)->GetWindowRect(&other);
      EXPECT_FALSE(overlap.IntersectRect(&serialBox, &other)) << label;
    }
  });
}

// Width of a text in a control's own font.
int TextWidth(CWnd* control, const std::string& text) {
  HDC dc = ::GetDC(control->m_hWnd);
  HGDIOBJ previous = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(control->SendMessage(WM_GETFONT)));
  const int width = CDC::FromHandle(dc)->GetTextExtent(text.c_str(), static_cast<int>(text.size())).cx;
  ::SelectObject(dc, previous);
  ::ReleaseDC(control->m_hWnd, dc);
  return width;
}

// The one-line labels of the main window, in each of the tool's languages, show their whole text.
struct Language {
  const char* name;
  DWORD offset;     // of the tool's texts
  LANGID language;  // of the system that selects them
  UINT codePage;
};
void PrintTo(const Language& l, std::ostream* os) { *os << l.name; }

class LabelFitTest : public ScanTest, public ::testing::WithParamInterface<Language> {};

TEST_P(LabelFitTest, EachLabelShowsItsWholeText) {
  const int labels[] = {IDC_START_TIME_TEXT, IDC_END_TIME_TEXT, IDC_TOTAL_TIME_TEXT, IDC_CONFIG_SELECTION_TEXT,
                        IDC_LOT_NO_TEXT,     IDC_OPERATOR_TEXT, IDC_MACHINE_TEXT,    IDC_TEST_TYPE_TEXT,
                        IDC_ERROR_CODE_TEXT, IDC_PROD_LINE_TEXT, IDC_SN_GEN_TEXT,    IDC_CURRENT_TEXT,
                        IDC_MA_TEXT,         IDC_LED_TEXT,      IDC_HEX_TEXT,        IDC_VENDOR_TEXT,
                        IDC_PRODUCT_TEXT,    IDC_SN_TEXT,       IDC_PASS_TEXT,       IDC_FAIL_TEXT,
                        IDC_MAX_PROD_COUNT_TEXT, IDC_VID_TEXT,  IDC_PID_TEXT,        IDC_HOT_KEY_TEXT,
                        IDC_HOT_KEY_SPACE_TEXT};
  auto facts = scoped_.machine().facts();
  facts.systemLanguage = GetParam().language;
  facts.ansiCodePage = GetParam().codePage;
  scoped_.machine().SetFacts(facts);
  g_ToolSettings.languageOffset = GetParam().offset;
  Load(nlohmann::json::array());
  Run([&](TestProductionToolDlg& dlg, TestDriver&) {
    for (int id : labels) {
      CWnd* label = dlg.GetDlgItem(id);
      ASSERT_NE(label, nullptr) << id;
      CString text;
      label->GetWindowText(text);
      CRect rect;
      label->GetClientRect(&rect);
      EXPECT_LE(TextWidth(label, text.str()), rect.Width()) << id << " \"" << text.str() << "\"";
    }
    // "(Hex)" lies neither over the LED label nor over its value.
    CRect hex, led, value;
    dlg.GetDlgItem(IDC_HEX_TEXT)->GetWindowRect(&hex);
    dlg.GetDlgItem(IDC_LED_TEXT)->GetWindowRect(&led);
    dlg.GetDlgItem(IDC_LED)->GetWindowRect(&value);
    for (const CRect& other : {led, value}) {
      CRect overlap;
      EXPECT_FALSE(overlap.IntersectRect(&hex, &other));
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Languages, LabelFitTest,
                         ::testing::Values(Language{"English", 0, 1033, 1252}, Language{"Traditional", 3000, 1028, 950},
                                           Language{"Simplified", 6000, 2052, 936}),
                         [](const auto& info) { return std::string(info.param.name); });

// The tile's field is a multi-line edit 56 dialog units wide: the part name, the row of twenty dashes,
// the size and the names each take one line of it, counted as the field lays them out.
TEST_F(ConfigSummaryFitTest, EachLineOfAScannedTileFitsItsField) {
  Load(nlohmann::json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {{1, Drive("S1", "0x31851109")}})}));
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kFreshText); })) << Field(d, 1);
    const std::string longest = std::string("QV29F8G08SLB") + "\r\n--------------------\r\n32768 MB\r\n";
    for (const std::string& text : {kFreshText, longest}) {
      SCOPED_TRACE(text);
      auto* field = static_cast<CEdit*>(dlg.GetDlgItem(kPortTileIds[1].field));
      ASSERT_NE(field, nullptr);
      field->SetWindowText(text.c_str());
      // Every CR LF ends a line; the empty line after the last one counts as the control counts it.
      int lines = 1;
      for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
      EXPECT_EQ(field->GetLineCount(), lines);
      // Measured in the field's own font against its client width less the system's pixel each side.
      CRect rect;
      field->GetClientRect(&rect);
      HDC dc = ::GetDC(field->m_hWnd);
      HGDIOBJ previous = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(field->SendMessage(WM_GETFONT)));
      for (std::size_t from = 0, end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2) {
        const std::string line = text.substr(from, end - from);
        EXPECT_LE(CDC::FromHandle(dc)->GetTextExtent(line.c_str(), static_cast<int>(line.size())).cx, rect.Width() - 2)
            << line;
      }
      ::SelectObject(dc, previous);
      ::ReleaseDC(field->m_hWnd, dc);
    }
  });
}

}  // namespace
