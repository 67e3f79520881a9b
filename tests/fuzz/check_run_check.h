// `--check` beside real runs: what the check says of a configuration over lists in every state
// it names, held against runs with a ticket for each area it shows.
#pragma once

#include <string>
#include <string_view>

namespace zandrel::testing {

// The input's first byte chooses whether IN and DEFAULT lines open the configuration and
// whether it is there and can be read; each further byte picks one line from a fixed table
// (areas over sound, miscounted, cut, empty, missing, unreadable and read-only lists, a folder,
// a folder that takes no new file, a read-only backup, duplicates, comments, bad keys and
// values). Returns the first property broken, or "".
std::string CheckCheckBesideRun(std::string_view input);

}  // namespace zandrel::testing
