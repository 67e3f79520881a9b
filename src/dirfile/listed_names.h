// REPLACE NAME: the entries of a group held against the old records of their directory file by
// file name, so that a list holds one record per file name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/entry_table.h"
#include "dos/record_file.h"

namespace zandrel {

struct ListedNames {
  // Per entry of the group, in table order: its file is listed already (an old record of its
  // name with its size field and date text, or an earlier entry of the group with its name).
  std::vector<bool> listed;
  // The old records that the group's new records replace, by record number, ascending; and for
  // each, the entry of the group (counted from 0) whose record replaces it.
  std::vector<std::uint32_t> left_out;
  std::vector<std::size_t> replaced_by;

  // Whether entry k of the group (counted from 0) is listed already; none is without REPLACE
  // NAME, where nothing was looked for.
  bool Listed(std::size_t k) const { return k < listed.size() && listed[k]; }
};

// One pass over the records of `old` after its header. The names are the 12 padded
// characters, ASCII letters compared without regard to case.
ListedNames FindListedNames(const EntryTable& entries, std::size_t first, std::size_t last,
                            dos::RecordFile& old);

}  // namespace zandrel
