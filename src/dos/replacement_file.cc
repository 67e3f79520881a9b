// The replacement file: made at its temporary name, removed again unless put in place.
#include "dos/replacement_file.h"

namespace zandrel::dos {

ReplacementFile::~ReplacementFile() {
  if (armed_) files_.RemoveQuietly(path_);
}

std::unique_ptr<RecordFile> ReplacementFile::CreateRecords(std::size_t record_size,
                                                           SourceLocation where) {
  // Set before the file is made: should the call throw part-way, the destructor still removes what
  // stands at the temporary name.
  armed_ = true;
  return files_.CreateNewRecords(path_, record_size, where);
}

std::unique_ptr<TextWriter> ReplacementFile::CreateText(SourceLocation where) {
  armed_ = true;
  return files_.CreateNewText(path_, where);
}

bool ReplacementFile::LinkTo(std::string_view existing, SourceLocation where) {
  files_.ClearTemporaryName(path_);
  // A false result also disarms, so the destructor then leaves the name alone.
  armed_ = files_.LinkFile(existing, path_, path_, where);
  return armed_;
}

void ReplacementFile::PutInPlaceOf(std::string_view target, SourceLocation where) {
  files_.ReplaceFile(path_, target, where);
  // Reached only once the replacement has returned; if it throws, the flag stays set and the
  // temporary file is removed.
  armed_ = false;
}

}  // namespace zandrel::dos
