// The report's table in examples/after-run/README.md against the program: every field of every
// object a real run writes (a failure's too) is in the table and the table names no other, and
// its statuses are those the report's writer gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>

#include "support/child_process.h"
#include "support/real_files.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::ChildProcess;
using testing::ReadFile;
using testing::TemporaryFolder;
using testing::WriteFile;

const fs::path kSource = ZANDREL_SOURCE_DIR;

// Pairs of an object's type and a field or status.
using Names = std::set<std::pair<std::string, std::string>>;

// What the table of the section headed by `header` names: its first two columns, each one name
// in backticks.
Names TableRows(const std::string& text, const std::string& header) {
  Names rows;
  const std::size_t at = text.find(header);
  if (at == std::string::npos) return rows;
  std::istringstream lines(text.substr(at));
  std::string line;
  std::getline(lines, line);  // the header
  std::getline(lines, line);  // its rule
  const std::regex row(R"(^\| `([a-z]+)` \| `([a-z_.-]+)` \|.*)");
  while (std::getline(lines, line) && line.starts_with("|")) {
    std::smatch match;
    if (std::regex_match(line, match, row)) {
      rows.emplace(match[1], match[2]);
    } else {
      rows.emplace("?", line);  // a row the test cannot read shows as a difference
    }
  }
  return rows;
}

// The fields of a run's report, a nested object's as "failure.number".
void AddFields(const fs::path& report, Names& fields) {
  std::istringstream lines(ReadFile(report));
  for (std::string line; std::getline(lines, line);) {
    const Json object = Json::parse(line);
    const std::string type = object.at("type");
    for (const auto& [key, value] : object.items()) {
      fields.emplace(type, key);
      if (!value.is_object()) continue;
      for (const auto& [inner, ignored] : value.items()) fields.emplace(type, key + "." + inner);
    }
  }
}

// The statuses the report's writer returns, from its source: the strings its two functions
// return.
Names WrittenStatuses() {
  const std::string text = ReadFile(kSource / "src/driver/run_report.cc");
  Names statuses;
  for (const auto& [type, from, to] : {std::tuple{"source", "SourceStatusText", "EntryStatusText"},
                                       std::tuple{"entry", "EntryStatusText", "class DirPaths"}}) {
    const std::size_t begin = text.find(from);
    const std::size_t end = text.find(to, begin + 1);
    const std::string body = text.substr(begin, end - begin);
    const std::regex literal(R"re(return "([a-z-]+)";)re");
    for (std::sregex_iterator it(body.begin(), body.end(), literal), last; it != last; ++it) {
      statuses.emplace(type, (*it)[1]);
    }
  }
  return statuses;
}

void ExpectSame(const Names& table, const Names& program, const char* what) {
  for (const auto& name : table) {
    if (program.count(name) == 1) continue;
    ADD_FAILURE() << "the table names the " << name.first << " " << what << " " << name.second
                  << ", which the program does not write";
  }
  for (const auto& name : program) {
    EXPECT_EQ(table.count(name), 1u)
        << "the table lacks the " << name.first << " " << what << " " << name.second;
  }
}

TEST(ReportTableTest, NamesEveryFieldAndStatusTheProgramWrites) {
  const std::string readme = ReadFile(kSource / "examples/after-run/README.md");
  const Names table_fields = TableRows(readme, "| object | field | what it holds |");
  const Names table_statuses = TableRows(readme, "| object | status | what it means | the step |");
  ASSERT_FALSE(table_fields.empty());
  ASSERT_FALSE(table_statuses.empty());

  // The demo's run, and one that fails on a file (a list ends inside a record).
  TemporaryFolder temporary("zandrel-report-table-");
  Names fields;
  for (const bool failing : {false, true}) {
    const fs::path bbs = temporary.path() / (failing ? "failing" : "demo");
    fs::copy(kSource / "examples/demo", bbs, fs::copy_options::recursive);
    if (failing) WriteFile(bbs / "files/games/games.dir", "cut");
    ChildProcess child(bbs, {"--report", "report.jsonl"});
    EXPECT_EQ(child.Wait(), failing ? 100 : 0) << child.err();
    AddFields(bbs / "report.jsonl", fields);
  }
  ASSERT_EQ(fields.count({"end", "failure.path"}), 1u) << "no failure in the failing run";
  ExpectSame(table_fields, fields, "field");
  ExpectSame(table_statuses, WrittenStatuses(), "status");
}

}  // namespace
}  // namespace zandrel
