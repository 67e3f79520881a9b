/*
 * Checks three helpers for file name masks using tables of literal cases, with no shared state, so
 * the tests can run in any order. One strips the blanks that pad a record's name, one matches a
 * mask against such a record, and one says whether a mask may be used at all.
 */
#include "dirfile/replaces_mask.h"

#include <gtest/gtest.h>

#include <string>

#include "common/entry_table.h"

namespace zandrel {
namespace {

// Blanks go both before the dot and at the end: "A       .Z  " gives "A.Z". A blank name part
// leaves ".ZIP", and twelve blanks leave an empty string.
TEST(ReplacesMaskTest, UnpaddedNames) {
  struct Case {
    const char* padded;
    const char* name;
  } cases[] = {
      {"NEWUTIL .ZIP", "NEWUTIL.ZIP"}, {"A       .Z  ", "A.Z"},  {"NODELIST.A55", "NODELIST.A55"},
      {"README      ", "README"},      {"        .ZIP", ".ZIP"}, {"            ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.padded);
    EXPECT_EQ(UnpaddedName(c.padded), c.name);
  }
}

// Masks held against a list's record names, as the list pads them.
TEST(ReplacesMaskTest, MatchesWholeUnpaddedNamesWithoutRegardToCase) {
  // The last row is a special case: an empty mask does not match an all-blank record, although
  // that record's unpadded name is empty too.
  struct Case {
    const char* mask;
    const char* record;
    bool matches;
  } cases[] = {
      {"NODELIST.A*", "NODELIST.A55", true},
      {"NODELIST.A*", "NODELIST.A62", true},
      {"NODELIST.A*", "NODEDIFF.A55", false},
      {"NODELIST.A*", "NODELIST.Z55", false},
      {"nodelist.a*", "NODELIST.A55", true},
      {"NEWUTIL.ZIP", "NEWUTIL .ZIP", true},
      {"newutil.zip", "NEWUTIL .ZIP", true},
      {"NEWUTIL.ZIP", "NEWUTIL2.ZIP", false},
      {"NEWUTIL", "NEWUTIL .ZIP", false},  // the whole name
      {"NEWUTIL.ZI", "NEWUTIL .ZIP", false},
      {"NEW?TIL.ZIP", "NEWUTIL .ZIP", true},
      {"NEW?UTIL.ZIP", "NEWUTIL .ZIP", false},  // '?' is one character, never none
      {"NEW*.ZIP", "NEWUTIL .ZIP", true},
      {"NEW*.ZIP", "NEW.ZIP", true},  // '*' may be an empty run
      {"N*L*.ZIP", "NEWUTIL .ZIP", true},
      {"NEW*.*", "NEWUTIL", false},  // no DOS rule: a dot is a dot
      {"NEWUTIL.ZIP", "NEWUTIL.ZIP ", true},
      {"", "            ", false},
  };
  for (const Case& c : cases) {
    // The std::string is needed because two char pointers cannot be joined with +.
    SCOPED_TRACE(std::string(c.mask) + " against " + c.record);
    EXPECT_EQ(ReplacesMaskMatches(c.mask, c.record), c.matches);
  }
}

TEST(ReplacesMaskTest, AMaskThatBeginsWithAWildcardIsRefused) {
  for (const char* mask : {"*.*", "?ODE*", "*", "?"}) {
    EXPECT_FALSE(ReplacesMaskUsable(mask)) << mask;
  }
  // One literal character in front is enough: "N?DELIST.*" passes with a wildcard in second place.
  for (const char* mask : {"NODELIST.A*", "N?DELIST.*", "NEWUTIL.ZIP"}) {
    EXPECT_TRUE(ReplacesMaskUsable(mask)) << mask;
  }
}

}  // namespace
}  // namespace zandrel
