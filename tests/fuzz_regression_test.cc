// Every seed and every input that ever broke a fuzz target's property, run through the same
// property check as the target itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check_run_check.h"
#include "fuzz/config_areas_check.h"
#include "fuzz/copy_on_write_check.h"
#include "fuzz/dir_update_check.h"
#include "fuzz/dry_run_check.h"
#include "fuzz/posix_platform_check.h"
#include "fuzz/reader_check.h"
#include "fuzz/record_file_check.h"
#include "fuzz/text_reader_check.h"

namespace zandrel::testing {
namespace {

namespace fs = std::filesystem;

// One property check with its name. The check returns "" while the property holds and otherwise
// tells the first problem; the name also picks the corpus and regressions folders and becomes part
// of the test's name.
struct FuzzTarget {
  const char* name;
  std::function<std::string(std::string_view)> check;
};

// gtest finds this function by argument-dependent lookup, so a failure shows the target's name
// instead of the raw bytes of the struct.
void PrintTo(const FuzzTarget& target, std::ostream* out) { *out << target.name; }

const FuzzTarget kTargets[] = {
    {"text_reader", CheckTextReader},
    {"record_file", CheckRecordFile},
    {"tic_reader", CheckTicReader},
    {"fle_reader", CheckFleReader},
    {"config_areas", CheckConfigAreas},
    {"dir_update", [](std::string_view input) { return CheckDirUpdate(input); }},
    {"dir_update_by_name", CheckDirUpdateByName},
    {"copy_on_write", CheckCopyOnWrite},
    {"posix_platform", CheckPosixPlatform},
    {"dry_run", CheckDryRun},
    {"check_run", CheckCheckBesideRun},
};

std::vector<fs::path> InputsIn(const fs::path& folder) {
  std::vector<fs::path> inputs;
  // directory_iterator would throw on a missing folder; this way a target without former findings
  // needs no regressions folder.
  if (!fs::is_directory(folder)) return inputs;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  // The iterator's order is unspecified, so sorting keeps the runs and their failure output in the
  // same order.
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

std::string Bytes(const fs::path& path) {
  // Binary mode keeps CR LF pairs and Ctrl-Z bytes as they are on platforms that would translate
  // them.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FuzzRegressionTest : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzRegressionTest, SeedsAndFormerFindingsKeepTheirProperties) {
  const FuzzTarget& target = GetParam();
  const fs::path fuzz = fs::path(ZANDREL_SOURCE_DIR) / "tests" / "fuzz";
  std::vector<fs::path> inputs = InputsIn(fuzz / "corpus" / target.name);
  // Without a seed the loop below would check nothing and still pass, so an empty or missing
  // corpus folder stops the test here.
  ASSERT_FALSE(inputs.empty()) << "no seed corpus for " << target.name;
  for (const fs::path& found : InputsIn(fuzz / "regressions" / target.name)) {
    inputs.push_back(found);
  }
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.lexically_relative(fuzz).string());
    EXPECT_EQ(target.check(Bytes(input)), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressionTest, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<FuzzTarget>& info) {
                           // gtest accepts only letters, digits and underscores here, and each
                           // name once, so the name of a new target must keep to that.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zandrel::testing
