// Runs the built program on every case folder under tests/end_to_end/cases/. A case is:
//
//   input/               copied to a fresh temporary folder, the run's current folder (a file
//                        named .keep is not copied: it only holds an empty folder in git);
//                        configurations use relative paths
//   mtimes               optional; lines "relative/path YYYY-MM-DD": that file's modification
//                        time is set to noon local time of that day
//   args                 optional; the arguments, one a line
//   expected/exit_code   the exit code, decimal
//   expected/stdout      optional (missing: standard output must be empty); "XXXX:XXXX" in it
//                        stands for the code location of a failure report
//   expected/transcript  optional; standard error, a pipe, so the plain transcript
//   expected/screen      optional; the screen dump (ZANDREL_SCREEN_DUMP)
//   expected/files/...   every file compared byte for byte with the same relative path in the
//                        folder after the run; in a file whose name ends in .log (any case)
//                        "at HH:MM:SS <Weekday>, <Month> <D>, <YYYY>" is read as "at TIME",
//                        and a failure's code location as "XXXX:XXXX"
//   expected/absent      optional; relative paths, one a line, that must not exist after the
//                        run (exact names)
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "end_to_end/case_folder.h"
#include "support/child_process.h"
#include "support/real_files.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using testing::CaseArgs;
using testing::CaseNames;
using testing::CasesFolder;
using testing::ChildProcess;
using testing::PrepareCase;
using testing::ReadFile;
using testing::ReadLines;
using testing::TemporaryFolder;
using testing::WithoutTimes;

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the program in `folder` with standard output and standard error on pipes.
Outcome RunBinary(const fs::path& folder, const std::vector<std::string>& args,
                  const fs::path& screen_dump) {
  ChildProcess child(folder, args, {"ZANDREL_SCREEN_DUMP=" + screen_dump.string()});
  const int exit_code = child.Wait();
  return {exit_code, child.out(), child.err()};
}

// A failure report's code location, which moves with the code.
std::string WithoutLocation(const std::string& report) {
  static const std::regex location(" at [0-9A-F]{4}:[0-9A-F]{4}\\.");
  return std::regex_replace(report, location, " at XXXX:XXXX.");
}

// The case's folder, which a log names in its failure lines, as "<run>".
std::string WithoutFolder(std::string text, const fs::path& folder) {
  const std::string root = folder.string();
  for (std::size_t at; (at = text.find(root)) != std::string::npos;)
    text.replace(at, root.size(), "<run>");
  return text;
}

bool EndsWithLog(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.size() < 4) return false;
  name = name.substr(name.size() - 4);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == ".log";
}

class EndToEndTest : public ::testing::TestWithParam<std::string> {};

TEST_P(EndToEndTest, MatchesItsExpectedOutcome) {
  const fs::path case_folder = CasesFolder() / GetParam();
  const fs::path expected = case_folder / "expected";
  TemporaryFolder temporary("zandrel-e2e-");
  ASSERT_FALSE(temporary.path().empty()) << "no temporary folder";
  const fs::path folder = temporary.path() / "run";
  const fs::path screen_dump = temporary.path() / "screen";
  ASSERT_TRUE(PrepareCase(GetParam(), folder));
  const std::vector<std::string> args = CaseArgs(GetParam());

  const Outcome outcome = RunBinary(folder, args, screen_dump);

  ASSERT_TRUE(fs::exists(expected / "exit_code"));
  EXPECT_EQ(outcome.exit_code, std::stoi(ReadFile(expected / "exit_code")));
  const std::string expected_out =
      fs::exists(expected / "stdout") ? ReadFile(expected / "stdout") : std::string();
  EXPECT_EQ(expected_out.find("XXXX:XXXX") == std::string::npos ? outcome.out
                                                                : WithoutLocation(outcome.out),
            expected_out)
      << "standard output";
  if (fs::exists(expected / "transcript")) {
    EXPECT_EQ(outcome.err, ReadFile(expected / "transcript")) << "transcript";
  }
  if (fs::exists(expected / "screen")) {
    EXPECT_EQ(ReadFile(screen_dump), ReadFile(expected / "screen")) << "screen";
  }
  const fs::path files = expected / "files";
  if (fs::exists(files)) {
    for (const auto& entry : fs::recursive_directory_iterator(files)) {
      if (!entry.is_regular_file()) continue;
      const fs::path relative = fs::relative(entry.path(), files);
      SCOPED_TRACE(relative.string());
      const fs::path actual = folder / relative;
      ASSERT_TRUE(fs::is_regular_file(actual)) << "missing";
      const std::string bytes = ReadFile(actual);
      EXPECT_EQ(EndsWithLog(relative) ? WithoutFolder(WithoutLocation(WithoutTimes(bytes)), folder)
                                      : bytes,
                ReadFile(entry.path()));
    }
  }
  if (fs::exists(expected / "absent")) {
    for (const std::string& line : ReadLines(expected / "absent")) {
      if (line.empty()) continue;
      std::error_code error;
      EXPECT_FALSE(fs::exists(fs::symlink_status(folder / line, error))) << line << " exists";
    }
  }
}

std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
  return testing::CaseTestName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEndTest, ::testing::ValuesIn(CaseNames()), TestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EndToEndTest);

}  // namespace
}  // namespace zandrel
