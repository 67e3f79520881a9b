// The case folders under tests/end_to_end/cases/ (their layout: end_to_end_test.cc), shared by
// the tests that run the built program on them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zandrel::testing {

std::filesystem::path CasesFolder();
// Every case's name, sorted.
std::vector<std::string> CaseNames();
// A text file's lines, a CR before the line end dropped.
std::vector<std::string> ReadLines(const std::filesystem::path& path);
// Copies the case's input into `folder` and sets its files' dates; false on any failure.
bool PrepareCase(const std::string& name, const std::filesystem::path& folder);
// The case's arguments, one a line of its args file.
std::vector<std::string> CaseArgs(const std::string& name);
// A case name as a test name.
std::string CaseTestName(const std::string& name);

}  // namespace zandrel::testing
