// A file built under a temporary name, then put in the place of the file it replaces.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "dos/dos_files.h"
#include "dos/record_file.h"
#include "dos/text_writer.h"
#include "platform/failure.h"

namespace zandrel::dos {

using platform::SourceLocation;

// A file built under a temporary name and then put in the place of the file it replaces in one
// step; the temporary file is removed again when this ends unless it was put in place.
class ReplacementFile {
 public:
  ReplacementFile(DosFiles& files, std::string temporary_path)
      : files_(files), path_(std::move(temporary_path)) {}
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  const std::string& path() const { return path_; }
  // DosFiles::CreateNewRecords / CreateNewText at the temporary name.
  std::unique_ptr<RecordFile> CreateRecords(std::size_t record_size,
                                            SourceLocation where = SourceLocation::Current());
  std::unique_ptr<TextWriter> CreateText(SourceLocation where = SourceLocation::Current());
  // The existing file `existing` given the temporary name as its second one (DosFiles::LinkFile),
  // a file left at that name by a killed run removed first. False where the file system cannot
  // link: nothing was made.
  bool LinkTo(std::string_view existing, SourceLocation where = SourceLocation::Current());
  // The file, written and closed, takes the place of `target`.
  void PutInPlaceOf(std::string_view target, SourceLocation where = SourceLocation::Current());

 private:
  DosFiles& files_;
  std::string path_;
  bool armed_ = false;  // created and not yet in place
};

}  // namespace zandrel::dos
