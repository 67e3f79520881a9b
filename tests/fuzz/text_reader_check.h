// The text reader on arbitrary bytes against a plain model of the reading rules.
#pragma once

#include <string>
#include <string_view>

namespace zandrel::testing {

// The input is a text file, optionally behind filler bytes that bring it near the reader's
// block boundary. Returns the first difference from the model, or "" when there is none.
std::string CheckTextReader(std::string_view input);

}  // namespace zandrel::testing
