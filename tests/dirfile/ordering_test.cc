#include "dirfile/ordering.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_run.h"

namespace zandrel {
namespace {

// Fills the table with one entry per area, each tagged with its first position.
void Fill(EntryTable& table, const std::vector<std::string>& areas) {
  for (std::size_t i = 0; i < areas.size(); ++i) {
    table.CountSlot();
    FileEntry& entry = table.NewEntry();
    entry.Area = areas[i];
    entry.Uploader = std::to_string(i + 1);
  }
}

std::vector<int> FirstPositions(const EntryTable& table) {
  std::vector<int> positions;
  for (std::size_t i = 1; i <= table.EntryCount(); ++i) {
    positions.push_back(std::stoi(table[i].Uploader.str()));
  }
  return positions;
}

TEST(OrderingTest, ShellSortWithHalvingGaps) {
  struct Case {
    std::vector<std::string> areas;
    std::vector<int> order;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"Z"}, {1}},
      // Not what a stable sort gives (1, 3, 4, 2).
      {{"A", "B", "A", "A"}, {1, 4, 3, 2}},
      {{"B", "A", "B", "A"}, {2, 4, 1, 3}},
      // Equal names are never exchanged.
      {{"A", "A", "A"}, {1, 2, 3}},
      // Ten entries: gaps 5, 2 and 1 give this order (gaps 4, 2, 1 or 1 alone would not).
      {{"C", "A", "B", "A", "C", "B", "A", "C", "A", "B"}, {7, 2, 9, 4, 6, 3, 10, 1, 8, 5}},
      // A prefix comes first; then byte by byte.
      {{"ABC", "AB"}, {2, 1}},
      {{"AC", "ABC", "AB"}, {3, 2, 1}},
      // Bytes above 127 are greater than any letter.
      {{"\x80", "A", "\xE1X", "Z"}, {2, 4, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.areas));
    EntryTable table;
    Fill(table, c.areas);
    SortByArea(table, table.EntryCount());
    EXPECT_EQ(FirstPositions(table), c.order);
  }
}

TEST(OrderingTest, SortsOnlyTheCountedPositions) {
  EntryTable table;
  Fill(table, {"C", "B", "A", "0"});
  SortByArea(table, 3);
  EXPECT_EQ(FirstPositions(table), (std::vector<int>{3, 2, 1, 4}));
}

TEST(OrderingTest, OrderEntriesSortsTheRunsTable) {
  testing::TestRun t;
  OrderEntries(t.run);  // no entries: nothing to do
  EXPECT_EQ(t.run.entries.EntryCount(), 0u);
  Fill(t.run.entries, {"B", "A", "B", "A"});
  t.run.entries[2].Description = "travels with its entry";
  OrderEntries(t.run);
  EXPECT_EQ(FirstPositions(t.run.entries), (std::vector<int>{2, 4, 1, 3}));
  EXPECT_EQ(t.run.entries[1].Description, "travels with its entry");
}

}  // namespace
}  // namespace zandrel
