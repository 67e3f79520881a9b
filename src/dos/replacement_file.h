// A file built under a temporary name, then put in the place of the file it replaces.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "dos/dos_files.h"
#include "dos/record_file.h"
#include "dos/resolved_name.h"
#include "dos/text_writer.h"

namespace zandrel::dos {

// A file built under a temporary name and then put in the place of the file it replaces in one
// step; the temporary file is removed again when this ends unless it was put in place.
class ReplacementFile {
 public:
  ReplacementFile(DosFiles& files, ResolvedName temporary)
      : files_(files), name_(std::move(temporary)) {}
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  const ResolvedName& name() const { return name_; }
  // A new file at the temporary name (OpenMode::kCreateNew), a file left at that name by a
  // killed run removed first.
  std::unique_ptr<RecordFile> CreateRecords(std::size_t record_size,
                                            SourceLocation where = SourceLocation::Current());
  std::unique_ptr<TextWriter> CreateText(SourceLocation where = SourceLocation::Current());
  // The existing file `existing` given the temporary name as its second one (DosFiles::Link),
  // a file left at that name by a killed run removed first. False where the file system cannot
  // link: nothing was made.
  bool LinkTo(const ResolvedName& existing, SourceLocation where = SourceLocation::Current());
  // The file, written and closed, takes the place of `target`.
  void PutInPlaceOf(const ResolvedName& target, SourceLocation where = SourceLocation::Current());

 private:
  DosFiles& files_;
  ResolvedName name_;
  bool armed_ = false;  // created and not yet in place
};

}  // namespace zandrel::dos
