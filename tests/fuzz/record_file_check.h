// The record file's buffered reads and writes against a plain model of the file's bytes.
#pragma once

#include <string>
#include <string_view>

namespace zandrel::testing {

// The input chooses a record size and an old content, then a sequence of reads, writes,
// appends, syncs and reopenings. Returns the first difference from the model, or "".
std::string CheckRecordFile(std::string_view input);

}  // namespace zandrel::testing
