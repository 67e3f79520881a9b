/*
 * Runs ParseOptions over a table of argument lists and compares the outcome with each row. A row
 * expects either a refusal with a message or a parsed result whose fields match. Options are read
 * up to the first argument that is not one, or up to "--", and what follows is handed on
 * untouched: {"ZANDREL.CFG", "-x", "--dry-run"} parses, although "-x" alone is refused.
 */
#include "driver/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zandrel {
namespace {

// Rows fill these fields by position and leave the trailing ones to their defaults, so a field
// inserted in the middle would shift the values of the existing rows.
struct Case {
  std::vector<std::string> args;
  bool ok;
  bool dry_run = false;
  std::string report = {};  // empty: none
  std::vector<std::string> rest = {};
  bool help = false;
  bool version = false;
  bool check = false;
  std::string as = {};  // empty: none
};

TEST(OptionsTest, OptionsComeBeforeConfigAndAnUnknownOneIsRefused) {
  const Case cases[] = {
      {{}, true},
      {{"ZANDREL.CFG", "-x", "--dry-run"}, true, false, "", {"ZANDREL.CFG", "-x", "--dry-run"}},
      {{"-n", "a.cfg"}, true, true, "", {"a.cfg"}},
      {{"--dry-run", "--report", "r.jsonl", "a.cfg"}, true, true, "r.jsonl", {"a.cfg"}},
      {{"--report=r.jsonl"}, true, false, "r.jsonl"},
      {{"--report", "-n"}, true, false, "-n"},  // the file name, whatever it looks like
      {{"--", "-odd.cfg", "b"}, true, false, "", {"-odd.cfg", "b"}},
      {{"-h"}, true, false, "", {}, true},
      {{"--help", "a.cfg"}, true, false, "", {"a.cfg"}, true},
      {{"--version"}, true, false, "", {}, false, true},
      {{"--check", "a.cfg", "-n"}, true, false, "", {"a.cfg", "-n"}, false, false, true},
      {{"--check", "-n"}, false},  // a check writes nothing anyway, and reports nothing
      {{"--report", "r.jsonl", "--check"}, false},
      {{"-x"}, false},
      {{"-"}, false},
      {{"-nh"}, false},
      {{"--dry"}, false},
      {{"-n", "--bogus", "a.cfg"}, false},
      {{"--report"}, false},
      {{"--report="}, false},
      {{"--check", "--as", "fido", "a.cfg"},
       true,
       false,
       "",
       {"a.cfg"},
       false,
       false,
       true,
       "fido"},
      {{"--as=1000", "--check"}, true, false, "", {}, false, false, true, "1000"},
      {{"--check", "--as", "-n"}, true, false, "", {}, false, false, true, "-n"},  // a user
      {{"--as", "fido"}, false},  // a run takes no other user
      {{"-n", "--as", "fido", "--check"}, false},
      {{"--check", "--as"}, false},
      {{"--check", "--as="}, false},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& arg : c.args) trace += arg + " ";
    SCOPED_TRACE(trace);
    std::string error;
    const std::optional<Options> options = ParseOptions(c.args, error);
    // A mismatch here ends the whole test, so the rows after it are not tried.
    ASSERT_EQ(options.has_value(), c.ok) << error;
    if (!options) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(options->dry_run, c.dry_run);
    // An absent report and an empty one look the same here; the "--report=" row, which must be
    // refused, keeps the two apart.
    EXPECT_EQ(options->report.value_or(""), c.report);
    EXPECT_EQ(options->args, c.rest);
    EXPECT_EQ(options->help, c.help);
    EXPECT_EQ(options->version, c.version);
    EXPECT_EQ(options->check, c.check);
    EXPECT_EQ(options->as.value_or(""), c.as);
  }
}

}  // namespace
}  // namespace zandrel
