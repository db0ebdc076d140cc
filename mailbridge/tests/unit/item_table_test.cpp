// The synchronisation's table of destination items by EntryID.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mailbridge/item_table.h"

namespace {

// Stand-ins for item references: the table only keeps and hands back the pointers.
IDispatch* Ref(std::vector<char>& cells, size_t i) { return reinterpret_cast<IDispatch*>(&cells[i]); }

std::string Id(size_t i) {
  char text[33];
  std::snprintf(text, sizeof text, "00000000ABCD1234%016zX", i);
  return text;
}

TEST(ItemTable, FindsEachItemByItsEntryIdAndNothingTakenOrAbsent) {
  struct Case {
    const char* name;
    size_t sized;  // the count the table was made for
    size_t items;
  } cases[] = {
      {"empty", 0, 0},
      {"sized for its items", 200, 200},
      {"grown well past its size", 1, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> cells(c.items + 1);
    mailbridge::ItemTable table(c.sized);
    for (size_t i = 0; i < c.items; ++i) table.Add(Id(i), Ref(cells, i));
    for (size_t i = 0; i < c.items; ++i) {
      IDispatch** found = table.Find(Id(i));
      ASSERT_TRUE(found) << Id(i);
      EXPECT_EQ(*found, Ref(cells, i));
    }
    EXPECT_FALSE(table.Find(Id(c.items)));
    EXPECT_FALSE(table.Find(""));
    if (c.items == 0) continue;
    // Taking one leaves the others where they are.
    *table.Find(Id(0)) = nullptr;
    EXPECT_FALSE(table.Find(Id(0)));
    if (c.items > 1) {
      EXPECT_EQ(*table.Find(Id(c.items - 1)), Ref(cells, c.items - 1));
    }
  }
}

TEST(ItemTable, ALaterItemWithTheSameEntryIdTakesTheEarliersPlace) {
  std::vector<char> cells(3);
  mailbridge::ItemTable table(2);
  table.Add("A", Ref(cells, 0));
  table.Add("B", Ref(cells, 1));
  table.Add("A", Ref(cells, 2));
  ASSERT_TRUE(table.Find("A"));
  EXPECT_EQ(*table.Find("A"), Ref(cells, 2));
  EXPECT_EQ(*table.Find("B"), Ref(cells, 1));
  *table.Find("A") = nullptr;
  EXPECT_FALSE(table.Find("A"));
}

}  // namespace
