// Every string the tool shows or stores by id: its English text, and a text in both Chinese tables.
#include <string>

#include <gtest/gtest.h>

#include "platform/ui/afx.h"
#include "production/run/res/resources.h"

namespace {

// One row of the table: a base id and the exact text the English table must hold for it. The
// Chinese texts have no column, because their ids follow from this one by a fixed offset.
struct NamedString {
  UINT id;
  const char* english;
};

// Main window labels and buttons, the port information labels, the option values of a
// configuration, the S/N modes of its summary, the scan texts and the messages.
constexpr NamedString kStrings[] = {
    {2000, "Time"},
    {2001, "Start Time"},
    {2002, "End Time"},
    {2003, "Total Time"},
    {2004, "Configuration Selection"},
    {2005, "Lot NO"},
    {2006, "Operator"},
    {2007, "Machine"},
    {2008, "Test Type"},
    {2009, "Error Code Description ==>"},
    {2010, "Configuration"},
    {2011, "Prod. Line"},
    {2012, "S/N GEN."},
    {2013, "Curr."},
    {2014, "LED"},
    {2015, "Vendor"},
    {2016, "Product"},
    {2017, "S/N"},
    {2018, "Pass#"},
    {2019, "Fail#"},
    {2021, "(Hex)"},
    {2023, "Max Prod.Count"},
    {2024, "VID"},
    {2025, "PID"},
    {2026, "Reset Hub"},
    {2027, "Stop"},
    {2028, "Auto-LLF"},
    {2029, "Hot-Key"},
    {2030, "Space -> Auto-LLF"},
    {2031, "Exit"},
    {2032, "Advance"},
    {2033, "8/16 Ports"},
    {2057, "DIR Brower"},
    {2077, "mA"},
    {2078, "(0) Fixed S/N num."},
    {2079, "(1) Random"},
    {2080, "(2) Increase"},
    {2081, "(3) Don't Change SN"},
    {2087, "Removable"},
    {2088, "Fixed"},
    {2094, "Auto (under 2GB -->FAT16)"},
    {2097, "By Flash Spec."},
    {2098, "Manual Set"},
    {2099, "Reset OK"},
    {2101, "Controller Version"},
    {2102, "Flash Part No,"},
    {2103, "Total Flash Size"},
    {2104, "Flash ID 1"},
    {2105, "Flash ID 2"},
    {2106, "Flash ID 3"},
    {2107, "Flash ID 4"},
    {2108, "Flash ID 5"},
    {2109, "Flash ID 6"},
    {2110, "Flash ID 7"},
    {2111, "Flash ID 8"},
    {2112, "Part name"},
    {2113, "CodeBank"},
    {2114, "CodeSwap"},
    {2115, "Production date and time"},
    {2116, "Config Name"},
    {2117, "MRX Version"},
    {2118, "VID"},
    {2119, "PID"},
    {2120, "Vendor Name"},
    {2121, "Product Name"},
    {2122, "Revision"},
    {2123, "Serial Number"},
    {2124, "Max Current"},
    {2125, "Real Density"},
    {2126, "Error Code"},
    {2127, "NO USB DEVICE"},
    {2132, "Random Pattern"},
    {2133, "Fixed Pattern(0xFFFF)"},
    {2134, "Fixed Pattern(0x0000)"},
    {2135, "Quick Test"},
    {2145, " Part Name in Config"},
    {2167, "Found USB Device:"},
    {2168, "No Match"},
    {2169, "Warning!!!"},
    {2170, "Flash Partnumber Incorrect"},
    {2172, "Basic Value"},
    {2173, "Fixed Pattern(0x00FF)"},
    {2174, "Fixed Pattern(0xFF00)"},
    {2176, "Erase Good OK !!!"},
    {2177, "Waring Message: Special Mode For Erase Good !!!"},
    {2178, "English UI"},
};

// The resources have to be registered before the first string is loaded. Each row is then looked
// up three times: 2000 gives the English text, 5000 the Traditional Chinese and 8000 the
// Simplified Chinese one. A string added to the tool is covered only once its id has a row in
// kStrings.
TEST(ProductionStrings, EveryNamedIdHasItsEnglishTextAndBothChineseTexts) {
  RegisterProductionToolResources();
  for (const NamedString& s : kStrings) {
    // Puts the id into the failure message. The checks below do not stop the test, so a single run
    // reports all the ids that are wrong.
    SCOPED_TRACE(s.id);
    // The comparison is exact, down to the leading space of 2145, so a change to an English
    // resource text needs the same change in kStrings.
    EXPECT_EQ(LoadStringRes(s.id).str(), s.english);
    // The translations are only checked for being there: any non-empty text passes, whatever its
    // wording.
    EXPECT_FALSE(LoadStringRes(s.id + 3000).IsEmpty()) << "Traditional Chinese";
    EXPECT_FALSE(LoadStringRes(s.id + 6000).IsEmpty()) << "Simplified Chinese";
  }
}

}  // namespace
