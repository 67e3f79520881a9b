// A ticket or description reader run on one file of the in-memory inbound folder /in.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/entry_table.h"
#include "common/run_context.h"
#include "support/dos_calls.h"
#include "support/test_run.h"

namespace zandrel::testing {

using InboundReader = void (*)(RunContext& run, dos::TextReader& file);

// Puts `bytes` into /in/`name`, makes /IN\ the inbound folder, opens the file and counts a
// slot as the scan does, and lets `reader` read the file: the entry, or nullptr when the
// reader dropped it.
inline const FileEntry* ReadInboundFile(TestRun& t, InboundReader reader, std::string_view name,
                                        std::string_view bytes) {
  t.fs.AddFile("/in/" + std::string(name), bytes);
  t.run.settings.InboundDir = "/IN\\";
  const std::unique_ptr<dos::TextReader> file =
      OpenRegularText(t.run.files, "/IN\\" + std::string(name));
  t.run.entries.CountSlot();
  reader(t.run, *file);
  return t.run.entries.EntryCount() == 1 ? &t.run.entries[1] : nullptr;
}

// A run with an empty inbound folder /in, read into by one reader under one file name.
class InboundReaderTest : public ::testing::Test {
 protected:
  InboundReaderTest(InboundReader reader, std::string name)
      : reader_(reader), name_(std::move(name)) {
    t_.fs.AddFolder("/in");
    t_.run.settings.InboundDir = "/IN\\";
  }

  // Reads a file with these bytes: the entry, or nullptr when it was dropped.
  const FileEntry* Read(std::string_view bytes) {
    return ReadInboundFile(t_, reader_, name_, bytes);
  }

  TestRun t_;

 private:
  InboundReader reader_;
  std::string name_;
};

}  // namespace zandrel::testing
