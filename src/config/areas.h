// Matching every entry to the AREA line of its area.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/bounded_text.h"
#include "common/run_context.h"

namespace zandrel {

// Sets each entry's DirFile and Uploader from its AREA line and sets AnyAreaFound; stops the
// run with exit code 4, 5 or 6 on a malformed line.
void ResolveAreas(RunContext& run);

// One AREA line of the configuration as area resolution reads it.
struct AreaLine {
  std::size_t number = 0;  // its line in the configuration, from 1
  std::string_view text;   // normalised and cut at its first ";", as the configuration holds it
};

// The AREA lines of the configuration, in file order, with the first line for every text that
// stands between two blanks in one of them. An area name has at most 8 characters, so one pass
// over the lines finds the first line of every area that any entry can have: the cost grows
// with lines plus entries, not their product.
class AreaLines {
 public:
  // `lines`: the configuration's lines as the configuration phase read them, which outlive
  // this.
  explicit AreaLines(const std::vector<ConfigLine>& lines);

  const std::vector<AreaLine>& lines() const { return lines_; }
  // The first line holding a blank, the area and a blank; nullptr when there is none.
  const AreaLine* FirstFor(std::string_view area) const;

 private:
  void IndexWords(std::string_view text, std::size_t index);

  std::vector<AreaLine> lines_;
  std::unordered_map<std::string, std::size_t> first_;
};

// What an entry of `area` takes from the AREA line `text` that matched it.
struct AreaLineValues {
  // 4, 5 or 6: the run stops with that exit code, and DirFile holds what was set before the
  // stop; 0: DirFile is the directory file.
  int stop = 0;
  BoundedText<128> DirFile;
  std::optional<BoundedText<36>> Uploader;  // the uploader word, when the line has one
};
AreaLineValues ParseAreaLine(std::string_view text, std::string_view area,
                             std::string_view dir_file_default);

// An uploader as the records get it: every underscore a blank.
std::string UploaderText(std::string_view uploader);

}  // namespace zandrel
