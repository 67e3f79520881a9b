// The four texts that a reader takes from a ticket or description file, compared at once.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/entry_table.h"

namespace zandrel::testing {

struct Values {
  std::string area, uploader, file_name, description;
};

inline void ExpectValues(const FileEntry& entry, const Values& want) {
  EXPECT_EQ(entry.Area, want.area);
  EXPECT_EQ(entry.Uploader, want.uploader);
  EXPECT_EQ(entry.FileName, want.file_name);
  EXPECT_EQ(entry.Description, want.description);
}

}  // namespace zandrel::testing
