/*
 * Pins the naming rules by which DOS names are folded, matched against wildcards, told from paths
 * and split into their parts. Every check calls a free function on string literals, so no file
 * system or fixture takes part. The last three tests each walk a table of cases, and SCOPED_TRACE
 * puts the row's input into a failure message.
 */
#include "dos/dos_path.h"

#include <gtest/gtest.h>

namespace zandrel::dos {
namespace {

TEST(DosPathTest, FoldingChangesOnlyAsciiLetters) {
  EXPECT_EQ(FoldUpper("c:\\fido\\Inbound\\x_1.tic"), "C:\\FIDO\\INBOUND\\X_1.TIC");
  // The literal is broken after \xE1 because a hex escape takes in every hex digit that follows
  // it, and the "e" is one.
  EXPECT_EQ(FoldUpper("stra\xE1"
                      "e \x84"),
            "STRA\xE1"
            "E \x84");  // code page 437 stays
  EXPECT_TRUE(EqualFolded("Utils01.TIC", "UTILS01.tic"));
  EXPECT_FALSE(EqualFolded("\x84", "\x8E"));  // no folding above 127
  EXPECT_FALSE(EqualFolded("ABC", "ABCD"));
}

TEST(DosPathTest, WildcardMatching) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // The whole name has to match, so *.TIC refuses UTILS01.TICK. A pattern that ends in a dot takes
  // only names without an extension: "*T." takes "at", "*." refuses README.TXT. "?" needs a
  // character, so of the patterns tried on an empty name only "*" and "" match.
  const Case cases[] = {
      {"*.TIC", "utils01.tic", true},
      {"*.TIC", "UTILS01.TIC", true},
      {"*.TIC", "UTILS01.TICK", false},
      {"*.TIC", "TIC", false},
      {"*.TIC", ".tic", true},
      {"*.TIC", "a.b.tic", true},
      {"U?ILS.*", "utils.zip", true},
      {"U?ILS.*", "uTILS", true},  // "NAME.*" takes a name without extension, as on DOS
      {"*.*", "README", true},
      {"*.", "README", true},
      {"*.", "README.TXT", false},
      {"*T.", "at", true},
      {"*.TIC", "", false},
      {"?", "", false},
      {"??", "a", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"NEWUTIL.ZIP", "newutil.zip", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
    EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches);
  }
}

TEST(DosPathTest, PlainNamesHoldNoPathOrPattern) {
  struct Case {
    const char* name;
    bool plain;
  };
  // Three dots pass, since only "." and ".." stand for folders.
  const Case cases[] = {
      {"NEWUTIL.ZIP", true}, {"...", true},  {"..\\X", false}, {"*.ZIP", false},
      {"A?", false},         {"A/B", false}, {"C:X", false},   {".", false},
      {"..", false},         {"", false},    {"A\\", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsPlainName(c.name), c.plain);
  }
}

TEST(DosPathTest, ParsesDrivesSeparatorsAndComponents) {
  struct Case {
    const char* path;
    std::optional<char> drive;
    bool absolute;
    std::vector<std::string> components;
    bool ends_in_separator;
  };
  // A drive letter comes back in upper case while the components keep their spelling. A doubled
  // separator adds no empty component, and "." and ".." stay unresolved. A digit is no drive, so
  // "1:X" remains one component, colon included.
  const Case cases[] = {
      {"C:\\BBS\\UTILS.DIR", 'C', true, {"BBS", "UTILS.DIR"}, false},
      {"c:bbs/x", 'C', false, {"bbs", "x"}, false},
      {"/srv//fido\\in\\", std::nullopt, true, {"srv", "fido", "in"}, true},
      {"ZANDREL.CFG", std::nullopt, false, {"ZANDREL.CFG"}, false},
      {"..\\.\\X", std::nullopt, false, {"..", ".", "X"}, false},
      {"C:", 'C', false, {}, false},
      {"\\", std::nullopt, true, {}, true},
      {"1:X", std::nullopt, false, {"1:X"}, false},
      {"", std::nullopt, false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const DosPath parsed = ParseDosPath(c.path);
    EXPECT_EQ(parsed.drive, c.drive);
    EXPECT_EQ(parsed.absolute, c.absolute);
    EXPECT_EQ(parsed.components, c.components);
    EXPECT_EQ(parsed.ends_in_separator, c.ends_in_separator);
  }
}

}  // namespace
}  // namespace zandrel::dos
