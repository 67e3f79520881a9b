/*
 * Checks how a folder listing orders and picks entries whose names differ only in letter case,
 * which a case-sensitive host allows and DOS does not.
 */
#include "dos/folder_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zandrel::dos {
namespace {

using platform::NativeEntry;

TEST(FolderListingTest, PicksExactSpellingThenByteOrder) {
  std::vector<NativeEntry> entries;
  for (const char* name :
       {"same.txt", "Same.txt", "_x", "SAME.TXT", "other", "\x84.txt", "same.txt.bak"}) {
    NativeEntry entry;
    entry.name = name;
    entries.push_back(entry);
  }
  FolderListing listing(entries, {});
  std::vector<std::string> order;
  for (const NativeEntry* entry : listing.Select([](std::string_view) { return true; })) {
    order.push_back(entry->name);
  }
  // Names sort by their upper-case form, which puts "_x" (0x5F) after the names in S (0x53). Names
  // that fold alike then sort by their own bytes.
  EXPECT_EQ(order, (std::vector<std::string>{"other", "SAME.TXT", "Same.txt", "same.txt",
                                             "same.txt.bak", "_x", "\x84.txt"}));
  struct Case {
    const char* name;
    const char* picked;  // nullptr: none
  };
  // An exact spelling wins; "sAME.txt" has none and falls to SAME.TXT, the first in byte order.
  // 0x8E does not find 0x84.
  const Case cases[] = {
      {"same.txt", "same.txt"}, {"Same.txt", "Same.txt"}, {"SAME.TXT", "SAME.TXT"},
      {"sAME.txt", "SAME.TXT"}, {"OTHER", "other"},       {"\x8E.TXT", nullptr},
      {"missing", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NativeEntry* entry = listing.Pick(c.name);
    if (c.picked == nullptr) {
      EXPECT_EQ(entry, nullptr);
    } else {
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->name, c.picked);
    }
  }
}

}  // namespace
}  // namespace zandrel::dos
